#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#if RULETWISTER_HAVE_FS_IOC_GETFLAGS
#include <linux/fs.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// And the ones that change names or make them durable here too, once they took effect.
void FailIfInjectedAfter(const std::string& place) {
  if (FileOperationMustFailAfter()) {
    errno = EIO;
    ThrowSystemFailure(place + " (injected after the call)");
  }
}

int AsDescriptor(const OwnedHandle& handle) { return static_cast<int>(handle.get()); }

// The folder by its own name, which the player started the program in: a whole path would
// not fit on the line that names it. "." where the system cannot tell.
std::string CurrentFolder() {
  std::vector<char> path(4096);
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE || path.size() > (1u << 20)) return ".";
    path.resize(path.size() * 2);
  }
  const std::string whole = path.data();
  const std::size_t slash = whole.find_last_of('/');
  return slash == std::string::npos || slash + 1 == whole.size() ? whole : whole.substr(slash + 1);
}

std::string UserName(uid_t user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return "user " + std::to_string(user);
}

// Marked immutable or append-only, where the system has such marks: no one may rename,
// remove or replace it until the mark is cleared.
bool IsProtected(const std::string& name) {
#if RULETWISTER_HAVE_FS_IOC_GETFLAGS
  // Only files and folders are opened for their marks: opening a device may do something.
  struct stat status {};
  if (lstat(name.c_str(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
    return false;
  const OwnedHandle fd(
      open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  int flags = 0;
  return fd.is_open() && ioctl(AsDescriptor(fd), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#elif defined(UF_IMMUTABLE) && defined(SF_IMMUTABLE)
  struct stat status {};
  return lstat(name.c_str(), &status) == 0 &&
         (status.st_flags & (UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND)) != 0;
#else
  static_cast<void>(name);
  return false;
#endif
}

// The owner of `name` when the sticky bit of the current directory keeps this user from
// removing or replacing it; nothing otherwise.
std::optional<uid_t> OtherOwnerInStickyFolder(const std::string& name) {
  const uid_t self = geteuid();
  struct stat folder {};
  struct stat entry {};
  if (self == 0 || lstat(".", &folder) != 0 || (folder.st_mode & S_ISVTX) == 0 ||
      folder.st_uid == self || lstat(name.c_str(), &entry) != 0 || entry.st_uid == self)
    return std::nullopt;
  return entry.st_uid;
}

// What a failed call means to a player, and whom it concerns.
struct Diagnosis {
  Cause cause;
  std::string subject;
};

// `reading`: the call only read `name`; else it changed names or wrote in the folder.
Diagnosis Diagnose(int error, const std::string& name, bool reading) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return {Cause::kMissing, name};
    case EISDIR:
    case ELOOP: return {Cause::kNotPlainFile, name};
    case EBUSY:
    case ETXTBSY: return {Cause::kInUse, name};
    case EROFS: return {Cause::kReadOnlyDisk, CurrentFolder()};
    case ENOSPC: return {Cause::kDiskFull, CurrentFolder()};
#ifdef EDQUOT
    case EDQUOT: return {Cause::kQuotaExceeded, CurrentFolder()};
#endif
    case EACCES:
    case EPERM: break;
    default: return {Cause::kUnknown, name};
  }
  if (reading) return {Cause::kUnreadable, name};
  // An entry that is marked, or another user's in a shared folder, was refused before
  // anything changed (CheckRemovable): what is left to refuse a change is the folder.
  if (error == EPERM && IsProtected(".")) return {Cause::kUnchangeable, CurrentFolder()};
  return {Cause::kFolderNotWritable, CurrentFolder()};
}

[[noreturn]] void ThrowFileFailure(const std::string& place, const std::string& name,
                                   bool reading) {
  const int error = errno;
  Diagnosis diagnosis = Diagnose(error, name, reading);
  throw Failure(std::strerror(error), place, diagnosis.cause, std::move(diagnosis.subject));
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

// Read through a descriptor of its own, so that a failed fdopendir leaves nothing open either.
class Directory {
 public:
  Directory() {
    OwnedHandle fd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.is_open()) ThrowFileFailure("reading the directory", CurrentFolder(), true);
    handle_ = fdopendir(AsDescriptor(fd));
    if (handle_ == nullptr) ThrowFileFailure("reading the directory", CurrentFolder(), true);
    fd.Release();  // closedir closes it
  }
  ~Directory() { closedir(handle_); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  // The next name, or nullptr at the end; a failure to read is no end.
  const char* Next() {
    errno = 0;
    const dirent* entry = readdir(handle_);
    if (entry == nullptr && errno != 0)
      ThrowFileFailure("reading the directory", CurrentFolder(), true);
    return entry != nullptr ? entry->d_name : nullptr;
  }

 private:
  DIR* handle_;
};

OwnedHandle OpenForReading(const std::string& name) {
  FailIfInjected("open " + name);
  // Non-blocking so that a FIFO of that name cannot hang the program.
  OwnedHandle fd(open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) ThrowFileFailure("open " + name, name, true);
  struct stat status {};
  if (fstat(AsDescriptor(fd), &status) != 0) ThrowFileFailure("open " + name, name, true);
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    Failure failure(std::strerror(errno), "open " + name + ", which is no plain file",
                    Cause::kNotPlainFile, name);
    throw failure;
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
      ThrowFileFailure("write " + name, name, false);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// A file system without a way to make a directory or a file durable on request (some
// network and FUSE ones) says so in one of these ways; there is nothing to wait for then.
bool MeansNoSync(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

void SyncAndClose(OwnedHandle& fd, const std::string& name) {
  FailIfInjected("sync " + name);
  if (fsync(AsDescriptor(fd)) != 0) ThrowFileFailure("sync " + name, name, false);
  FailIfInjectedAfter("sync " + name);
  FailIfInjected("close " + name);
  if (!fd.Close()) ThrowFileFailure("close " + name, name, false);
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

bool MeansHeld(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EACCES || error == EINTR;
}

using Clock = std::chrono::steady_clock;

// How long a wait goes on before the player is told of it.
constexpr auto kQuietWait = std::chrono::milliseconds(500);

// A wait for a lock: when it began, and whom to tell once it grows long.
struct LockWaiting {
  Clock::time_point started = Clock::now();
  void (*notice)() = nullptr;
};

// Retries `try_lock` while another holds the lock, up to the deadline; false when the file
// system has no such lock.
template <typename TryLock>
bool WaitForLock(TryLock try_lock, LockWaiting& waiting) {
  while (!try_lock()) {
    if (!MeansHeld(errno)) {
      if (MeansNoLocks(errno)) return false;
      ThrowFileFailure("lock directory", CurrentFolder(), false);
    }
    const Clock::time_point now = Clock::now();
    if (now > waiting.started + LockWait()) {
      Failure failure("Held by another process", "lock directory", Cause::kLockHeld,
                      CurrentFolder());
      throw failure;
    }
    if (waiting.notice != nullptr && now > waiting.started + kQuietWait)
      std::exchange(waiting.notice, nullptr)();
    CheckTermination();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A byte-range lock on the whole lock file, tried once.
bool TryLockWhole(const OwnedHandle& file) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return fcntl(AsDescriptor(file), F_SETLK, &whole) == 0;
}

// The lock file opened for its lock; not open where it is another user's file or no file.
OwnedHandle OpenLockFile(int flags, struct stat& opened) {
  const std::string name(kLockFile);
  OwnedHandle file(
      open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0666));
  if (file.is_open() && (fstat(AsDescriptor(file), &opened) != 0 || !S_ISREG(opened.st_mode)))
    return OwnedHandle();
  return file;
}

bool StillNamed(const struct stat& opened) {
  struct stat named {};
  return lstat(std::string(kLockFile).c_str(), &named) == 0 && SameFile(opened, named);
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
    ThrowFileFailure("look up " + name, name, true);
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

void CheckRemovable(const std::string& name) {
  FailIfInjected("look up " + name);
  const std::string place = "remove " + name;
  if (IsProtected(name)) throw Failure(std::strerror(EPERM), place, Cause::kUnchangeable, name);
  if (const std::optional<uid_t> owner = OtherOwnerInStickyFolder(name)) {
    Failure failure(std::strerror(EPERM), place, Cause::kOtherUsersEntry, name);
    failure.set_detail(UserName(*owner));
    throw failure;
  }
}

// flock on the directory itself: nothing is created, and the kernel drops the lock with the
// last descriptor, so a killed holder leaves nothing to clean up. Where the file system has
// no such lock, a byte-range lock on a lock file; a killed holder leaves that file behind,
// but no lock on it, and the next holder removes it.
DirectoryLock::DirectoryLock(void (*on_wait)()) {
  FailIfInjected("lock directory");
  OwnedHandle directory(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) ThrowFileFailure("lock directory", CurrentFolder(), true);
  LockWaiting waiting{Clock::now(), on_wait};
  const std::string name(kLockFile);
  if (WaitForLock([&] { return flock(AsDescriptor(directory), LOCK_EX | LOCK_NB) == 0; },
                  waiting)) {
    handle_ = std::move(directory);
    // A lock file here was left by a killed holder of the fallback: every run on this file
    // system takes the directory lock. One that some other client still locks stays.
    struct stat opened {};
    const OwnedHandle left = OpenLockFile(0, opened);
    if (left.is_open() && (TryLockWhole(left) || !MeansHeld(errno)) && StillNamed(opened))
      unlink(name.c_str());
    return;
  }
  for (;;) {
    struct stat opened {};
    OwnedHandle file = OpenLockFile(O_CREAT, opened);
    // Another user's file, or a foreign entry: no lock to be had, and nothing to remove.
    if (!file.is_open()) return;
    if (!WaitForLock([&] { return TryLockWhole(file); }, waiting)) {
      unlink(name.c_str());  // no lock here, so no holder to lose it
      return;
    }
    // A holder that finished removed the file it locked: a lock on that file holds nothing.
    if (StillNamed(opened)) {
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

std::size_t InputFile::ReadAt(char* buffer, std::size_t size, std::uint64_t offset) const {
  for (;;) {
    CheckTermination();
    FailIfInjected("read " + name_);
    const ssize_t count = pread(AsDescriptor(handle_), buffer, size, static_cast<off_t>(offset));
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) ThrowFileFailure("read " + name_, name_, true);
  }
}

NewFile::NewFile(const std::string& name, const InputFile& like) : name_(name) {
  struct stat status {};
  FailIfInjected("stat " + like.name_);
  if (fstat(AsDescriptor(like.handle_), &status) != 0)
    ThrowFileFailure("stat " + like.name_, like.name_, true);
  FailIfInjected("create " + name_);
  // O_EXCL also refuses to follow a link of that name.
  handle_ =
      OwnedHandle(open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!handle_.is_open()) ThrowFileFailure("create " + name_, name_, false);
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
    ThrowFileFailure("chmod " + name_, name_, false);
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
  // A player's save or copy is not on the disk yet: a link to it would hold, after a power
  // cut, whatever the disk had before, however the run ended.
  FailIfInjected("sync " + original.name_);
  const bool durable = fsync(AsDescriptor(original.handle_)) == 0;
  if (!durable && !MeansNoSync(errno))
    ThrowFileFailure("sync " + original.name_, original.name_, false);
  if (!is_link && durable) {
    if (linkat(AT_FDCWD, original.name_.c_str(), AT_FDCWD, name.c_str(), 0) == 0) {
      FailIfInjectedAfter("link " + name);
      return;
    }
    if (!MeansNoHardLinks(errno)) ThrowFileFailure("link " + name, name, false);
  }
  NewFile copy(name, original);
  char buffer[1 << 16];
  std::uint64_t offset = 0;
  while (const std::size_t count = original.ReadAt(buffer, sizeof buffer, offset)) {
    copy.Write(buffer, count);
    offset += count;
  }
  copy.Finish();
}

void ReplaceName(const std::string& from, const std::string& to) {
  const std::string place = "rename " + from + " to " + to;
  FailIfInjected(place);
  if (rename(from.c_str(), to.c_str()) != 0) ThrowFileFailure(place, from, false);
  FailIfInjectedAfter(place);
}

void RemoveFile(const std::string& name) {
  FailIfInjected("remove " + name);
  if (unlink(name.c_str()) != 0) ThrowFileFailure("remove " + name, name, false);
  FailIfInjectedAfter("remove " + name);
}

void RemoveThroughInterpreter(const std::string&) {}

void SyncDirectory() {
  FailIfInjected("open directory");
  OwnedHandle directory(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) ThrowFileFailure("open directory", CurrentFolder(), true);
  FailIfInjected("sync directory");
  if (fsync(AsDescriptor(directory)) != 0 && !MeansNoSync(errno))
    ThrowFileFailure("sync directory", CurrentFolder(), false);
  FailIfInjectedAfter("sync directory");
}

}  // namespace platform
