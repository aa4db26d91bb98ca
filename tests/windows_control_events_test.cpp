// The console control events, delivered as Windows delivers them: kernel32's CtrlRoutine,
// started on a new thread of the program, runs the program's handlers for the event (wine
// itself generates only Ctrl+C). Each event comes at a prompt, during the rewrite of a large
// rule file, just after the rewrite's commit point, and while another process holds the
// directory lock. The program's main thread stands still from the moment it is seen there
// until the handler has taken the event, so that the event comes exactly there.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/dialogue_texts.h"
#include "tests/file_names.h"
#include "tests/test_files.h"
#include "tests/windows_console.h"
#include "tests/windows_process.h"

namespace {

using file_names::kBackup;
using file_names::kLock;
using file_names::kNewBackup;
using file_names::kNewText;
using file_names::kRuleFile;
using file_names::Sorted;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_files::ReadBytes;
using test_files::WriteBytes;
using windows_console::Attributes;
using windows_console::Cursor;
using windows_console::Input;
using windows_console::InputMode;
using windows_console::KeyRecord;
using windows_console::ReadRow;
using windows_process::OwnedHandle;

using Clock = std::chrono::steady_clock;
// Long enough for a loaded machine and a rewrite of the large rule file; a passing test
// never waits for it.
constexpr auto kDeadline = 60s;
constexpr DWORD kDeadlineMs = std::chrono::milliseconds(kDeadline).count();

struct ControlEvent {
  const char* name;
  DWORD code;
  bool ends_the_run;  // else it changes nothing
};

constexpr ControlEvent kEvents[] = {
    {"CtrlC", CTRL_C_EVENT, false},          {"CtrlBreak", CTRL_BREAK_EVENT, false},
    {"Close", CTRL_CLOSE_EVENT, true},       {"Logoff", CTRL_LOGOFF_EVENT, true},
    {"Shutdown", CTRL_SHUTDOWN_EVENT, true},
};

enum class Moment {
  kAtThePrompt,          // the side prompt, with keys from the console
  kAtThePromptOfAPipe,   // the side prompt, with keys from a pipe that is open and empty
  kDuringTheRewrite,     // part of the new text written
  kAfterTheCommitPoint,  // the new text in the rule file's place, the backup not yet
  kWaitingForTheLock,    // another process holds the directory lock
};

struct MomentCase {
  const char* name;
  Moment moment;
};

constexpr MomentCase kMoments[] = {
    {"AtThePrompt", Moment::kAtThePrompt},
    {"AtThePromptOfAPipe", Moment::kAtThePromptOfAPipe},
    {"DuringTheRewrite", Moment::kDuringTheRewrite},
    {"AfterTheCommitPoint", Moment::kAfterTheCommitPoint},
    {"WaitingForTheLock", Moment::kWaitingForTheLock},
};

void PrintTo(const ControlEvent& event, std::ostream* out) { *out << event.name; }
void PrintTo(const MomentCase& moment, std::ostream* out) { *out << moment.name; }

const std::string kRules =
    "[HOSP]\r\nCost=500\r\nTechLevel=99\r\nOwner=nobody\r\n[BIO]\r\nCost=9\r\n";
const std::string kRewritten =
    "[HOSP]\r\nCost=0\r\nTechLevel=1\r\nOwner=allies\r\n[BIO]\r\nCost=0\r\n";

// Enough lines that F3 leaves alone for the rewrite to be seen under way.
std::string Filler() {
  const std::string line = "Filler=" + std::string(57, 'x') + "\r\n";
  std::string filler = "[FILLER]\r\n";
  filler.reserve(filler.size() + (64u << 20));
  while (filler.size() < (64u << 20)) filler += line;
  return filler;
}

// Allied, then F3, as typed into the console.
std::vector<INPUT_RECORD> AlliedThenF3() {
  return {KeyRecord(true, 1, 'A', 0x1E, 'a'), KeyRecord(true, 1, VK_F3, 0x3D, 0)};
}

void Type(const std::vector<INPUT_RECORD>& keys) {
  DWORD queued = 0;
  ASSERT_TRUE(WriteConsoleInputA(Input(), keys.data(), static_cast<DWORD>(keys.size()), &queued));
}

// The program in `directory` on this console; standard input from `input` when given. One
// that a failed test leaves running is ended.
struct Program {
  OwnedHandle process;
  OwnedHandle main_thread;
  Program(OwnedHandle started, OwnedHandle main)
      : process(std::move(started)), main_thread(std::move(main)) {}
  ~Program() {
    if (process.valid()) TerminateProcess(process.get(), 1);
  }
};

Program Start(const fs::path& directory, HANDLE input) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  OwnedHandle output;
  if (input != nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    output = OwnedHandle(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
  }
  const std::string program = windows_process::ProgramPath().string();
  std::string command_line = "\"" + program + "\"";
  const std::string working_directory = directory.string();
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, input != nullptr, 0,
                      nullptr, working_directory.c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
    return {OwnedHandle(), OwnedHandle()};
  }
  return {OwnedHandle(process.hProcess), OwnedHandle(process.hThread)};
}

