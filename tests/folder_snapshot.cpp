/*
 * Walks a directory tree depth first and turns each entry into one line of text, so that two
 * snapshots can be compared as plain maps. The public function starts with an empty prefix and one
 * map, which the recursion fills by reference. A failed opendir or lstat ends the walk with a
 * std::system_error built from errno.
 */
#include "tests/folder_snapshot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>
#include <vector>

#include "tests/test_files.h"

namespace test_files {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void SnapshotInto(const std::string& directory, const std::string& prefix,
                  FolderSnapshot& snapshot) {
  DIR* handle = opendir(directory.c_str());
  if (handle == nullptr) Fail("opendir " + directory);
  // The names are gathered and the handle closed before any recursion, so a deep tree does not
  // hold one open directory per level.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(handle);
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    struct stat status {};
    // lstat describes a symbolic link itself, so a link to a directory is recorded as "other" and
    // not followed, and link cycles cannot recurse forever.
    if (lstat(path.c_str(), &status) != 0) Fail("lstat " + path);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    const std::string identity =
        " inode " + std::to_string(status.st_ino) + " modified " +
        std::to_string(status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec);
    if (S_ISDIR(status.st_mode)) {
      snapshot[prefix + name + "/"] = std::string("directory mode ") + mode + identity;
      SnapshotInto(path, prefix + name + "/", snapshot);
    } else if (S_ISREG(status.st_mode)) {
      // Without root a file of mode 0 cannot be read here either: size and mode must do.
      const std::string content = access(path.c_str(), R_OK) != 0
                                      ? std::string("unreadable")
                                      : std::to_string(std::hash<std::string>{}(ReadBytes(path)));
      snapshot[prefix + name] = "file mode " + std::string(mode) + " size " +
                                std::to_string(status.st_size) + " hash " + content + identity;
    } else {
      snapshot[prefix + name] = "other" + identity;
    }
  }
}

}  // namespace

FolderSnapshot TakeFolderSnapshot(const std::string& directory) {
  FolderSnapshot snapshot;
  SnapshotInto(directory, "", snapshot);
  return snapshot;
}

}  // namespace test_files
