#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/failure.h"
#include "platform/files.h"
#include "rules/rewrite_pass.h"
#include "tests/file_names.h"
#include "tests/test_files.h"

namespace {

using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Lower;

namespace fs = std::filesystem;

// Sets COMSPEC for the test's length; no value removes it.
class ScopedComspec {
 public:
  explicit ScopedComspec(const std::optional<std::string>& value) {
    char buffer[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableA("COMSPEC", buffer, sizeof buffer);
    if (length > 0 && length < sizeof buffer) former_ = std::string(buffer, length);
    SetEnvironmentVariableA("COMSPEC", value ? value->c_str() : nullptr);
  }
  ~ScopedComspec() { SetEnvironmentVariableA("COMSPEC", former_ ? former_->c_str() : nullptr); }
  ScopedComspec(const ScopedComspec&) = delete;
  ScopedComspec& operator=(const ScopedComspec&) = delete;

 private:
  std::optional<std::string> former_;
};

std::string SystemCommandInterpreter() {
  char directory[MAX_PATH];
  const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
  return std::string(directory, length) + "\\cmd.exe";
}

using test_files::WriteBytes;

// No value when there is no such file.
std::optional<std::string> ReadBytes(const std::string& name) {
  if (!fs::is_regular_file(name)) return std::nullopt;
  return test_files::ReadBytes(name);
}

std::set<std::string> DirectoryNames() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

const std::string kRules = "[TENT]\r\nCost=100  \r\nPower=10\r\n";
const std::string kRewritten = "[TENT]\r\nCost=0\r\nPower=10\r\n";
const std::string kStaleBackup = "an older backup\r\n";

// The rule the tests rewrite with: the cost line becomes free.
const rules::LineRule kFreeTent = [](const rules::RuleLine& current,
                                     rules::LineWriter&) -> std::string_view {
  return current.key == "COST=100" ? "Cost=0" : current.line;
};

struct ProbeCase {
  const char* name;
  std::string present;  // what stands in the directory
  bool as_directory;
  std::string probed;
  bool opens;
};

const ProbeCase kProbeCases[] = {
    {"PlainFile", kRuleFile, false, kRuleFile, true},
    {"OtherLetterCase", Lower(kRuleFile), false, kRuleFile, true},
    {"Missing", "GAME.DAT", false, kRuleFile, false},
    {"DirectoryOfThatName", kRuleFile, true, kRuleFile, false},
    {"DeviceName", "GAME.DAT", false, "NUL", false},
};

class ProbeTable : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTable, OpensOnlyAPlainFile) {
  const ProbeCase& test = GetParam();
  const test_files::EnteredScratchDirectory directory;
  if (test.as_directory) {
    fs::create_directory(test.present);
  } else {
    WriteBytes(test.present, kRules);
  }
  if (test.opens) {
    EXPECT_NO_THROW(platform::ProbeFile(test.probed));
  } else {
    EXPECT_THROW(platform::ProbeFile(test.probed), platform::Failure);
  }
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeTable, testing::ValuesIn(kProbeCases),
                         [](const testing::TestParamInfo<ProbeCase>& info) {
                           return std::string(info.param.name);
                         });

enum class Interpreter { System, Missing, Unset };

struct StaleBackupCase {
  const char* name;
  Interpreter interpreter;
  bool stale_backup;
  bool read_only_backup;  // the interpreter's DEL leaves it alone
  bool succeeds;
};

const StaleBackupCase kStaleBackupCases[] = {
    {"InterpreterDeletesTheOldBackup", Interpreter::System, true, false, true},
    {"NoOldBackup", Interpreter::System, false, false, true},
    {"UndeletableBackupIsNeverReplaced", Interpreter::System, true, true, false},
    {"MissingInterpreterChangesNothing", Interpreter::Missing, true, false, false},
    {"MissingInterpreterWithoutBackup", Interpreter::Missing, false, false, false},
    {"UnsetFallsBackToMissingCommandCom", Interpreter::Unset, true, false, false},
};

class StaleBackupTable : public testing::TestWithParam<StaleBackupCase> {};

TEST_P(StaleBackupTable, RemovedThroughTheInterpreter) {
  const StaleBackupCase& test = GetParam();
  const test_files::EnteredScratchDirectory directory;
  const ScopedComspec comspec(test.interpreter == Interpreter::System
                                  ? std::optional(SystemCommandInterpreter())
                              : test.interpreter == Interpreter::Missing
                                  ? std::optional<std::string>("C:\\NOWHERE\\COMMAND.COM")
                                  : std::nullopt);
  WriteBytes(kRuleFile, kRules);
  if (test.stale_backup) WriteBytes(kBackup, kStaleBackup);
  if (test.read_only_backup) SetFileAttributesA(kBackup.c_str(), FILE_ATTRIBUTE_READONLY);
  const std::set<std::string> before = DirectoryNames();

  if (test.succeeds) {
    ASSERT_NO_THROW(rules::RewriteRuleFile(kFreeTent));
    EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
    EXPECT_EQ(ReadBytes(kBackup), kRules);
    EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kBackup, kRuleFile}));
  } else {
    EXPECT_THROW(rules::RewriteRuleFile(kFreeTent), platform::Failure);
    EXPECT_EQ(ReadBytes(kRuleFile), kRules);
    EXPECT_EQ(ReadBytes(kBackup), test.stale_backup ? std::optional(kStaleBackup) : std::nullopt);
    EXPECT_EQ(DirectoryNames(), before);
  }
  SetFileAttributesA(kBackup.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that it can be cleaned up
}