bool Ended(const Program& program, DWORD milliseconds = 0) {
  return WaitForSingleObject(program.process.get(), milliseconds) == WAIT_OBJECT_0;
}

// The screen's rows end at their last character, so `text` is looked for without blanks
// at its end.
bool ScreenShows(std::string_view text) {
  text = text.substr(0, text.find_last_not_of(' ') + 1);
  for (SHORT row = 0; row < 25; ++row)
    if (ReadRow(row, 80).text.find(text) != std::string::npos) return true;
  return false;
}

bool WaitForScreen(const Program& program, std::string_view text) {
  for (const auto deadline = Clock::now() + kDeadline; Clock::now() < deadline;) {
    if (ScreenShows(text)) return true;
    if (Ended(program, 10)) return ScreenShows(text);
  }
  return false;
}

// Where a thread stands, once it stands: SuspendThread only asks for the stop, and reading
// the thread's registers waits for it.
bool StopAndRead(HANDLE thread, CONTEXT& context) {
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  context = {};
  context.ContextFlags = CONTEXT_CONTROL;
  return GetThreadContext(thread, &context) != FALSE;
}

// Whether a thread stands in the system call `call`, by the place it returns to: system
// DLLs are mapped at the same address in every process, so this process's ntdll tells.
bool InSystemCall(const CONTEXT& context, const char* call) {
  const auto start = reinterpret_cast<DWORD64>(GetProcAddress(GetModuleHandleA("ntdll.dll"), call));
  return context.Rip >= start && context.Rip < start + 32;  // the stub of one call
}

// Whether a thread waits as the program's own code waits: for objects or for time to pass.
// (wine's wait functions all end in NtWaitForMultipleObjects; its own waits inside other
// calls, such as a write to the console, in NtWaitForSingleObject.)
bool WaitsOfItsOwn(const CONTEXT& context) {
  return InSystemCall(context, "NtWaitForMultipleObjects") ||
         InSystemCall(context, "NtDelayExecution");
}

// Stops the program's main thread at the first moment that `reached` is true of it and of
// the files, which are looked at only while the thread stands. `reached` must hold only
// where the thread is in a system call that the program makes itself: there it holds no
// lock that the handler's new thread might need to start. False, with the thread running,
// when the program ended or the deadline passed first.
bool StopWhen(const Program& program, const std::function<bool(const CONTEXT&)>& reached) {
  for (const auto deadline = Clock::now() + kDeadline; Clock::now() < deadline;) {
    CONTEXT context;
    const bool stopped = StopAndRead(program.main_thread.get(), context);
    if (stopped && reached(context)) return true;
    ResumeThread(program.main_thread.get());
    if (Ended(program, 1)) return false;
  }
  return false;
}

std::uint64_t SizeOf(const fs::path& file) {
  std::error_code missing;
  const std::uintmax_t size = fs::file_size(file, missing);
  return missing ? 0 : size;
}

// Starts kernel32's CtrlRoutine for `event` on a new thread of the program, as Windows does,
// and waits until the program's handler has taken it: returned, for an event that changes
// nothing; asleep, holding the system's forced end back, for one that ends the run (or the
// program has ended already).
bool Deliver(const Program& program, const ControlEvent& event) {
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine")));
  const OwnedHandle handler(CreateRemoteThread(program.process.get(), nullptr, 0, routine,
                                               reinterpret_cast<void*>(ULONG_PTR{event.code}), 0,
                                               nullptr));
  if (!handler.valid()) {
    ADD_FAILURE() << "cannot start CtrlRoutine: error " << GetLastError();
    return false;
  }
  if (!event.ends_the_run) return WaitForSingleObject(handler.get(), kDeadlineMs) == WAIT_OBJECT_0;
  for (const auto deadline = Clock::now() + kDeadline; Clock::now() < deadline;) {
    if (Ended(program)) return true;
    CONTEXT context;
    const bool stopped = StopAndRead(handler.get(), context);
    ResumeThread(handler.get());
    if (stopped && InSystemCall(context, "NtDelayExecution")) return true;
    if (Ended(program, 1)) return true;
  }
  return false;
}

std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ControlEventTest : public windows_console::ProgramRunTest,
                         public testing::WithParamInterface<std::tuple<MomentCase, ControlEvent>> {
};

