#pragma once

// Handles and the program under test, for the Windows suites.

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>

namespace windows_process {

// A handle that is closed when it goes.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = nullptr;
};

// A program built beside the test executable.
inline std::filesystem::path BesideThisSuite(const std::string& name) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::string(path, length)).parent_path() / name;
}

// The program under test.
inline std::filesystem::path ProgramPath() { return BesideThisSuite("ruletwister.exe"); }

// A stand-in for the command interpreter that reports what it was handed
// (tests/windows_fake_interpreter.cpp).
inline std::filesystem::path FakeInterpreterPath() {
  return BesideThisSuite("windows_fake_interpreter.exe");
}

// How a program that a test started ended.
struct ProcessEnd {
  bool started = false;
  bool in_time = false;  // ended before the deadline; else it was ended then
  DWORD exit_code = 1;
};

// Starts `program` and waits for its end, `deadline_ms` at most.
inline ProcessEnd RunToEnd(const std::string& program, std::string command_line, DWORD flags,
                           const char* directory, DWORD deadline_ms) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ProcessEnd end;
  end.started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags,
                               nullptr, directory, &startup, &process) != 0;
  if (!end.started) return end;
  const OwnedHandle thread(process.hThread);
  const OwnedHandle child(process.hProcess);
  end.in_time = WaitForSingleObject(child.get(), deadline_ms) == WAIT_OBJECT_0;
  if (!end.in_time) TerminateProcess(child.get(), 1);
  GetExitCodeProcess(child.get(), &end.exit_code);
  return end;
}

}  // namespace windows_process