INSTANTIATE_TEST_SUITE_P(Rewrite, StaleBackupTable, testing::ValuesIn(kStaleBackupCases),
                         [](const testing::TestParamInfo<StaleBackupCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Rewrite, SecondRunKeepsTheOnceChangedFile) {
  const test_files::EnteredScratchDirectory directory;
  const ScopedComspec comspec(SystemCommandInterpreter());
  WriteBytes(kRuleFile, "Cost=100\r\n");
  rules::RewriteRuleFile(kFreeTent);
  rules::RewriteRuleFile(
      [](const rules::RuleLine& current, rules::LineWriter&) -> std::string_view {
        return current.key == "COST=0" ? "Cost=1" : current.line;
      });
  EXPECT_EQ(ReadBytes(kBackup), "Cost=0\r\n");
  EXPECT_EQ(ReadBytes(kRuleFile), "Cost=1\r\n");
}

// DEL would empty a directory of that name after a question; it must stay as it is.
TEST(Rewrite, DirectoryNamedLikeTheBackupStaysWhole) {
  const test_files::EnteredScratchDirectory directory;
  const ScopedComspec comspec(SystemCommandInterpreter());
  WriteBytes(kRuleFile, kRules);
  fs::create_directory(kBackup);
  WriteBytes(kBackup + "/SAVED.TXT", kStaleBackup);
  EXPECT_THROW(rules::RewriteRuleFile(kFreeTent), platform::Failure);
  EXPECT_EQ(ReadBytes(kRuleFile), kRules);
  EXPECT_EQ(ReadBytes(kBackup + "/SAVED.TXT"), kStaleBackup);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kBackup, kRuleFile}));
}

TEST(Rewrite, EmptyRuleFileFailsWithNothingChanged) {
  const test_files::EnteredScratchDirectory directory;
  const ScopedComspec comspec(SystemCommandInterpreter());
  WriteBytes(kRuleFile, "");
  EXPECT_THROW(rules::RewriteRuleFile(kFreeTent), platform::Failure);
  EXPECT_EQ(ReadBytes(kRuleFile), "");
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kRuleFile}));
}

