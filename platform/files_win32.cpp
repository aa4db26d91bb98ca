#include <windows.h>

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
    SetLastError(ERROR_IO_DEVICE);
    ThrowSystemFailure(place + " (injected)");
  }
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Others may read the file meanwhile, and it may be renamed while it is open: the rewrite
// renames the rule file it is still reading from.
HANDLE OpenForReading(const std::string& name) {
  Count("open " + name);
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowSystemFailure("open " + name);
  // A device such as CON or NUL is no rule file. A directory does not open this way at all.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    SetLastError(ERROR_FILE_NOT_FOUND);
    ThrowSystemFailure("open " + name);
  }
  return handle;
}

bool Rename(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the new name exists.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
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

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

// Windows matches names regardless of case itself.
std::string FindFile(std::string_view name) { return std::string(name); }

void ProbeFile(std::string_view name) { CloseHandle(OpenForReading(FindFile(name))); }

InputFile::InputFile(const std::string& name)
    : handle_(FromHandle(OpenForReading(name))), name_(name) {}

InputFile::~InputFile() { CloseHandle(AsHandle(handle_)); }

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  CheckTermination();
  Count("read " + name_);
  DWORD count = 0;
  const DWORD wanted = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
  if (!ReadFile(AsHandle(handle_), buffer, wanted, &count, nullptr))
    ThrowSystemFailure("read " + name_);
  return count;
}

// Access rights come from the directory, as for any new file there; the attributes are the
// normal ones a new rule file gets.
ReplacementFile::ReplacementFile(const InputFile& original)
    : handle_(FromHandle(INVALID_HANDLE_VALUE)) {
  for (int attempt = 0; AsHandle(handle_) == INVALID_HANDLE_VALUE; ++attempt) {
    name_ = original.name_ + "." + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(attempt) + ".new";
    Count("create " + name_);
    handle_ = FromHandle(CreateFileA(name_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (AsHandle(handle_) == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 99)
        ThrowSystemFailure("create " + name_);
    }
  }
}

ReplacementFile::~ReplacementFile() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(handle_));
  if (!kept_) DeleteFileA(name_.c_str());
}

void ReplacementFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    CheckTermination();
    Count("write " + name_);
    DWORD written = 0;
    const DWORD chunk = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
    if (!WriteFile(AsHandle(handle_), data, chunk, &written, nullptr))
      ThrowSystemFailure("write " + name_);
    data += written;
    size -= written;
  }
}

void ReplacementFile::Finish() {
  Count("sync " + name_);
  if (!FlushFileBuffers(AsHandle(handle_))) ThrowSystemFailure("sync " + name_);
  Count("close " + name_);
  // Closed or not, the handle is gone; an open one would keep the file from being removed.
  const HANDLE handle = AsHandle(handle_);
  handle_ = FromHandle(INVALID_HANDLE_VALUE);
  if (!CloseHandle(handle)) ThrowSystemFailure("close " + name_);
}

namespace {

// The interpreter started as under DOS, waited for, its result not looked at.
void RunStaleBackupCommand(const std::string& backup) {
  const std::string interpreter = CommandInterpreter();
  std::string command_line =
      "\"" + interpreter + "\" /C IF EXIST " + backup + " DEL " + backup + " >NUL";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(interpreter.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    ThrowSystemFailure("start " + interpreter);
  const OwnedHandle thread(process.hThread);
  const OwnedHandle child(process.hProcess);
  WaitForSingleObject(child.get(), INFINITE);
}

bool Exists(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// The interpreter deletes the old backup as under DOS, but a second name kept for it first
// lets a rewrite that fails later put it back. Where the volume has no hard links the old
// backup is moved aside instead, and the interpreter finds nothing left to delete. A
// read-only backup gets no second name: DEL leaves it, and the rename that follows fails on
// it. A directory of that name is no backup and stays in the way too; DEL would empty it
// after a question, so the interpreter is not asked to.
StaleBackups::StaleBackups(std::string_view name) {
  const std::string backup(name);
  Count("set aside " + backup);
  const DWORD attributes = GetFileAttributesA(backup.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  const std::string aside = backup + "." + std::to_string(GetCurrentProcessId()) + ".old";
  bool linked = false;
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY)) {
    linked = CreateHardLinkA(aside.c_str(), backup.c_str(), nullptr) != 0;
    if (linked || Rename(backup, aside)) moved_.emplace_back(backup, aside);
  }
  try {
    RunStaleBackupCommand(backup);
  } catch (...) {
    if (linked) {
      DeleteFileA(aside.c_str());
      moved_.clear();
    }
    PutBack();
    throw;
  }
  if (linked && Exists(backup)) {
    // Not deleted after all: it stays in the way, without a second name to undo.
    DeleteFileA(aside.c_str());
    moved_.clear();
  }
}

StaleBackups::~StaleBackups() { PutBack(); }

void StaleBackups::PutBack() noexcept {
  for (const auto& [backup, aside] : moved_) Rename(aside, backup);
  moved_.clear();
}

void StaleBackups::Discard() noexcept {
  for (const auto& [backup, aside] : moved_) DeleteFileA(aside.c_str());
  moved_.clear();
}

void RenameNoReplace(const std::string& from, std::string_view to) {
  const std::string target(to);
  Count("rename " + from + " to " + target);
  if (!Rename(from, target)) ThrowSystemFailure("rename " + from + " to " + target);
}

void UndoRename(const std::string& renamed, const std::string& original) noexcept {
  Rename(renamed, original);
}

// The renames were written through; there is no directory handle to flush. Counted all the
// same, so that a failure after both renames is tried too.
void SyncDirectory() { Count("sync directory"); }

}  // namespace platform
