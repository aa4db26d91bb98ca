#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/failure.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/process.h"

namespace platform {
namespace {

// Every file operation passes here first, so a test can make any one of them fail.
void FailIfInjected(const std::string& place) {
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
  FailIfInjected("open " + name);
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

int AsDescriptor(std::intptr_t handle) { return static_cast<int>(handle); }

void WriteAll(int fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    CheckTermination();
    FailIfInjected("write " + name);
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowSystemFailure("write " + name);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void SyncAndClose(int fd, const std::string& name) {
  FailIfInjected("sync " + name);
  if (fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    ThrowSystemFailure("sync " + name);
  }
  FailIfInjected("close " + name);
  if (close(fd) != 0) ThrowSystemFailure("close " + name);
}

// The file systems that have no hard links say so in one of these ways.
bool MeansNoHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
         error == EMLINK || error == EXDEV;
}

}  // namespace

std::string FindFile(std::string_view name) {
  std::string exact(name);
  struct stat status {};
  if (lstat(exact.c_str(), &status) == 0) return exact;
  FailIfInjected("search " + exact);
  std::string found;
  Directory directory;
  while (const char* entry = directory.Next()) {
    if (SameDosName(entry, name) && (found.empty() || found > entry)) found = entry;
  }
  return found.empty() ? exact : found;
}

std::vector<std::string> FindAllSpellings(std::string_view name) {
  FailIfInjected("search " + std::string(name));
  std::vector<std::string> found;
  Directory directory;
  while (const char* entry = directory.Next())
    if (SameDosName(entry, name)) found.emplace_back(entry);
  return found;
}

void ProbeFile(std::string_view name) {
  const std::string found = FindFile(name);
  close(OpenForReading(found));
}

EntryKind KindOf(const std::string& name) {
  FailIfInjected("look up " + name);
  struct stat status {};
  if (lstat(name.c_str(), &status) != 0) {
    if (errno == ENOENT) return EntryKind::kMissing;
    ThrowSystemFailure("look up " + name);
  }
  if (S_ISREG(status.st_mode)) return EntryKind::kFile;
  return S_ISDIR(status.st_mode) ? EntryKind::kDirectory : EntryKind::kOther;
}

bool SameEntry(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return lstat(a.c_str(), &first) == 0 && lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// flock on the directory itself: nothing is created, and the kernel drops the lock with the
// last descriptor, so a killed holder leaves nothing to clean up.
DirectoryLock::DirectoryLock() : handle_(-1) {
  FailIfInjected("lock directory");
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowSystemFailure("lock directory");
  handle_ = fd;
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  try {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() > give_up)
        ThrowSystemFailure("lock directory");
      CheckTermination();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (...) {
    close(fd);  // the destructor does not run for a constructor that throws
    throw;
  }
}

DirectoryLock::~DirectoryLock() { close(AsDescriptor(handle_)); }

InputFile::InputFile(const std::string& name) : handle_(OpenForReading(name)), name_(name) {}

InputFile::~InputFile() { close(AsDescriptor(handle_)); }

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    CheckTermination();
    FailIfInjected("read " + name_);
    const ssize_t count = read(AsDescriptor(handle_), buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) ThrowSystemFailure("read " + name_);
  }
}

bool InputFile::IsNamed(const std::string& name) const {
  struct stat open_file {};
  struct stat named {};
  return fstat(AsDescriptor(handle_), &open_file) == 0 && stat(name.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

NewFile::NewFile(const std::string& name, const InputFile& like) : handle_(-1), name_(name) {
  struct stat status {};
  FailIfInjected("stat " + like.name_);
  if (fstat(AsDescriptor(like.handle_), &status) != 0) ThrowSystemFailure("stat " + like.name_);
  const mode_t permissions = status.st_mode & 07777;
  FailIfInjected("create " + name_);
  // O_EXCL also refuses to follow a link of that name.
  const int fd = open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) ThrowSystemFailure("create " + name_);
  handle_ = fd;
  // Only root may give the file away; anyone may keep the group if it is one of theirs.
  // Neither is worth failing for. The bits come last: a change of owner clears set-id bits,
  // and the umask must not narrow what the player's file allowed.
  if (fchown(fd, status.st_uid, status.st_gid) != 0) {
    [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), status.st_gid);
  }
  try {
    FailIfInjected("chmod " + name_);
    if (fchmod(fd, permissions) != 0) ThrowSystemFailure("chmod " + name_);
  } catch (...) {
    // Made by this call alone, so it goes with it: nobody else knows the file is there.
    close(fd);
    unlink(name_.c_str());
    throw;
  }
}

NewFile::~NewFile() {
  if (handle_ >= 0) close(AsDescriptor(handle_));
}

void NewFile::Write(const char* data, std::size_t size) {
  WriteAll(AsDescriptor(handle_), data, size, name_);
#if RULETWISTER_HAVE_SYNC_FILE_RANGE
  // Starts the disk on what is written while the pass goes on, so the final sync has
  // less left to wait for. Only a hint: the sync reports any failure.
  sync_file_range(AsDescriptor(handle_), static_cast<off_t>(written_), static_cast<off_t>(size),
                  SYNC_FILE_RANGE_WRITE);
#endif
  written_ += size;
}

void NewFile::Finish() {
  const int fd = AsDescriptor(handle_);
  handle_ = -1;
  SyncAndClose(fd, name_);
}

void LinkOrCopy(const InputFile& original, const std::string& name) {
  FailIfInjected("link " + name);
  // Flags 0: a rule file that is a symbolic link gets a second name for the link itself.
  if (linkat(AT_FDCWD, original.name_.c_str(), AT_FDCWD, name.c_str(), 0) == 0) return;
  if (!MeansNoHardLinks(errno)) ThrowSystemFailure("link " + name);
  NewFile copy(name, original);
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    CheckTermination();
    FailIfInjected("read " + original.name_);
    const ssize_t count = pread(AsDescriptor(original.handle_), buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) ThrowSystemFailure("read " + original.name_);
    if (count == 0) break;
    copy.Write(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
  copy.Finish();
}

void ReplaceName(const std::string& from, const std::string& to) {
  FailIfInjected("rename " + from + " to " + to);
  if (rename(from.c_str(), to.c_str()) != 0) ThrowSystemFailure("rename " + from + " to " + to);
}

void RemoveFile(const std::string& name) {
  FailIfInjected("remove " + name);
  if (unlink(name.c_str()) != 0) ThrowSystemFailure("remove " + name);
}

void RemoveThroughInterpreter(const std::string&) {}

void SyncDirectory() {
  FailIfInjected("open directory");
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowSystemFailure("open directory");
  SyncAndClose(fd, "directory");
}

}  // namespace platform
