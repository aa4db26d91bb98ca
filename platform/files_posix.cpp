#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/failure.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/process.h"

namespace platform {
namespace {

// Every file operation passes here first, so a test can make any one of them fail.
void Count(const std::string& place) {
  if (FileOperationMustFail()) {
    errno = EIO;
    ThrowSystemFailure(place + " (injected)");
  }
}

// DOS compares names with a to z folded to upper case, nothing else.
bool SameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

class Directory {
 public:
  Directory() : handle_(opendir(".")) {
    if (handle_ == nullptr) ThrowSystemFailure("reading the directory");
  }
  ~Directory() { closedir(handle_); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  const char* Next() {
    const dirent* entry = readdir(handle_);
    return entry != nullptr ? entry->d_name : nullptr;
  }

 private:
  DIR* handle_;
};

int OpenForReading(const std::string& name) {
  Count("open " + name);
  // Non-blocking so that a FIFO of that name cannot hang the program.
  const int fd = open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ThrowSystemFailure("open " + name);
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
    close(fd);
    errno = error;
    ThrowSystemFailure("open " + name);
  }
  return fd;
}

bool RenameExclusively(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without the flag: link never replaces either.
  if (link(from, to) != 0) return false;
  if (unlink(from) == 0) return true;
  const int error = errno;
  unlink(to);
  errno = error;
  return false;
}

}  // namespace

std::string FindFile(std::string_view name) {
  std::string exact(name);
  struct stat status {};
  if (lstat(exact.c_str(), &status) == 0) return exact;
  Count("search " + exact);
  std::string found;
  Directory directory;
  while (const char* entry = directory.Next()) {
    if (SameDosName(entry, name) && (found.empty() || found > entry)) found = entry;
  }
  return found.empty() ? exact : found;
}

void ProbeFile(std::string_view name) {
  const std::string found = FindFile(name);
  close(OpenForReading(found));
}

InputFile::InputFile(const std::string& name) : handle_(OpenForReading(name)), name_(name) {}

InputFile::~InputFile() { close(static_cast<int>(handle_)); }

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    CheckTermination();
    Count("read " + name_);
    const ssize_t count = read(static_cast<int>(handle_), buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) ThrowSystemFailure("read " + name_);
  }
}

ReplacementFile::ReplacementFile(const InputFile& original) : handle_(-1) {
  struct stat status {};
  Count("stat " + original.name_);
  if (fstat(static_cast<int>(original.handle_), &status) != 0)
    ThrowSystemFailure("stat " + original.name_);
  const mode_t permissions = status.st_mode & 07777;
  for (int attempt = 0; handle_ < 0; ++attempt) {
    name_ =
        original.name_ + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".new";
    Count("create " + name_);
    handle_ =
        open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (handle_ < 0 && (errno != EEXIST || attempt == 99)) ThrowSystemFailure("create " + name_);
  }
  // The umask must not narrow what the player's file allowed. The destructor does not run
  // for a constructor that throws, so the new file goes here.
  try {
    Count("chmod " + name_);
    if (fchmod(static_cast<int>(handle_), permissions) != 0) ThrowSystemFailure("chmod " + name_);
  } catch (...) {
    close(static_cast<int>(handle_));
    unlink(name_.c_str());
    throw;
  }
}

ReplacementFile::~ReplacementFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  if (!kept_) unlink(name_.c_str());
}

void ReplacementFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    CheckTermination();
    Count("write " + name_);
    const ssize_t written = write(static_cast<int>(handle_), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowSystemFailure("write " + name_);
    }
#if defined(__linux__)
    // Starts the disk on what is written while the pass goes on, so the final sync has
    // less left to wait for. Only a hint: the sync reports any failure.
    sync_file_range(static_cast<int>(handle_), static_cast<off_t>(written_), written,
                    SYNC_FILE_RANGE_WRITE);
#endif
    written_ += static_cast<std::uint64_t>(written);
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void ReplacementFile::Finish() {
  Count("sync " + name_);
  if (fsync(static_cast<int>(handle_)) != 0) ThrowSystemFailure("sync " + name_);
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  Count("close " + name_);
  if (close(fd) != 0) ThrowSystemFailure("close " + name_);
}

StaleBackups::StaleBackups(std::string_view name) {
  Count("set aside " + std::string(name));
  std::vector<std::string> found;
  {
    Directory directory;
    while (const char* entry = directory.Next())
      if (SameDosName(entry, name)) found.emplace_back(entry);
  }
  std::string in_the_way;
  for (const std::string& entry : found) {
    struct stat status {};
    const std::string aside = entry + "." + std::to_string(getpid()) + ".old";
    // A directory could not be deleted either: it stays in the way.
    if (lstat(entry.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
        RenameExclusively(entry.c_str(), aside.c_str()))
      moved_.emplace_back(entry, aside);
    else if (entry != name) in_the_way = entry;
  }
  // The exact name left in place fails the rename that follows; to DOS another spelling is
  // the same name, so it has to fail here.
  if (!in_the_way.empty()) {
    PutBack();
    errno = EEXIST;
    ThrowSystemFailure("remove " + in_the_way);
  }
}

StaleBackups::~StaleBackups() { PutBack(); }

void StaleBackups::PutBack() noexcept {
  for (const auto& [entry, aside] : moved_) RenameExclusively(aside.c_str(), entry.c_str());
  moved_.clear();
}

void StaleBackups::Discard() noexcept {
  for (const auto& [entry, aside] : moved_) unlink(aside.c_str());
  moved_.clear();
}

void RenameNoReplace(const std::string& from, std::string_view to) {
  const std::string target(to);
  Count("rename " + from + " to " + target);
  if (!RenameExclusively(from.c_str(), target.c_str()))
    ThrowSystemFailure("rename " + from + " to " + target);
}

void UndoRename(const std::string& renamed, const std::string& original) noexcept {
  RenameExclusively(renamed.c_str(), original.c_str());
}

void SyncDirectory() {
  Count("open directory");
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowSystemFailure("open directory");
  Count("sync directory");
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  if (!synced) ThrowSystemFailure("sync directory");
}

}  // namespace platform
