#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/failure_win32.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/process.h"

namespace platform {
namespace {

// Every file operation passes here first, so a test can make any one of them fail.
void FailIfInjected(const std::string& place) {
  if (FileOperationMustFail()) {
    SetLastError(ERROR_IO_DEVICE);
    ThrowSystemFailure(place + " (injected)");
  }
}

// And the ones that change names or make them durable here too, once they took effect.
void FailIfInjectedAfter(const std::string& place) {
  if (FileOperationMustFailAfter()) {
    SetLastError(ERROR_IO_DEVICE);
    ThrowSystemFailure(place + " (injected after the call)");
  }
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
HANDLE AsHandle(const OwnedHandle& handle) { return AsHandle(handle.get()); }
std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// A handle of the system's as one this program owns; CreateFile fails with kNone already,
// other calls with nullptr.
OwnedHandle Own(HANDLE handle) {
  return OwnedHandle(handle == nullptr ? OwnedHandle::kNone : FromHandle(handle));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ERROR_DISK_QUOTA_EXCEEDED, which NTFS quotas answer; mingw-w64's headers lack it.
constexpr DWORD kDiskQuotaExceeded = 1295;

DWORD AttributesOf(const std::string& name) { return GetFileAttributesA(name.c_str()); }

bool Has(DWORD attributes, DWORD attribute) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & attribute) != 0;
}

// Attributes without `attribute`; none at all is said as "normal".
DWORD Without(DWORD attributes, DWORD attribute) {
  const DWORD rest = attributes & ~attribute;
  return rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL;
}

// The folder by its own name, which the player started the program in: a whole path would
// not fit on the line that names it. "." where the system cannot tell.
std::string CurrentFolder() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) return ".";
    const bool fits = length < path.size();
    path.resize(length);  // the whole path, or the room it needs with its terminator
    if (fits) break;
  }
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos || separator + 1 == path.size()
             ? path
             : path.substr(separator + 1);
}

// The file behind a handle, by volume and index: what two names of one file share.
struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
              information.nFileIndexLow};
  return true;
}

