// A file system for the power-cut tests. It passes every request through to a backing
// directory (flat, plain files only) and keeps what a disk would hold of it: each file's bytes
// as its last fsync or fdatasync left them, the names as the last directory sync left them
// and every change of them since. Armed, it counts the requests; at the N-th the machine
// dies: that request and all after it are refused and reach nothing, the process named at the
// arming is killed before it can run on, and what the disk holds is written as a record
// (tests/powercut_record.h), from which the tests make the state for each choice of loss.
//
// The kernel keeps nothing that could hide what the file system holds: every file is opened
// for direct I/O, names and attributes time out at once, there is no writeback cache, and
// locks stay the kernel's own (no lock requests are taken, so flock and fcntl locks work as
// on a local file system, a directory's too).
//
// Usage: powercut_fs BACKING MOUNT_POINT RECORD, with descriptor 3 a socket to the test. It
// says "ready" once mounted, then answers one line to each command:
//   arm N PID  count requests from here; die at the N-th (0: never), killing PID (0: none)
//              -> "armed"
//   cut        die now, between requests, unless dead already              -> "cut N"
//   status     "COUNTED CUT_AT FSYNCS DIRECTORY_SYNCS OPEN" (CUT_AT 0 while alive; OPEN the
//              handles not yet released, which the kernel releases after a close returned)
//   trace      the requests counted, by kind, separated by blanks
// It ends when unmounted, and unmounts itself when the test's end of the socket closes.

#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/powercut_record.h"

namespace {

constexpr int kControl = 3;

struct Node {
  int path = -1;  // O_PATH, held for good, so that the backing file's number stays its own
  std::optional<std::string> durable;  // what the disk holds; nothing when never synced
};

struct FileSystem {
  std::mutex mutex;  // one request or command at a time
  int directory = -1;
  std::string mount_point;
  std::string record_file;
  std::vector<Node> nodes;  // node i is inode i + 2; inode 1 is the directory
  std::map<std::pair<dev_t, ino_t>, fuse_ino_t> by_identity;
  std::vector<powercut::Entry> durable_names;
  std::vector<powercut::Change> unsynced_changes;