// Every file operation of a run is made to fail in turn: each run either fails with the rule
// file as before and nothing left of the run (the old backup too, unless the failure came
// after the commit point, once the interpreter had deleted it), or succeeds with the right
// files.
TEST(Rewrite, EveryFailingOperationLeavesTheFilesAsTheyWere) {
  const ScopedComspec comspec(SystemCommandInterpreter());
  int failures = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "the rewrite never got through";
    const test_files::EnteredScratchDirectory directory;
    WriteBytes(kRuleFile, kRules);
    WriteBytes(kBackup, kStaleBackup);
    platform::FailFileOperations(n);
    bool failed = false;
    try {
      rules::RewriteRuleFile(kFreeTent);
    } catch (const platform::Failure&) {
      failed = true;
    }
    platform::FailFileOperations(0);
    if (!failed) {
      EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
      EXPECT_EQ(ReadBytes(kBackup), kRules);
      EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kBackup, kRuleFile}));
      break;
    }
    ++failures;
    EXPECT_EQ(ReadBytes(kRuleFile), kRules) << "operation " << n;
    const std::optional<std::string> backup = ReadBytes(kBackup);
    EXPECT_TRUE(backup == kStaleBackup || !backup) << "operation " << n;
    const std::set<std::string> names =
        backup ? std::set<std::string>{kBackup, kRuleFile} : std::set<std::string>{kRuleFile};
    EXPECT_EQ(DirectoryNames(), names) << "operation " << n;
  }
  // lock, open, read, create, write, sync, close, link, interpreter, two renames at least.
  EXPECT_GE(failures, 10);
}

// What an interrupted run may leave, with the rule file as the player left it afterwards: the
// next run cleans up by the names alone and does its own rewrite, or refuses a directory
// under a scratch name with nothing changed and a note that names it.
struct LeftoverCase {
  const char* name;
  const char* new_text;      // nullptr: none
  const char* backup_to_be;  // nullptr: none; "/": a directory
  bool refused;
};

const LeftoverCase kLeftoverCases[] = {
    {"PartOfTheNewText", "[TEN", nullptr, false},
    {"NewTextAndBackupToBe", kRewritten.c_str(), kRules.c_str(), false},
    {"NewTextAndPartOfTheBackupToBe", kRewritten.c_str(), "[TE", false},
    {"BackupToBeAlone", nullptr, kRules.c_str(), false},
    {"ForeignBackupToBeAlone", nullptr, "not the rule file", false},
    {"DirectoryAsTheBackupToBe", kRewritten.c_str(), "/", true},
    {"DirectoryAsTheNewText", "/", nullptr, true},
};

class LeftoverTable : public testing::TestWithParam<LeftoverCase> {};

void Leave(const std::string_view name, const char* what) {
  if (what == nullptr) return;
  if (std::string_view(what) == "/") {
    fs::create_directory(name);
    WriteBytes(std::string(name) + "/SAVED.TXT", kStaleBackup);
  } else {
    WriteBytes(std::string(name), what);
  }
}

TEST_P(LeftoverTable, NextRunCleansUpOrNamesWhatIsInTheWay) {
  const LeftoverCase& test = GetParam();
  const test_files::EnteredScratchDirectory directory;
  const ScopedComspec comspec(SystemCommandInterpreter());
  const std::string edited = "[TENT]\r\nCost=100\r\nPower=30\r\n";  // after the crash
  WriteBytes(kRuleFile, edited);
  WriteBytes(kBackup, kStaleBackup);
  Leave(rules::kNewTextFile, test.new_text);
  Leave(rules::kNewBackupFile, test.backup_to_be);
  const std::set<std::string> before = DirectoryNames();
  try {
    rules::RewriteRuleFile(kFreeTent);
    EXPECT_FALSE(test.refused);
  } catch (const platform::Failure& failure) {
    EXPECT_TRUE(test.refused) << failure.what();
    EXPECT_EQ(DirectoryNames(), before);
    EXPECT_EQ(ReadBytes(kRuleFile), edited);
    const std::string& note = failure.note();
    const std::string entry = note.substr(0, note.find(' '));
    EXPECT_TRUE(entry == rules::kNewTextFile || entry == rules::kNewBackupFile) << note;
    EXPECT_LT(note.size(), 80u);
    fs::rename(entry, "MOVED");
    rules::RewriteRuleFile(kFreeTent);
  }
  EXPECT_EQ(ReadBytes(kRuleFile), "[TENT]\r\nCost=0\r\nPower=30\r\n");
  EXPECT_EQ(ReadBytes(kBackup), edited);
  std::set<std::string> expected{kBackup, kRuleFile};
  if (test.refused) expected.insert("MOVED");
  EXPECT_EQ(DirectoryNames(), expected);
}

