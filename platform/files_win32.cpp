#include <windows.h>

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
    SetLastError(ERROR_IO_DEVICE);
    ThrowSystemFailure(place + " (injected)");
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

// Others may read the file meanwhile, and it may be renamed or replaced while it is open:
// the rewrite gives the rule file a second name and puts the new text in its place.
OwnedHandle OpenForReading(const std::string& name) {
  FailIfInjected("open " + name);
  OwnedHandle handle =
      Own(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.is_open()) ThrowSystemFailure("open " + name);
  // A device such as CON or NUL is no rule file. A directory does not open this way at all.
  if (GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    ThrowSystemFailure("open " + name);
  }
  return handle;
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

// `flags` FILE_FLAG_OPEN_REPARSE_POINT: the name itself, not what a link points to.
bool IdentityOfName(const std::string& name, DWORD flags, FileIdentity& identity) {
  const OwnedHandle handle =
      Own(CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
  return handle.is_open() && IdentityOf(AsHandle(handle), identity);
}

bool IsLink(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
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

void WriteAll(const OwnedHandle& handle, const char* data, std::size_t size,
              const std::string& name) {
  while (size > 0) {
    CheckTermination();
    FailIfInjected("write " + name);
    DWORD written = 0;
    const DWORD chunk = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
    if (!WriteFile(AsHandle(handle), data, chunk, &written, nullptr))
      ThrowSystemFailure("write " + name);
    data += written;
    size -= written;
  }
}

// The volumes without hard links (FAT, exFAT, most network shares) say so in one of these.
bool MeansNoHardLinks(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SAME_DEVICE || error == ERROR_TOO_MANY_LINKS;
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
  if (GetFileAttributesA(exact.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  return {exact};
}

void ProbeFile(std::string_view name) { OpenForReading(FindFile(name)); }

EntryKind KindOf(const std::string& name) {
  FailIfInjected("look up " + name);
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::kMissing;
    ThrowSystemFailure("look up " + name);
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
DirectoryLock::DirectoryLock(void (*on_wait)()) {
  const std::string name(kLockFile);
  const char* const kLockName = name.c_str();
  FailIfInjected("lock directory");
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  for (;;) {
    const HANDLE handle = CreateFileA(
        kLockName, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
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
        (error == ERROR_ACCESS_DENIED && GetFileAttributesA(kLockName) != INVALID_FILE_ATTRIBUTES);
    SetLastError(error);
    if (!held) ThrowSystemFailure("lock directory");
    const auto now = Clock::now();
    if (now > started + LockWait()) {
      Failure failure("Held by another process", "lock directory", Cause::kLockHeld, ".");
      throw failure;
    }
    if (on_wait != nullptr && now > started + std::chrono::milliseconds(500))
      std::exchange(on_wait, nullptr)();
    CheckTermination();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

DirectoryLock::~DirectoryLock() = default;

InputFile::InputFile(const std::string& name) : handle_(OpenForReading(name)), name_(name) {}

InputFile::~InputFile() = default;

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  CheckTermination();
  FailIfInjected("read " + name_);
  DWORD count = 0;
  const DWORD wanted = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
  if (!ReadFile(AsHandle(handle_), buffer, wanted, &count, nullptr))
    ThrowSystemFailure("read " + name_);
  return count;
}

// Access rights come from the directory, as for any new file there; the attributes are the
// normal ones a new rule file gets.
NewFile::NewFile(const std::string& name, const InputFile&) : name_(name) {
  FailIfInjected("create " + name_);
  handle_ = Own(CreateFileA(name_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_.is_open()) ThrowSystemFailure("create " + name_);
}

NewFile::~NewFile() = default;

void NewFile::Write(const char* data, std::size_t size) { WriteAll(handle_, data, size, name_); }

void NewFile::Finish() {
  FailIfInjected("sync " + name_);
  if (!FlushFileBuffers(AsHandle(handle_))) ThrowSystemFailure("sync " + name_);
  FailIfInjected("close " + name_);
  if (!handle_.Close()) ThrowSystemFailure("close " + name_);
}

// Windows has no sticky folders: who may remove an entry is the folder's access list, which
// the first change the run makes meets as it would meet this check.
void CheckRemovable(const std::string& name) { FailIfInjected("look up " + name); }

void LinkOrCopy(const InputFile& original, const std::string& name) {
  FailIfInjected("link " + name);
  // A link's second name would be a link too, and the backup-to-be must be a plain file.
  if (!IsLink(original.name_)) {
    if (CreateHardLinkA(name.c_str(), original.name_.c_str(), nullptr)) return;
    if (!MeansNoHardLinks(GetLastError())) ThrowSystemFailure("link " + name);
  }
  NewFile copy(name, original);
  char buffer[1 << 16];
  for (ULONGLONG offset = 0;;) {
    CheckTermination();
    FailIfInjected("read " + original.name_);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!ReadFile(AsHandle(original.handle_), buffer, sizeof buffer, &count, &at) &&
        GetLastError() != ERROR_HANDLE_EOF)
      ThrowSystemFailure("read " + original.name_);
    if (count == 0) break;
    copy.Write(buffer, count);
    offset += count;
  }
  copy.Finish();
}

void ReplaceName(const std::string& from, const std::string& to) {
  FailIfInjected("rename " + from + " to " + to);
  // Windows refuses to replace a read-only file; wine would replace it all the same.
  const DWORD attributes = GetFileAttributesA(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    ThrowSystemFailure("rename " + from + " to " + to);
  }
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ThrowSystemFailure("rename " + from + " to " + to);
}

void RemoveFile(const std::string& name) {
  FailIfInjected("remove " + name);
  if (!DeleteFileA(name.c_str())) ThrowSystemFailure("remove " + name);
}

// The renames were written through; there is no directory handle to flush. Counted all the
// same, so that a failure at this step is tried too.
void SyncDirectory() { FailIfInjected("sync directory"); }

// The interpreter started as under DOS, waited for, its result not looked at. DEL would empty
// a directory of that name after a question: the rewrite refuses one before it comes here.
void RemoveThroughInterpreter(const std::string& name) {
  FailIfInjected("start the command interpreter");
  const std::string interpreter = CommandInterpreter();
  std::string command_line =
      "\"" + interpreter + "\" /C IF EXIST " + name + " DEL " + name + " >NUL";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(interpreter.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    ThrowSystemFailure("start " + interpreter);
  const OwnedHandle thread = Own(process.hThread);
  const OwnedHandle child = Own(process.hProcess);
  WaitForSingleObject(AsHandle(child), INFINITE);
}

}  // namespace platform