// Close, logoff and shutdown end the run: at once at a prompt, by undoing the rewrite before
// its commit point, and after it by finishing the run and saying so first. Ctrl+C and
// Ctrl+Break change nothing. Whatever happens, the console is left as it was found.
TEST_P(ControlEventTest, EndsTheRunOrChangesNothing) {
  const auto& [moment_case, event] = GetParam();
  const Moment moment = moment_case.moment;
  const test_files::ScratchDirectory scratch("ruletwister-control");
  const fs::path& directory = scratch.path();
  const std::string filler = moment == Moment::kDuringTheRewrite ? Filler() : "";
  const std::string old_text = kRules + filler;
  const std::string new_text = kRewritten + filler;
  WriteBytes(directory / kRuleFile, old_text);
  WriteBytes(directory / "GAME.DAT", "game");
  // Another run's lock, as the program takes it: shared with nobody, gone with its handle.
  OwnedHandle lock;
  if (moment == Moment::kWaitingForTheLock) {
    lock = OwnedHandle(CreateFileA((directory / kLock).string().c_str(),
                                   GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                   FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(lock.valid()) << "cannot hold the lock: error " << GetLastError();
  }
  OwnedHandle keys_read, keys_written;
  if (moment == Moment::kAtThePromptOfAPipe) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    ASSERT_TRUE(CreatePipe(&reading, &writing, &inherit, 0));
    keys_read = OwnedHandle(reading);
    keys_written = OwnedHandle(writing);
    // The program must not hold a writing end itself, or the input would never end.
    SetHandleInformation(writing, HANDLE_FLAG_INHERIT, 0);
  }
  if (moment != Moment::kAtThePrompt && moment != Moment::kAtThePromptOfAPipe) Type(AlliedThenF3());

  const Program program = Start(directory, keys_read.get());
  ASSERT_TRUE(program.process.valid());
  keys_read = OwnedHandle();
  bool stopped = false;
  switch (moment) {
    case Moment::kAtThePrompt:
    case Moment::kAtThePromptOfAPipe:
      ASSERT_TRUE(WaitForScreen(program, dialogue::kSidePrompt)) << "no side prompt";
      break;
    case Moment::kDuringTheRewrite:
      stopped = StopWhen(program, [&](const CONTEXT& context) {
        const std::uint64_t written = SizeOf(directory / kNewText);
        return (InSystemCall(context, "NtReadFile") || InSystemCall(context, "NtWriteFile")) &&
               written > 0 && written < new_text.size();
      });
      ASSERT_TRUE(stopped) << "the rewrite was never seen under way";
      break;
    case Moment::kAfterTheCommitPoint:
      // The older backup is being deleted by the command interpreter, which the run waits for.
      stopped = StopWhen(program, [&](const CONTEXT& context) {
        std::error_code unknown;
        return WaitsOfItsOwn(context) && !fs::exists(directory / kNewText, unknown) &&
               fs::exists(directory / kNewBackup, unknown);
      });
      ASSERT_TRUE(stopped) << "the run was never seen between the commit point and the backup";
      break;
    case Moment::kWaitingForTheLock:
      // Between the echo of the menu's key and its first file the run pauses only to wait
      // for the lock, between two tries to take it.
      stopped = StopWhen(program, [](const CONTEXT& context) {
        return WaitsOfItsOwn(context) && ScreenShows("Select: F3");
      });
      ASSERT_TRUE(stopped) << "the run was never seen waiting for the lock";
      break;
  }
  EXPECT_TRUE(Deliver(program, event)) << "the handler never took the event";
  if (stopped) ResumeThread(program.main_thread.get());
  if (!event.ends_the_run) {
    if (moment == Moment::kAtThePrompt) Type(AlliedThenF3());
    if (moment == Moment::kAtThePromptOfAPipe) {
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(keys_written.get(), "a", 1, &written, nullptr));
    }
    keys_written = OwnedHandle();
    lock = OwnedHandle();
  }

  const bool ended = Ended(program, kDeadlineMs);
  if (!ended) TerminateProcess(program.process.get(), 1);
  ASSERT_TRUE(ended) << "the program did not end";
  DWORD exit_code = 0;
  GetExitCodeProcess(program.process.get(), &exit_code);
  lock = OwnedHandle();

  const bool rewritten = moment == Moment::kAfterTheCommitPoint ||
                         (!event.ends_the_run && moment != Moment::kAtThePromptOfAPipe);
  EXPECT_EQ(exit_code, event.ends_the_run ? STATUS_CONTROL_C_EXIT : 0u);
  EXPECT_EQ(ScreenShows("Manipulations done successfully!"), rewritten);
  EXPECT_EQ(Attributes(), 0x07);
  EXPECT_EQ(Cursor().bVisible, TRUE);
  EXPECT_EQ(Cursor().dwSize, 25u);
  EXPECT_EQ(InputMode(), former_mode_);
  EXPECT_EQ(Names(directory),
            rewritten ? Sorted({"GAME.DAT", kBackup, kRuleFile}) : Sorted({"GAME.DAT", kRuleFile}));
  EXPECT_TRUE(ReadBytes(directory / kRuleFile) == (rewritten ? new_text : old_text));
  if (rewritten) {
    EXPECT_TRUE(ReadBytes(directory / kBackup) == old_text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Program, ControlEventTest,
    testing::Combine(testing::ValuesIn(kMoments), testing::ValuesIn(kEvents)),
    [](const testing::TestParamInfo<std::tuple<MomentCase, ControlEvent>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