  bool armed = false;
  int counted = 0;
  int cut_at = 0;   // before the cut: the request to die at; after it: the one it died at
  int victim = -1;  // a pidfd, which can never reach another process that got the same id
  bool dead = false;
  int fsyncs = 0;
  int directory_syncs = 0;
  int open_handles = 0;  // files and directories opened and not yet released
  std::vector<std::string> trace;
};

// Never destroyed: the control thread may still be reading when the loop ends.
FileSystem& g = *new FileSystem;

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int DescriptorOf(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? g.directory : g.nodes.at(ino - 2).path;
}

std::optional<std::string> ReadAll(int fd) {
  std::string text;
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    const ssize_t count = pread(fd, buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
}

std::optional<std::string> CurrentText(fuse_ino_t ino) {
  const int fd = open(ProcPath(DescriptorOf(ino)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = ReadAll(fd);
  close(fd);
  return text;
}

// The inode that `name` leads to, 0 when none.
fuse_ino_t NodeFor(const std::string& name) {
  struct stat status {};
  if (fstatat(g.directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  const auto identity = std::make_pair(status.st_dev, status.st_ino);
  if (const auto found = g.by_identity.find(identity); found != g.by_identity.end())
    return found->second;
  const int fd = openat(g.directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  g.nodes.push_back({fd, std::nullopt});
  const fuse_ino_t ino = g.nodes.size() + 1;
  g.by_identity.emplace(identity, ino);
  return ino;
}

std::vector<std::string> NamesInDirectory() {
  std::vector<std::string> names;
  const int fd = openat(g.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

std::vector<powercut::Entry> CurrentNames() {
  std::vector<powercut::Entry> entries;
  for (const std::string& name : NamesInDirectory()) entries.push_back({name, NodeFor(name)});
  return entries;
}

bool SameEntries(const powercut::Change& a, const powercut::Change& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size(); ++at)
    if (a[at].name != b[at].name || a[at].file != b[at].file) return false;
  return true;
}

// What the disk holds now, for every file that a choice of loss can bring back.
powercut::Record MakeRecord(const std::string& request) {
  powercut::Record record;
  record.cut_at = g.cut_at;
  record.cut_request = request;
  record.durable_names = g.durable_names;
  record.unsynced_changes = g.unsynced_changes;
  std::vector<bool> wanted(g.nodes.size() + 2, false);
  for (const powercut::Entry& entry : g.durable_names) wanted.at(entry.file) = true;
  for (const powercut::Change& change : g.unsynced_changes)
    for (const powercut::Entry& entry : change) wanted.at(entry.file) = true;
  for (fuse_ino_t ino = 2; ino < wanted.size(); ++ino) {
    if (!wanted[ino]) continue;
    const Node& node = g.nodes[ino - 2];
    struct stat status {};
    fstat(node.path, &status);
    powercut::FileRecord file;
    file.id = ino;
    file.mode = status.st_mode & 07777;
    file.current = CurrentText(ino).value_or("");
    file.durable = node.durable.value_or("");
    file.synced = node.durable.has_value();
    record.files.push_back(std::move(file));
  }
  return record;
}

// The machine dies at request `at`: nothing from here on reaches the disk, and the process at
// work is ended before it could take any answer as done.
void Die(int at, const std::string& request) {
  g.dead = true;
  g.cut_at = at;
  powercut::SaveRecord(MakeRecord(request), g.record_file);
  if (g.victim >= 0) syscall(SYS_pidfd_send_signal, g.victim, SIGKILL, nullptr, 0);
}

// Every request passes here: counted once armed, refused once the machine is dead. The lock
// returned is held while the request is carried out, so that a cut falls between requests.
std::unique_lock<std::mutex> Admit(fuse_req_t req, const char* request) {
  std::unique_lock<std::mutex> lock(g.mutex);
  if (g.armed && !g.dead) {
    ++g.counted;
    g.trace.emplace_back(request);
    if (g.counted == g.cut_at) Die(g.counted, request);
  }
  if (g.dead) {
    fuse_reply_err(req, EIO);
    lock.unlock();
  }
  return lock;
}

// Runs `apply` on the backing directory; when it changed what `names` lead to, that is a
// directory change not yet on the disk. Returns 0 or the error.
template <typename Apply>
int ChangeNames(std::initializer_list<const char*> names, Apply apply) {
  powercut::Change before;
  for (const char* name : names) before.push_back({name, NodeFor(name)});
  if (apply() != 0) return errno;
  powercut::Change after;
  for (const char* name : names) after.push_back({name, NodeFor(name)});
  if (!SameEntries(before, after)) g.unsynced_changes.push_back(after);
  return 0;
}

bool Attributes(fuse_ino_t ino, struct stat& status) {
  if (fstat(DescriptorOf(ino), &status) != 0) return false;
  status.st_ino = ino;
  return true;
}

void ReplyEntry(fuse_req_t req, fuse_ino_t ino) {
  fuse_entry_param entry{};
  entry.ino = ino;
  entry.attr_timeout = 0;
  entry.entry_timeout = 0;
  if (ino == 0 || !Attributes(ino, entry.attr)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_entry(req, &entry);
}

void OpenedForDirectIo(fuse_file_info* fi, int fd) {
  fi->fh = static_cast<std::uint64_t>(fd);
  fi->direct_io = 1;
  fi->keep_cache = 0;
}

void Init(void*, fuse_conn_info* conn) { conn->want &= ~FUSE_CAP_WRITEBACK_CACHE; }

void Lookup(fuse_req_t req, fuse_ino_t, const char* name) {
  const auto admitted = Admit(req, "lookup");
  if (admitted) ReplyEntry(req, NodeFor(name));
}

void Forget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }

void ForgetMany(fuse_req_t req, size_t, fuse_forget_data*) { fuse_reply_none(req); }

void GetAttributes(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  const auto admitted = Admit(req, "getattr");
  if (!admitted) return;
  struct stat status {};
  if (!Attributes(ino, status)) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &status, 0);
}

void SetAttributes(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set,
                   fuse_file_info* fi) {
  const auto admitted = Admit(req, "setattr");
  if (!admitted) return;
  const int fd = DescriptorOf(ino);
  const std::string path = ProcPath(fd);
  bool failed = false;
  if (to_set & FUSE_SET_ATTR_MODE) failed |= chmod(path.c_str(), attr->st_mode & 07777) != 0;
  if (!failed && (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
    const uid_t uid = (to_set & FUSE_SET_ATTR_UID) ? attr->st_uid : static_cast<uid_t>(-1);
    const gid_t gid = (to_set & FUSE_SET_ATTR_GID) ? attr->st_gid : static_cast<gid_t>(-1);
    failed |= fchownat(fd, "", uid, gid, AT_EMPTY_PATH) != 0;
  }
  if (!failed && (to_set & FUSE_SET_ATTR_SIZE)) {
    failed |= (fi != nullptr ? ftruncate(static_cast<int>(fi->fh), attr->st_size)
                             : truncate(path.c_str(), attr->st_size)) != 0;
  }
  if (!failed && (to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (to_set & FUSE_SET_ATTR_ATIME) times[0] = attr->st_atim;
    if (to_set & FUSE_SET_ATTR_ATIME_NOW) times[0].tv_nsec = UTIME_NOW;
    if (to_set & FUSE_SET_ATTR_MTIME) times[1] = attr->st_mtim;
    if (to_set & FUSE_SET_ATTR_MTIME_NOW) times[1].tv_nsec = UTIME_NOW;
    failed |= utimensat(AT_FDCWD, path.c_str(), times, 0) != 0;
  }
  struct stat status {};
  if (failed || !Attributes(ino, status)) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &status, 0);
}

// Only plain files in one directory: anything else is refused, and counted like any request.
void RefuseEntry(fuse_req_t req, const char* request) {
  const auto admitted = Admit(req, request);
  if (admitted) fuse_reply_err(req, EPERM);
}

void MakeNode(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { RefuseEntry(req, "mknod"); }

void MakeDirectory(fuse_req_t req, fuse_ino_t, const char*, mode_t) { RefuseEntry(req, "mkdir"); }

void MakeSymbolicLink(fuse_req_t req, const char*, fuse_ino_t, const char*) {
  RefuseEntry(req, "symlink");
}

void RemoveDirectory(fuse_req_t req, fuse_ino_t, const char*) { RefuseEntry(req, "rmdir"); }

void Unlink(fuse_req_t req, fuse_ino_t, const char* name) {
  const auto admitted = Admit(req, "unlink");
  if (admitted)
    fuse_reply_err(req, ChangeNames({name}, [&] { return unlinkat(g.directory, name, 0); }));
}

void Rename(fuse_req_t req, fuse_ino_t, const char* name, fuse_ino_t, const char* new_name,
            unsigned int flags) {
  const auto admitted = Admit(req, "rename");
  if (!admitted) return;
  fuse_reply_err(req, ChangeNames({name, new_name}, [&] {
                   return renameat2(g.directory, name, g.directory, new_name, flags);
                 }));
}

void Link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t, const char* new_name) {
  const auto admitted = Admit(req, "link");
  if (!admitted) return;
  const std::string path = ProcPath(DescriptorOf(ino));
  const int error = ChangeNames({new_name}, [&] {
    return linkat(AT_FDCWD, path.c_str(), g.directory, new_name, AT_SYMLINK_FOLLOW);
  });
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  ReplyEntry(req, ino);
}

void Create(fuse_req_t req, fuse_ino_t, const char* name, mode_t mode, fuse_file_info* fi) {
  const auto admitted = Admit(req, "create");
  if (!admitted) return;
  int fd = -1;
  const int error = ChangeNames({name}, [&] {
    fd = openat(g.directory, name, fi->flags | O_CREAT | O_CLOEXEC, mode & 07777);
    return fd < 0 ? -1 : 0;
  });
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  const fuse_ctx* caller = fuse_req_ctx(req);
  [[maybe_unused]] const int owned = fchown(fd, caller->uid, caller->gid);
  OpenedForDirectIo(fi, fd);
  ++g.open_handles;
  fuse_entry_param entry{};
  entry.ino = NodeFor(name);
  if (entry.ino == 0 || !Attributes(entry.ino, entry.attr)) {
    close(fd);
    fuse_reply_err(req, EIO);
    return;
  }
  if (fuse_reply_create(req, &entry, fi) != 0) close(fd);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const auto admitted = Admit(req, "open");
  if (!admitted) return;
  // The /proc name is a link to the file: O_NOFOLLOW would refuse it.
  const int flags = (fi->flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY)) | O_CLOEXEC;
  const int fd = open(ProcPath(DescriptorOf(ino)).c_str(), flags);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  OpenedForDirectIo(fi, fd);
  ++g.open_handles;
  if (fuse_reply_open(req, fi) != 0) close(fd);
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  const auto admitted = Admit(req, "read");
  if (!admitted) return;
  std::string buffer(size, '\0');
  const ssize_t count = pread(static_cast<int>(fi->fh), buffer.data(), size, offset);
  if (count < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_buf(req, buffer.data(), static_cast<size_t>(count));
}

void Write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset,
           fuse_file_info* fi) {
  const auto admitted = Admit(req, "write");
  if (!admitted) return;
  const ssize_t count = pwrite(static_cast<int>(fi->fh), data, size, offset);
  if (count < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_write(req, static_cast<size_t>(count));
}

void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  const auto admitted = Admit(req, "flush");
  if (admitted) fuse_reply_err(req, 0);
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  // A file still open when the machine died is closed all the same.
  const auto admitted = Admit(req, "release");
  close(static_cast<int>(fi->fh));
  if (!admitted) return;
  --g.open_handles;
  fuse_reply_err(req, 0);
}

void Sync(fuse_req_t req, fuse_ino_t ino, int data_only, fuse_file_info*) {
  const auto admitted = Admit(req, data_only ? "fdatasync" : "fsync");
  if (!admitted) return;
  // Read anew: the caller's descriptor may be open for writing only.
  std::optional<std::string> text = CurrentText(ino);
  if (!text) {
    fuse_reply_err(req, errno);
    return;
  }
  g.nodes.at(ino - 2).durable = std::move(text);
  ++g.fsyncs;
  fuse_reply_err(req, 0);
}

// A listing made when it is read from the start, as rewinddir would.
using Listing = std::vector<std::pair<std::string, fuse_ino_t>>;

void OpenDirectory(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const auto admitted = Admit(req, "opendir");
  if (!admitted) return;
  if (ino != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  fi->fh = reinterpret_cast<std::uint64_t>(new Listing);
  ++g.open_handles;
  fuse_reply_open(req, fi);
}

void ReadDirectory(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  Listing* listing = reinterpret_cast<Listing*>(fi->fh);
  const auto admitted = Admit(req, "readdir");
  if (!admitted) return;
  if (offset == 0) {
    *listing = {{".", FUSE_ROOT_ID}, {"..", FUSE_ROOT_ID}};
    for (const powercut::Entry& entry : CurrentNames())
      listing->emplace_back(entry.name, entry.file);
  }
  std::string buffer(size, '\0');
  std::size_t used = 0;
  for (std::size_t at = static_cast<std::size_t>(offset); at < listing->size(); ++at) {
    struct stat status {};
    status.st_ino = (*listing)[at].second;
    status.st_mode = at < 2 ? S_IFDIR : S_IFREG;
    const std::size_t needed =
        fuse_add_direntry(req, buffer.data() + used, size - used, (*listing)[at].first.c_str(),
                          &status, static_cast<off_t>(at + 1));
    if (needed > size - used) break;
    used += needed;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void ReleaseDirectory(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  const auto admitted = Admit(req, "releasedir");
  delete reinterpret_cast<Listing*>(fi->fh);
  if (!admitted) return;
  --g.open_handles;
  fuse_reply_err(req, 0);
}

void SyncDirectory(fuse_req_t req, fuse_ino_t, int, fuse_file_info*) {
  const auto admitted = Admit(req, "fsyncdir");
  if (!admitted) return;
  g.durable_names = CurrentNames();
  g.unsynced_changes.clear();
  ++g.directory_syncs;
  fuse_reply_err(req, 0);
}

void FileSystemStatus(fuse_req_t req, fuse_ino_t) {
  const auto admitted = Admit(req, "statfs");
  if (!admitted) return;
  struct statvfs status {};
  if (fstatvfs(g.directory, &status) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &status);
}

// Requests that this file system does not offer, answered as libfuse would, but counted.
void NotOffered(fuse_req_t req, const char* request) {
  const auto admitted = Admit(req, request);
  if (admitted) fuse_reply_err(req, ENOSYS);
}

void GetExtendedAttribute(fuse_req_t req, fuse_ino_t, const char*, size_t) {
  NotOffered(req, "getxattr");
}

void SetExtendedAttribute(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) {
  NotOffered(req, "setxattr");
}

void ListExtendedAttributes(fuse_req_t req, fuse_ino_t, size_t) { NotOffered(req, "listxattr"); }

void RemoveExtendedAttribute(fuse_req_t req, fuse_ino_t, const char*) {
  NotOffered(req, "removexattr");
}

void ReadLink(fuse_req_t req, fuse_ino_t) { NotOffered(req, "readlink"); }

void Allocate(fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info*) {
  NotOffered(req, "fallocate");
}

std::string Answer(const std::string& command) {
  const std::lock_guard<std::mutex> lock(g.mutex);
  std::istringstream words(command);
  std::string verb;
  words >> verb;
  if (verb == "arm") {
    int cut_at = 0;
    pid_t victim = 0;
    if (!(words >> cut_at >> victim) || g.dead) return "refused";
    if (g.victim >= 0) close(std::exchange(g.victim, -1));
    if (victim != 0) g.victim = static_cast<int>(syscall(SYS_pidfd_open, victim, 0));
    if (victim != 0 && g.victim < 0) return "refused: no process " + std::to_string(victim);
    g.armed = true;
    g.counted = 0;
    g.cut_at = cut_at;
    g.fsyncs = 0;
    g.directory_syncs = 0;
    g.trace.clear();
    return "armed";
  }
  if (verb == "cut") {
    if (!g.dead) {
      if (g.victim >= 0) close(std::exchange(g.victim, -1));  // it has ended
      Die(g.counted + 1, "none");  // at the request that would have come next
    }
    return "cut " + std::to_string(g.cut_at);
  }
  if (verb == "status") {
    return std::to_string(g.counted) + " " + std::to_string(g.dead ? g.cut_at : 0) + " " +
           std::to_string(g.fsyncs) + " " + std::to_string(g.directory_syncs) + " " +
           std::to_string(g.open_handles);
  }
  if (verb == "trace") {
    std::string kinds;
    for (const std::string& kind : g.trace) kinds += (kinds.empty() ? "" : " ") + kind;
    return kinds;
  }
  return "unknown command";
}

bool Say(const std::string& line) {
  const std::string text = line + "\n";
  return write(kControl, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Commands from the test, one a line; when the test goes, the file system goes with it.
void ServeControl() {
  std::string pending;
  char buffer[256];
  for (;;) {
    const ssize_t count = read(kControl, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!Say(Answer(command))) break;
    }
  }
  umount2(g.mount_point.c_str(), MNT_DETACH);
}

// What the backing directory holds at the mount is on the disk, and nothing else may be there.
bool TakeBackingDirectory(const char* backing) {
  g.directory = open(backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g.directory < 0) {
    std::fprintf(stderr, "powercut_fs: cannot open %s: %s\n", backing, std::strerror(errno));
    return false;
  }
  for (const std::string& name : NamesInDirectory()) {
    struct stat status {};
    if (fstatat(g.directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      std::fprintf(stderr, "powercut_fs: %s/%s is no plain file\n", backing, name.c_str());
      return false;
    }
    const fuse_ino_t ino = NodeFor(name);
    g.nodes.at(ino - 2).durable = CurrentText(ino);
  }
  g.durable_names = CurrentNames();
  return true;
}

fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMany;
  ops.getattr = GetAttributes;
  ops.setattr = SetAttributes;
  ops.readlink = ReadLink;
  ops.mknod = MakeNode;
  ops.mkdir = MakeDirectory;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDirectory;
  ops.symlink = MakeSymbolicLink;
  ops.rename = Rename;
  ops.link = Link;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.flush = Flush;
  ops.release = Release;
  ops.fsync = Sync;
  ops.opendir = OpenDirectory;
  ops.readdir = ReadDirectory;
  ops.releasedir = ReleaseDirectory;
  ops.fsyncdir = SyncDirectory;
  ops.statfs = FileSystemStatus;
  ops.setxattr = SetExtendedAttribute;
  ops.getxattr = GetExtendedAttribute;
  ops.listxattr = ListExtendedAttributes;
  ops.removexattr = RemoveExtendedAttribute;
  ops.create = Create;
  ops.fallocate = Allocate;
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BACKING MOUNT_POINT RECORD (descriptor 3: control)\n", argv[0]);
    return 2;
  }
  umask(0);  // the kernel has applied the caller's
  g.mount_point = argv[2];
  g.record_file = argv[3];
  if (!TakeBackingDirectory(argv[1])) {
    Say("error: no usable backing directory");
    return 1;
  }
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, argv[0]);
  fuse_opt_add_arg(&args, "-o");
  fuse_opt_add_arg(&args, "default_permissions,fsname=powercut,subtype=powercut");
  const fuse_lowlevel_ops ops = Operations();
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&args);
  if (session == nullptr || fuse_set_signal_handlers(session) != 0 ||
      fuse_session_mount(session, g.mount_point.c_str()) != 0) {
    Say("error: cannot mount");
    return 1;
  }
  Say("ready");
  std::thread(ServeControl).detach();
  const int status = fuse_session_loop(session);
  fuse_session_unmount(session);
  fuse_remove_signal_handlers(session);
  fuse_session_destroy(session);
  return status == 0 ? 0 : 1;
}
