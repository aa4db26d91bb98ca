#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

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

int AsDescriptor(const OwnedHandle& handle) { return static_cast<int>(handle.get()); }

// Read through a descriptor of its own, so that a failed fdopendir leaves nothing open either.
class Directory {
 public:
  Directory() {
    OwnedHandle fd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.is_open()) ThrowSystemFailure("reading the directory");
    handle_ = fdopendir(AsDescriptor(fd));
    if (handle_ == nullptr) ThrowSystemFailure("reading the directory");
    fd.Release();  // closedir closes it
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

OwnedHandle OpenForReading(const std::string& name) {
  FailIfInjected("open " + name);
  // Non-blocking so that a FIFO of that name cannot hang the program.
  OwnedHandle fd(open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) ThrowSystemFailure("open " + name);
  struct stat status {};
  if (fstat(AsDescriptor(fd), &status) != 0) ThrowSystemFailure("open " + name);
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    ThrowSystemFailure("open " + name + ", which is no plain file");
  }
  return fd;
}

void WriteAll(const OwnedHandle& fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    CheckTermination();
    FailIfInjected("write " + name);
    const ssize_t written = write(AsDescriptor(fd), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowSystemFailure("write " + name);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void SyncAndClose(OwnedHandle& fd, const std::string& name) {
  FailIfInjected("sync " + name);
  if (fsync(AsDescriptor(fd)) != 0) ThrowSystemFailure("sync " + name);
  FailIfInjected("close " + name);
  if (!fd.Close()) ThrowSystemFailure("close " + name);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file systems that have no hard links say so in one of these ways.
bool MeansNoHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
         error == EMLINK || error == EXDEV;
}

// A file system that keeps no owner or permission bits (FAT through FUSE: ENOSYS; the kernel's
// vfat: EPERM for bits it cannot store) refuses to set them in one of these ways.
bool MeansNoPermissionBits(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// A file system that locks no directory says so in one of these ways: NFS needs a file open
// for writing for an exclusive lock (EBADF) and a lock daemon (ENOLCK).
bool MeansNoLocks(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EBADF ||
         error == EINVAL || error == ENOSYS;
}

using Clock = std::chrono::steady_clock;

// Retries `try_lock` while another holds the lock, up to the deadline; false when the file
// system has no such lock.
template <typename TryLock>
bool WaitForLock(TryLock try_lock, Clock::time_point give_up) {
  while (!try_lock()) {
    if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES && errno != EINTR) {
      if (MeansNoLocks(errno)) return false;
      ThrowSystemFailure("lock directory");
    }
    if (Clock::now() > give_up) ThrowSystemFailure("lock directory");
    CheckTermination();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

bool OwnedHandle::Close() noexcept {
  if (handle_ == kNone) return true;
  return close(static_cast<int>(std::exchange(handle_, kNone))) == 0;
}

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

void ProbeFile(std::string_view name) { OpenForReading(FindFile(name)); }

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

bool LeadsTo(const std::string& link, const std::string& name) {
  FailIfInjected("look up " + link);
  struct stat own {};
  struct stat followed {};
  struct stat named {};
  return lstat(link.c_str(), &own) == 0 && S_ISLNK(own.st_mode) &&
         stat(link.c_str(), &followed) == 0 && lstat(name.c_str(), &named) == 0 &&
         SameFile(followed, named);
}

// flock on the directory itself: nothing is created, and the kernel drops the lock with the
// last descriptor, so a killed holder leaves nothing to clean up. Where the file system has
// no such lock, a byte-range lock on a lock file; a killed holder leaves that file behind,
// but no lock on it, and the next holder removes it.
DirectoryLock::DirectoryLock() {
  FailIfInjected("lock directory");
  OwnedHandle directory(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) ThrowSystemFailure("lock directory");
  const auto give_up = Clock::now() + LockWait();
  if (WaitForLock([&] { return flock(AsDescriptor(directory), LOCK_EX | LOCK_NB) == 0; },
                  give_up)) {
    handle_ = std::move(directory);
    return;
  }
  const std::string name(kLockFile);
  for (;;) {
    OwnedHandle file(open(name.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat opened {};
    // Another user's file, or a foreign entry: no lock to be had, and nothing to remove.
    if (!file.is_open() || fstat(AsDescriptor(file), &opened) != 0 || !S_ISREG(opened.st_mode))
      return;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (!WaitForLock([&] { return fcntl(AsDescriptor(file), F_SETLK, &whole) == 0; }, give_up)) {
      unlink(name.c_str());  // no lock here, so no holder to lose it
      return;
    }
    // A holder that finished removed the file it locked: a lock on that file holds nothing.
    struct stat named {};
    if (lstat(name.c_str(), &named) == 0 && SameFile(opened, named)) {
      handle_ = std::move(file);
      lock_file_ = true;
      return;
    }
  }
}

// The lock file goes while it is still locked, so no waiter can take a lock on it for good.
DirectoryLock::~DirectoryLock() {
  if (lock_file_) unlink(std::string(kLockFile).c_str());
}

InputFile::InputFile(const std::string& name) : handle_(OpenForReading(name)), name_(name) {}

InputFile::~InputFile() = default;

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    CheckTermination();
    FailIfInjected("read " + name_);
    const ssize_t count = read(AsDescriptor(handle_), buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) ThrowSystemFailure("read " + name_);
  }
}

std::size_t InputFile::ReadAt(char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    CheckTermination();
    FailIfInjected("read " + name_);
    const ssize_t count = pread(AsDescriptor(handle_), buffer, size, static_cast<off_t>(offset));
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) ThrowSystemFailure("read " + name_);
  }
}

NewFile::NewFile(const std::string& name, const InputFile& like) : name_(name) {
  struct stat status {};
  FailIfInjected("stat " + like.name_);
  if (fstat(AsDescriptor(like.handle_), &status) != 0) ThrowSystemFailure("stat " + like.name_);
  FailIfInjected("create " + name_);
  // O_EXCL also refuses to follow a link of that name.
  handle_ =
      OwnedHandle(open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!handle_.is_open()) ThrowSystemFailure("create " + name_);
  const int fd = AsDescriptor(handle_);
  // Only root may give the file away; anyone may keep the group if it is one of theirs.
  // Neither is worth failing for, nor bits that the file system cannot keep. The bits come
  // last: a change of owner clears set-id bits, and the umask must not narrow what the
  // player's file allowed.
  if (fchown(fd, status.st_uid, status.st_gid) != 0) {
    [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), status.st_gid);
  }
  FailIfInjected("chmod " + name_);
  if (fchmod(fd, status.st_mode & 07777) != 0 && !MeansNoPermissionBits(errno))
    ThrowSystemFailure("chmod " + name_);
}

NewFile::~NewFile() = default;

void NewFile::Write(const char* data, std::size_t size) {
  WriteAll(handle_, data, size, name_);
#if RULETWISTER_HAVE_SYNC_FILE_RANGE
  // Starts the disk on what is written while the pass goes on, so the final sync has
  // less left to wait for. Only a hint: the sync reports any failure.
  sync_file_range(AsDescriptor(handle_), static_cast<off_t>(written_), static_cast<off_t>(size),
                  SYNC_FILE_RANGE_WRITE);
#endif
  written_ += size;
}

void NewFile::Finish() { SyncAndClose(handle_, name_); }

void LinkOrCopy(const InputFile& original, const std::string& name) {
  FailIfInjected("link " + name);
  // Flags 0 would link a symbolic link itself, and the backup-to-be must be a plain file.
  struct stat named {};
  const bool is_link = lstat(original.name_.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
  if (!is_link) {
    if (linkat(AT_FDCWD, original.name_.c_str(), AT_FDCWD, name.c_str(), 0) == 0) return;
    if (!MeansNoHardLinks(errno)) ThrowSystemFailure("link " + name);
  }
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
  OwnedHandle directory(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) ThrowSystemFailure("open directory");
  SyncAndClose(directory, "directory");
}

}  // namespace platform