INSTANTIATE_TEST_SUITE_P(Recovery, LeftoverTable, testing::ValuesIn(kLeftoverCases),
                         [](const testing::TestParamInfo<LeftoverCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

constexpr const char* kLockHolderVariable = "RULETWISTER_TEST_LOCK_HOLDER";

bool Appears(const std::string& name, int seconds) {
  for (int waited = 0; waited < seconds * 100; ++waited) {
    if (fs::exists(name)) return true;
    Sleep(10);
  }
  return false;
}

// Not a test of its own: the second instance that the tests below start, as this program
// with the variable set. It holds the lock, says so, and when told writes a rule file of its
// own and ends, which lets go of the lock.
TEST(LockHolder, HoldsTheDirectoryLockUntilTold) {
  if (GetEnvironmentVariableA(kLockHolderVariable, nullptr, 0) == 0)
    GTEST_SKIP() << "runs only as the second instance of the lock tests";
  const platform::DirectoryLock lock;
  WriteBytes("HELD", "");
  if (!Appears("RELEASE", 60)) return;
  WriteBytes(kRuleFile, "[TENT]\r\nCost=100\r\nPower=20\r\n");
}

// The second instance, started in the current directory.
class SecondInstance {
 public:
  SecondInstance() {
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string command_line =
        std::string("\"") + program + "\" --gtest_filter=LockHolder.HoldsTheDirectoryLockUntilTold";
    SetEnvironmentVariableA(kLockHolderVariable, "1");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessA(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process_) != 0;
    SetEnvironmentVariableA(kLockHolderVariable, nullptr);
  }
  ~SecondInstance() {
    if (!started_) return;
    TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  SecondInstance(const SecondInstance&) = delete;
  SecondInstance& operator=(const SecondInstance&) = delete;
  // Its sign stays: the instance may still have it open.
  bool HoldsTheLock() const { return started_ && Appears("HELD", 30); }
  void Kill() {
    TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, INFINITE);
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

// A game directory with the interpreter set, entered for the test.
struct LockTestDirectory {
  LockTestDirectory() { WriteBytes(kRuleFile, kRules); }
  const test_files::EnteredScratchDirectory directory;
  const ScopedComspec comspec{SystemCommandInterpreter()};
};

// The rewrite waits for the other instance and then reads what that one left: run at the
// same time, the two give what they give one after the other.
TEST(Lock, RewriteWaitsForASecondInstance) {
  const LockTestDirectory directory;
  SecondInstance other;
  ASSERT_TRUE(other.HoldsTheLock());
  // Told only once this instance is surely waiting: without the lock it would have read
  // the first text long before.
  std::thread release([] {
    Sleep(2000);
    WriteBytes("RELEASE", "");
  });
  rules::RewriteRuleFile(kFreeTent);
  release.join();
  EXPECT_EQ(ReadBytes(kBackup), "[TENT]\r\nCost=100\r\nPower=20\r\n");
  EXPECT_EQ(ReadBytes(kRuleFile), "[TENT]\r\nCost=0\r\nPower=20\r\n");
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"HELD", "RELEASE", kBackup, kRuleFile}));
}

// A holder that never lets go makes the rewrite fail after a few seconds with nothing
// changed; killed, it leaves nothing behind that a later run trips over.
TEST(Lock, KilledHolderLeavesNothingBehind) {
  const LockTestDirectory directory;
  SecondInstance other;
  ASSERT_TRUE(other.HoldsTheLock());
  EXPECT_THROW(rules::RewriteRuleFile(kFreeTent), platform::Failure);
  EXPECT_EQ(ReadBytes(kRuleFile), kRules);
  other.Kill();
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"HELD", kRuleFile}));
  rules::RewriteRuleFile(kFreeTent);
  EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
  EXPECT_EQ(ReadBytes(kBackup), kRules);
}

}  // namespace