bool IsReadOnly(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  return GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// `flags` FILE_FLAG_OPEN_REPARSE_POINT: the name itself, not what a link points to.
bool IdentityOfName(const std::string& name, DWORD flags, FileIdentity& identity) {
  const OwnedHandle handle = Own(CreateFileA(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
  return handle.is_open() && IdentityOf(AsHandle(handle), identity);
}

bool IsLink(const std::string& name) {
  return Has(AttributesOf(name), FILE_ATTRIBUTE_REPARSE_POINT);
}

// The rule file as this process reads it. Under wine, and wherever Windows deletes the
// classic way, a name of a file goes only once no handle of that file is open, and a run
// removes names of the rule file's own (a backup-to-be that an interrupted run linked): a
// removal lets go of this process's handle of that file first, and the file is opened again
// by its name when it is next read. Whether it was read-only when the run opened it is kept
// here too: the attribute goes with its text.
struct RuleFileReading {
  OwnedHandle* handle;
  bool read_only;
};

std::vector<RuleFileReading> g_readings;

RuleFileReading* ReadingOf(const OwnedHandle& handle) {
  const auto found = std::find_if(g_readings.begin(), g_readings.end(),
                                  [&](const RuleFileReading& r) { return r.handle == &handle; });
  return found != g_readings.end() ? &*found : nullptr;
}

bool RuleFileIsReadOnly() {
  return std::any_of(g_readings.begin(), g_readings.end(),
                     [](const RuleFileReading& r) { return r.read_only; });
}

void LetGoOfReadingsOf(HANDLE file) {
  FileIdentity removed;
  if (!IdentityOf(file, removed)) return;
  for (RuleFileReading& reading : g_readings) {
    FileIdentity held;
    if (!reading.handle->is_open() || !IdentityOf(AsHandle(*reading.handle), held) ||
        !(held == removed))
      continue;
    reading.handle->Close();
  }
}

// Whether another program holds `name` open, which keeps it from being removed or replaced
// whatever that program shares, where renames and deletes go the classic way, as wine's do:
// an open that shares nothing fails then. This process's own handle of that file is let go
// of first.
bool HeldOpen(const std::string& name) {
  constexpr DWORD kNamed = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  {
    const OwnedHandle named =
        Own(CreateFileA(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, kNamed, nullptr));
    if (named.is_open()) LetGoOfReadingsOf(AsHandle(named));
  }
  const OwnedHandle alone =
      Own(CreateFileA(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, kNamed, nullptr));
  const DWORD error = alone.is_open() ? ERROR_SUCCESS : GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// What a failed call means to a player, and whom it concerns.
struct Diagnosis {
  Cause cause;
  std::string subject;
};

// `reading`: the call only read `name`; else it changed names or wrote in the folder.
// `other`: the second name of a rename or a link, which may be what refused.
Diagnosis Diagnose(DWORD error, const std::string& name, bool reading, const std::string& other) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return {Cause::kMissing, name};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return {Cause::kInUse, !other.empty() && HeldOpen(other) ? other : name};
    case ERROR_WRITE_PROTECT: return {Cause::kReadOnlyDisk, CurrentFolder()};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return {Cause::kDiskFull, CurrentFolder()};
    case kDiskQuotaExceeded: return {Cause::kQuotaExceeded, CurrentFolder()};
    case ERROR_ACCESS_DENIED: break;
    default: return {Cause::kUnknown, name};
  }
  // A folder does not open as a file, and a read-only file is neither written, removed nor
  // replaced; else the folder's or the file's access list refuses this user.
  if (Has(AttributesOf(name), FILE_ATTRIBUTE_DIRECTORY)) return {Cause::kNotPlainFile, name};
  if (reading) return {Cause::kUnreadable, name};
  for (const std::string* entry : {&name, &other}) {
    if (!entry->empty() && Has(AttributesOf(*entry), FILE_ATTRIBUTE_READONLY))
      return {Cause::kUnchangeable, *entry};
  }
  return {Cause::kFolderNotWritable, CurrentFolder()};
}

[[noreturn]] void ThrowFileFailure(const std::string& place, const std::string& name, bool reading,
                                   const std::string& other = {}) {
  const DWORD error = GetLastError();
  Diagnosis diagnosis = Diagnose(error, name, reading, other);
  throw Failure(win32::SystemText(error), place, diagnosis.cause, std::move(diagnosis.subject));
}

// Others may read the file meanwhile, and it may be renamed or replaced while it is open:
// the rewrite gives the rule file a second name and puts the new text in its place.
// `writable`: with write access too where the file gives it, which FlushFileBuffers needs; a
// read-only file, one that another program holds for reading only and one that this user
// may only read are opened for reading alone (wine lets root write to a read-only file, which
// LinkOrCopy copies all the same).
OwnedHandle OpenForReading(const std::string& name, bool writable = false) {
  FailIfInjected("open " + name);
  OwnedHandle handle;
  if (writable) {
    handle = Own(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!handle.is_open()) {
    handle = Own(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!handle.is_open()) ThrowFileFailure("open " + name, name, true);
  // A device such as CON or NUL is no rule file. A directory does not open this way at all.
  if (GetFileType(AsHandle(handle)) != FILE_TYPE_DISK)
    throw Failure("Not a file on a disk", "open " + name, Cause::kNotPlainFile, name);
  return handle;
}

// The rule file's handle, opened again by its name where a removal let go of it.
HANDLE ReadingHandle(const OwnedHandle& handle, const std::string& name) {
  RuleFileReading* reading = ReadingOf(handle);
  if (!handle.is_open() && reading != nullptr) *reading->handle = OpenForReading(name, true);
  return AsHandle(handle);
}

// Copies of a read-only rule file take the attribute once they have their final names:
// under a scratch name a file stays one that any run can remove.
std::vector<std::string> g_read_only_when_renamed;

bool TakesReadOnly(const std::string& name) {
  return std::find(g_read_only_when_renamed.begin(), g_read_only_when_renamed.end(), name) !=
         g_read_only_when_renamed.end();
}

void SetTakesReadOnly(const std::string& name, bool takes) {
  std::erase(g_read_only_when_renamed, name);
  if (takes) g_read_only_when_renamed.push_back(name);
}

// The name goes once the handle that marks it closes and no other handle of the file is
// open. A read-only file gives the attribute up only for the moment that takes: its other
// names keep it.
void RemoveName(const std::string& name, const std::string& place) {
  {
    const OwnedHandle file =
        Own(CreateFileA(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                        kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.is_open()) ThrowFileFailure(place, name, false);
    const HANDLE handle = AsHandle(file);
    LetGoOfReadingsOf(handle);
    FILE_BASIC_INFO former{};
    const bool read_only =
        GetFileInformationByHandleEx(handle, FileBasicInfo, &former, sizeof former) &&
        (former.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    FILE_BASIC_INFO attributes{};  // times of 0 stay as they are
    if (read_only) {
      attributes.FileAttributes = Without(former.FileAttributes, FILE_ATTRIBUTE_READONLY);
      SetFileInformationByHandle(handle, FileBasicInfo, &attributes, sizeof attributes);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool marked =
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    const DWORD error = marked ? ERROR_SUCCESS : GetLastError();
    if (read_only) {
      attributes.FileAttributes = former.FileAttributes;
      SetFileInformationByHandle(handle, FileBasicInfo, &attributes, sizeof attributes);
    }
    if (!marked) {
      SetLastError(error != ERROR_SUCCESS ? error : ERROR_ACCESS_DENIED);
      ThrowFileFailure(place, name, false);
    }
  }
  // Another program that holds the file open keeps the name until it lets go.
  if (AttributesOf(name) != INVALID_FILE_ATTRIBUTES)
    throw Failure(win32::SystemText(ERROR_SHARING_VIOLATION), place, Cause::kInUse, name);
}

// The interpreter as the environment names it, else the DOS default on the current drive.
std::string CommandInterpreter() {
  const DWORD size = GetEnvironmentVariableA("COMSPEC", nullptr, 0);
  if (size == 0) return "\\COMMAND.COM";
  std::string value(size, '\0');
  const DWORD length = GetEnvironmentVariableA("COMSPEC", value.data(), size);
  value.resize(length < size ? length : 0);
  return value.empty() ? "\\COMMAND.COM" : value;
}

// The null device, and a list that makes it the only handle a new process inherits.
class NullDeviceOnly {
 public:
  NullDeviceOnly() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    device_ =
        Own(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inheritable, OPEN_EXISTING, 0, nullptr));
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!device_.is_open() || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    handle_ = AsHandle(device_);
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_,
                                   sizeof handle_, nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  ~NullDeviceOnly() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  NullDeviceOnly(const NullDeviceOnly&) = delete;
  NullDeviceOnly& operator=(const NullDeviceOnly&) = delete;

  // Without the list, nothing at all is handed on.
  bool ready() const { return list_ != nullptr; }
  HANDLE device() const { return handle_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  OwnedHandle device_;
  HANDLE handle_ = nullptr;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

void WriteAll(const OwnedHandle& handle, const char* data, std::size_t size,
              const std::string& name) {
  while (size > 0) {
    CheckTermination();
    FailIfInjected("write " + name);
    DWORD written = 0;
    const DWORD chunk = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
    if (!WriteFile(AsHandle(handle), data, chunk, &written, nullptr))
      ThrowFileFailure("write " + name, name, false);
    data += written;
    size -= written;
  }
}

// The volumes without hard links (FAT, exFAT, most network shares) say so in one of these.
bool MeansNoHardLinks(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SAME_DEVICE || error == ERROR_TOO_MANY_LINKS;
}

// A handle without write access cannot be flushed, nor a file on a volume that offers no
// flush; the text is copied then.
bool MeansNoFlush(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED;
}

}  // namespace

bool OwnedHandle::Close() noexcept {
  if (handle_ == kNone) return true;
  return CloseHandle(AsHandle(std::exchange(handle_, kNone))) != FALSE;
}

// Windows matches names regardless of case itself.
std::string FindFile(std::string_view name) { return std::string(name); }

std::vector<std::string> FindAllSpellings(std::string_view name) {
  const std::string exact(name);
  FailIfInjected("search " + exact);
  if (AttributesOf(exact) != INVALID_FILE_ATTRIBUTES) return {exact};
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  ThrowFileFailure("search " + exact, exact, true);
}

void ProbeFile(std::string_view name) { OpenForReading(FindFile(name)); }

EntryKind KindOf(const std::string& name) {
  FailIfInjected("look up " + name);
  const DWORD attributes = AttributesOf(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::kMissing;
    ThrowFileFailure("look up " + name, name, true);
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kOther;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::kDirectory : EntryKind::kFile;
}

bool LeadsTo(const std::string& link, const std::string& name) {
  FailIfInjected("look up " + link);
  FileIdentity followed;
  FileIdentity named;
  return IsLink(link) && IdentityOfName(link, 0, followed) &&
         IdentityOfName(name, FILE_FLAG_OPEN_REPARSE_POINT, named) && followed == named;
}

// A file that no other process may open while this one holds it, and that the system
// deletes with its last handle, also when the process is killed: nothing is left behind.
// Its handle is not inherited, so no process that this one starts can keep it.
DirectoryLock::DirectoryLock(void (*on_wait)()) {
  const std::string name(kLockFile);
  FailIfInjected("lock directory");
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  for (;;) {
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = Own(handle);
      return;
    }
    const DWORD error = GetLastError();
    // Held: shared with nobody, or on its way out with the last holder's handle. Access
    // is also denied where this user may create nothing, and then there is no file.
    const bool held =
        error == ERROR_SHARING_VIOLATION ||
        (error == ERROR_ACCESS_DENIED && AttributesOf(name) != INVALID_FILE_ATTRIBUTES);
    SetLastError(error);
    if (!held) ThrowFileFailure("lock directory", name, false);
    const auto now = Clock::now();
    if (now > started + LockWait())
      throw Failure("Held by another process", "lock directory", Cause::kLockHeld, CurrentFolder());
    if (on_wait != nullptr && now > started + std::chrono::milliseconds(500))
      std::exchange(on_wait, nullptr)();
    CheckTermination();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

DirectoryLock::~DirectoryLock() = default;

InputFile::InputFile(const std::string& name) : handle_(OpenForReading(name, true)), name_(name) {
  g_readings.push_back({&handle_, IsReadOnly(AsHandle(handle_))});
}

InputFile::~InputFile() {
  std::erase_if(g_readings, [this](const RuleFileReading& r) { return r.handle == &handle_; });
}

std::size_t InputFile::ReadAt(char* buffer, std::size_t size, std::uint64_t offset) const {
  CheckTermination();
  FailIfInjected("read " + name_);
  const HANDLE handle = ReadingHandle(handle_, name_);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  const DWORD wanted = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
  if (!ReadFile(handle, buffer, wanted, &count, &at) && GetLastError() != ERROR_HANDLE_EOF)
    ThrowFileFailure("read " + name_, name_, true);
  return count;
}

// Access rights come from the directory, as for any new file there; the attributes are the
// normal ones, and the read-only attribute of `like` comes once the file has its final name.
NewFile::NewFile(const std::string& name, const InputFile& like) : name_(name) {
  FailIfInjected("create " + name_);
  handle_ = Own(CreateFileA(name_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_.is_open()) ThrowFileFailure("create " + name_, name_, false);
  const RuleFileReading* reading = ReadingOf(like.handle_);
  SetTakesReadOnly(name_, reading != nullptr && reading->read_only);
}

NewFile::~NewFile() = default;

void NewFile::Write(const char* data, std::size_t size) { WriteAll(handle_, data, size, name_); }

void NewFile::Finish() {
  FailIfInjected("sync " + name_);
  if (!FlushFileBuffers(AsHandle(handle_))) ThrowFileFailure("sync " + name_, name_, false);
  FailIfInjectedAfter("sync " + name_);
  FailIfInjected("close " + name_);
  if (!handle_.Close()) ThrowFileFailure("close " + name_, name_, false);
}

// Windows has no sticky folders. What keeps a run from removing or replacing an entry is a
// program that holds it open without sharing its deletion, and the read-only attribute: a
// player's protection, but beside a read-only rule file the attribute that the program
// gives the new file and the backup, which the next run meets again. Who else may remove an
// entry is the folder's access list, which the first change meets.
void CheckRemovable(const std::string& name) {
  FailIfInjected("look up " + name);
  const DWORD attributes = AttributesOf(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const std::string place = "remove " + name;
  if (HeldOpen(name))
    throw Failure(win32::SystemText(ERROR_SHARING_VIOLATION), place, Cause::kInUse, name);
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !RuleFileIsReadOnly())
    throw Failure(win32::SystemText(ERROR_ACCESS_DENIED), place, Cause::kUnchangeable, name);
}

// A player's save or copy is not on the disk yet: a link to it would hold, after a power cut,
// whatever the disk had before. The rule file is flushed through its own handle where it
// opened with write access, else copied, and the copy is flushed. A read-only rule file is
// copied in any case: a second name would share the attribute and could not be removed.
void LinkOrCopy(const InputFile& original, const std::string& name) {
  FailIfInjected("link " + name);
  const RuleFileReading* reading = ReadingOf(original.handle_);
  const bool read_only = reading != nullptr && reading->read_only;
  // A link's second name would be a link too, and the backup-to-be must be a plain file.
  const bool linkable = !read_only && !IsLink(original.name_);
  FailIfInjected("sync " + original.name_);
  const bool durable =
      linkable && FlushFileBuffers(ReadingHandle(original.handle_, original.name_));
  if (linkable && !durable && !MeansNoFlush(GetLastError()))
    ThrowFileFailure("sync " + original.name_, original.name_, false);
  if (durable) {
    if (CreateHardLinkA(name.c_str(), original.name_.c_str(), nullptr)) {
      SetTakesReadOnly(name, false);
      FailIfInjectedAfter("link " + name);
      return;
    }
    if (!MeansNoHardLinks(GetLastError())) ThrowFileFailure("link " + name, name, false);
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

// Windows replaces no read-only file, where wine would: the rewrite has refused every one
// that it may not replace (CheckRemovable), and a rename that fails leaves the attribute as
// it was.
void ReplaceName(const std::string& from, const std::string& to) {
  const std::string place = "rename " + from + " to " + to;
  FailIfInjected(place);
  const DWORD target = AttributesOf(to);
  const bool lifted = Has(target, FILE_ATTRIBUTE_READONLY) &&
                      SetFileAttributesA(to.c_str(), Without(target, FILE_ATTRIBUTE_READONLY));
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if (lifted) SetFileAttributesA(to.c_str(), target);
    SetLastError(error);
    ThrowFileFailure(place, from, false, to);
  }
  if (TakesReadOnly(from)) {
    SetTakesReadOnly(from, false);
    const DWORD moved = AttributesOf(to);
    if (moved != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesA(to.c_str(), (moved & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY);
  }
  FailIfInjectedAfter(place);
}

void RemoveFile(const std::string& name) {
  const std::string place = "remove " + name;
  FailIfInjected(place);
  RemoveName(name, place);
  SetTakesReadOnly(name, false);
  FailIfInjectedAfter(place);
}

// The renames were written through; there is no directory handle to flush. Counted all the
// same, so that a failure at this step is tried too.
void SyncDirectory() {
  FailIfInjected("sync directory");
  FailIfInjectedAfter("sync directory");
}

// The interpreter started as under DOS, waited for, its result not looked at: the rename
// that follows replaces the backup all the same, so an interpreter that cannot be started
// changes nothing. It gets no console and has the null device for its input and output,
// the one handle it inherits: none of its messages reach the screen, and no handle of the
// program's (the lock's above all) lives on in it. DEL would empty a directory of that name
// after a question: the rewrite refuses one before it comes here.
void RemoveThroughInterpreter(const std::string& name) {
  FailIfInjected("start the command interpreter");
  const std::string interpreter = CommandInterpreter();
  std::string command_line = "\"" + interpreter + "\" /C IF EXIST " + name + " DEL " + name;
  const NullDeviceOnly nowhere;
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  DWORD flags = DETACHED_PROCESS;
  if (nowhere.ready()) {
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nowhere.device();
    startup.StartupInfo.hStdOutput = nowhere.device();
    startup.StartupInfo.hStdError = nowhere.device();
    startup.lpAttributeList = nowhere.list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(interpreter.c_str(), command_line.data(), nullptr, nullptr, nowhere.ready(),
                      flags, nullptr, nullptr, &startup.StartupInfo, &process))
    return;
  const OwnedHandle thread = Own(process.hThread);
  const OwnedHandle child = Own(process.hProcess);
  WaitForSingleObject(AsHandle(child), INFINITE);
}

}  // namespace platform
