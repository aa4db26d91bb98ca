#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/cause_lines.h"
#include "platform/failure.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "rules/rewrite_pass.h"
#include "tests/dialogue_texts.h"
#include "tests/file_names.h"
#include "tests/test_files.h"
#include "tests/windows_process.h"
#include "tests/windows_rewrite.h"

namespace {

using file_names::kBackup;
using file_names::kNewBackup;
using file_names::kNewText;
using file_names::kRuleFile;
using file_names::Lower;
using test_files::WriteBytes;
using windows_rewrite::DirectoryNames;
using windows_rewrite::FolderName;
using windows_rewrite::GameFolder;
using windows_rewrite::IsReadOnly;
using windows_rewrite::kFreeTent;
using windows_rewrite::kRewritten;
using windows_rewrite::kRules;
using windows_rewrite::kStaleBackup;
using windows_rewrite::ReadBytes;
using windows_rewrite::ScopedComspec;
using windows_rewrite::SetReadOnly;
using windows_rewrite::SystemCommandInterpreter;

namespace fs = std::filesystem;

struct ProbeCase {
  const char* name;
  std::string present;  // what stands in the directory
  bool as_directory;
  std::string probed;
  bool opens;
  platform::Cause cause = platform::Cause::kUnknown;  // what a refusal says
};

const ProbeCase kProbeCases[] = {
    {"PlainFile", kRuleFile, false, kRuleFile, true},
    {"OtherLetterCase", Lower(kRuleFile), false, kRuleFile, true},
    {"Missing", "GAME.DAT", false, kRuleFile, false, platform::Cause::kMissing},
    {"DirectoryOfThatName", kRuleFile, true, kRuleFile, false, platform::Cause::kNotPlainFile},
    {"DeviceName", "GAME.DAT", false, "NUL", false, platform::Cause::kNotPlainFile},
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
  try {
    platform::ProbeFile(test.probed);
    EXPECT_TRUE(test.opens);
  } catch (const platform::Failure& failure) {
    EXPECT_FALSE(test.opens) << failure.what();
    EXPECT_EQ(failure.cause(), test.cause) << failure.what();
    EXPECT_EQ(failure.subject(), test.probed);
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
};

// Whether the interpreter deletes the old backup or cannot be started, the rename that
// follows decides.
const StaleBackupCase kStaleBackupCases[] = {
    {"InterpreterDeletesTheOldBackup", Interpreter::System, true},
    {"NoOldBackup", Interpreter::System, false},
    {"MissingInterpreter", Interpreter::Missing, true},
    {"MissingInterpreterWithoutBackup", Interpreter::Missing, false},
    {"UnsetFallsBackToAMissingCommandCom", Interpreter::Unset, true},
};

class StaleBackupTable : public testing::TestWithParam<StaleBackupCase> {};

TEST_P(StaleBackupTable, ReplacedWhateverTheInterpreterDoes) {
  const StaleBackupCase& test = GetParam();
  const GameFolder folder;
  const ScopedComspec comspec(test.interpreter == Interpreter::System
                                  ? std::optional(SystemCommandInterpreter())
                              : test.interpreter == Interpreter::Missing
                                  ? std::optional<std::string>("C:\\NOWHERE\\COMMAND.COM")
                                  : std::nullopt);
  WriteBytes(kRuleFile, kRules);
  if (test.stale_backup) WriteBytes(kBackup, kStaleBackup);
  ASSERT_NO_THROW(rules::RewriteRuleFile(kFreeTent));
  EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
  EXPECT_EQ(ReadBytes(kBackup), kRules);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kBackup, kRuleFile}));
}

INSTANTIATE_TEST_SUITE_P(Rewrite, StaleBackupTable, testing::ValuesIn(kStaleBackupCases),
                         [](const testing::TestParamInfo<StaleBackupCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Rewrite, SecondRunKeepsTheOnceChangedFile) {
  const GameFolder folder;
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
  const GameFolder folder;
  WriteBytes(kRuleFile, kRules);
  fs::create_directory(kBackup);
  WriteBytes(kBackup + "/SAVED.TXT", kStaleBackup);
  EXPECT_THROW(rules::RewriteRuleFile(kFreeTent), platform::Failure);
  EXPECT_EQ(ReadBytes(kRuleFile), kRules);
  EXPECT_EQ(ReadBytes(kBackup + "/SAVED.TXT"), kStaleBackup);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kBackup, kRuleFile}));
}

TEST(Rewrite, EmptyRuleFileFailsWithNothingChanged) {
  const GameFolder folder;
  WriteBytes(kRuleFile, "");
  EXPECT_THROW(rules::RewriteRuleFile(kFreeTent), platform::Failure);
  EXPECT_EQ(ReadBytes(kRuleFile), "");
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kRuleFile}));
}

// The rule file writable, or read-only as files copied from a CD are: a read-only one is
// copied, not linked, and its attribute goes to the new file and the backup.
class RuleFileKind : public testing::TestWithParam<bool> {
 protected:
  bool read_only() const { return GetParam(); }

  void WriteGameFolder() const {
    WriteBytes(kRuleFile, kRules);
    WriteBytes(kBackup, kStaleBackup);
    SetReadOnly(kRuleFile, read_only());
  }

  // The operations of a run that goes through.
  int CountOperations() const {
    const GameFolder folder;
    WriteGameFolder();
    platform::FailFileOperations(0);
    rules::RewriteRuleFile(kFreeTent);
    return platform::FileOperationsCounted();
  }

  void ExpectRewritten() const {
    EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
    EXPECT_EQ(ReadBytes(kBackup), kRules);
    EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kBackup, kRuleFile}));
    EXPECT_EQ(IsReadOnly(kRuleFile), read_only());
    EXPECT_EQ(IsReadOnly(kBackup), read_only());
  }

  // After any failure, one more run leaves the rule file rewritten beside its backup (the
  // rule changes nothing a second time) and the attribute where it was.
  void ExpectNextRunFinishes() const {
    platform::FailFileOperations(0);
    ASSERT_NO_THROW(rules::RewriteRuleFile(kFreeTent));
    EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
    EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kBackup, kRuleFile}));
    EXPECT_EQ(IsReadOnly(kRuleFile), read_only());
  }

  // A run in the current folder, with the seams as set: the failure it reported, if any.
  static std::optional<platform::Failure> Run() {
    try {
      rules::RewriteRuleFile(kFreeTent);
    } catch (const platform::Failure& failure) {
      return failure;
    }
    return std::nullopt;
  }

  void TearDown() override { platform::FailFileOperations(0); }
};

// Every file operation of a run is made to fail in turn: each run either fails with the rule
// file as before and nothing left of the run (the old backup too, unless the failure came
// after the commit point, once the interpreter had deleted it), or succeeds with the right
// files.
TEST_P(RuleFileKind, EveryFailingOperationLeavesTheFilesAsTheyWere) {
  const int operations = CountOperations();
  for (int n = 1; n <= operations + 1; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(operations));
    const GameFolder folder;
    WriteGameFolder();
    platform::FailFileOperations(n);
    if (const std::optional<platform::Failure> failure = Run()) {
      platform::FailFileOperations(0);
      ASSERT_LE(n, operations) << failure->what();
      EXPECT_EQ(ReadBytes(kRuleFile), kRules) << failure->what();
      EXPECT_EQ(IsReadOnly(kRuleFile), read_only());
      const std::optional<std::string> backup = ReadBytes(kBackup);
      EXPECT_TRUE(backup == kStaleBackup || !backup);
      EXPECT_EQ(DirectoryNames(), (backup ? std::set<std::string>{kBackup, kRuleFile}
                                          : std::set<std::string>{kRuleFile}));
      ExpectNextRunFinishes();
      continue;
    }
    ASSERT_GT(n, operations) << "the injected failure went unnoticed";
    ExpectRewritten();
  }
  // lock, open, read, create, write, sync, close, link, interpreter, two renames at least.
  EXPECT_GE(operations, 11);
}

// As a file system that dies right after a call: the call took effect and still reports a
// failure. A rename or a removal is judged by the names, so the run goes on; any other such
// failure leaves the rule file as it was, or says in its note where the former one is.
TEST_P(RuleFileKind, AnOperationThatFailsAfterTakingEffectIsJudgedOrUndone) {
  const int operations = CountOperations();
  int judged = 0;
  for (int n = 1; n <= operations; ++n) {
    std::string place;
    {
      const GameFolder folder;
      WriteGameFolder();
      platform::FailFileOperations(n);
      if (const std::optional<platform::Failure> failure = Run()) place = failure->place();
    }
    SCOPED_TRACE("operation " + std::to_string(n) + ", " + place + ", failed after the call");
    const GameFolder folder;
    WriteGameFolder();
    platform::FailAfterFileOperation(n);
    const bool changes_names = place.starts_with("rename ") || place.starts_with("remove ");
    if (const std::optional<platform::Failure> failure = Run()) {
      platform::FailFileOperations(0);
      EXPECT_FALSE(changes_names) << failure->what();
      const std::optional<std::string> rule_file = ReadBytes(kRuleFile);
      EXPECT_TRUE(rule_file == kRules || rule_file == kRewritten) << failure->note();
      const bool left = fs::exists(kNewText) || fs::exists(kNewBackup);
      if (failure->note().empty()) {
        EXPECT_EQ(rule_file, kRules);
        EXPECT_FALSE(left);
      }
      if (failure->note().ends_with("the next run removes what this one left.")) {
        EXPECT_TRUE(left) << failure->note();
      }
      // Undone before the older backup was touched, the run has nothing to tell of.
      if (ReadBytes(kBackup) == kStaleBackup) {
        EXPECT_EQ(failure->note(), "");
      }
      ExpectNextRunFinishes();
      continue;
    }
    platform::FailFileOperations(0);
    ExpectRewritten();
    judged += changes_names;
  }
  // At least the commit and the backup's own rename went on so.
  EXPECT_GE(judged, 2);
}

INSTANTIATE_TEST_SUITE_P(Rewrite, RuleFileKind, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ReadOnly" : "Writable");
                         });

// A removal that another program's handle holds back is no removal yet: it is reported, and
// the name goes when that program lets go.
TEST(RemoveFile, ANameThatAnotherProgramKeepsIsReportedInUse) {
  const GameFolder folder;
  WriteBytes(kNewBackup, kRules);
  windows_process::OwnedHandle holder(CreateFileA(
      kNewBackup.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());
  try {
    platform::RemoveFile(kNewBackup);
    EXPECT_FALSE(fs::exists(kNewBackup)) << "reported removed, yet it is there";
  } catch (const platform::Failure& failure) {
    EXPECT_EQ(failure.cause(), platform::Cause::kInUse);
    EXPECT_EQ(failure.subject(), kNewBackup);
  }
  holder = windows_process::OwnedHandle();
  EXPECT_EQ(DirectoryNames(), std::set<std::string>{});
}

// The rename over a read-only file lifts the attribute for that moment only: one that fails
// (here because another program holds the target open) leaves it as it was.
TEST(ReplaceName, AFailedRenameLeavesTheReadOnlyAttribute) {
  const GameFolder folder;
  WriteBytes(kNewText, kRewritten);
  WriteBytes(kRuleFile, kRules);
  SetReadOnly(kRuleFile, true);
  windows_process::OwnedHandle holder(CreateFileA(
      kRuleFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());
  EXPECT_THROW(platform::ReplaceName(kNewText, kRuleFile), platform::Failure);
  holder = windows_process::OwnedHandle();
  EXPECT_EQ(ReadBytes(kRuleFile), kRules);
  EXPECT_TRUE(IsReadOnly(kRuleFile));
  EXPECT_EQ(ReadBytes(kNewText), kRewritten);
}

// What an interrupted run may leave, with the rule file as the player left it afterwards: the
// next run cleans up by the names alone and does its own rewrite, or refuses a directory
// under a scratch name with nothing changed and a line that names it. A backup-to-be that is
// a hard link of the rule file, which the run holds open meanwhile, goes at once too.
struct LeftoverCase {
  const char* name;
  const char* new_text;      // nullptr: none
  const char* backup_to_be;  // nullptr: none; "/": a directory; "=": a hard link of the rule file
  bool refused;
  bool read_only = false;  // the rule file, and so a hard link of it
};

const LeftoverCase kLeftoverCases[] = {
    {"PartOfTheNewText", "[TEN", nullptr, false},
    {"NewTextAndBackupToBe", kRewritten.c_str(), kRules.c_str(), false},
    {"NewTextAndPartOfTheBackupToBe", kRewritten.c_str(), "[TE", false},
    {"NewTextAndLinkedBackupToBe", kRewritten.c_str(), "=", false},
    {"NewTextAndLinkedBackupToBeOfAReadOnlyRuleFile", kRewritten.c_str(), "=", false, true},
    {"BackupToBeAlone", nullptr, kRules.c_str(), false},
    {"LinkedBackupToBeAlone", nullptr, "=", false},
    {"ForeignBackupToBeAlone", nullptr, "not the rule file", false},
    {"DirectoryAsTheBackupToBe", kRewritten.c_str(), "/", true},
    {"DirectoryAsTheNewText", "/", nullptr, true},
};

class LeftoverTable : public testing::TestWithParam<LeftoverCase> {};

void Leave(const std::string& name, const char* what) {
  if (what == nullptr) return;
  if (std::string_view(what) == "/") {
    fs::create_directory(name);
    WriteBytes(name + "/SAVED.TXT", kStaleBackup);
  } else if (std::string_view(what) == "=") {
    ASSERT_TRUE(CreateHardLinkA(name.c_str(), kRuleFile.c_str(), nullptr));
  } else {
    WriteBytes(name, what);
  }
}

TEST_P(LeftoverTable, NextRunCleansUpOrNamesWhatIsInTheWay) {
  const LeftoverCase& test = GetParam();
  const GameFolder folder;
  const std::string edited = "[TENT]\r\nCost=100\r\nPower=30\r\n";  // after the crash
  WriteBytes(kRuleFile, edited);
  WriteBytes(kBackup, kStaleBackup);
  SetReadOnly(kRuleFile, test.read_only);
  Leave(kNewText, test.new_text);
  Leave(kNewBackup, test.backup_to_be);
  const std::set<std::string> before = DirectoryNames();
  try {
    rules::RewriteRuleFile(kFreeTent);
    EXPECT_FALSE(test.refused);
  } catch (const platform::Failure& failure) {
    EXPECT_TRUE(test.refused) << failure.what();
    EXPECT_EQ(DirectoryNames(), before);
    EXPECT_EQ(ReadBytes(kRuleFile), edited);
    const std::string& entry = failure.subject();
    EXPECT_TRUE(entry == kNewText || entry == kNewBackup) << entry;
    EXPECT_EQ(app::CauseLine(failure), dialogue::why::NotPlainFile(entry));
    fs::rename(entry, "MOVED");
    rules::RewriteRuleFile(kFreeTent);
  }
  EXPECT_EQ(ReadBytes(kRuleFile), "[TENT]\r\nCost=0\r\nPower=30\r\n");
  EXPECT_EQ(ReadBytes(kBackup), edited);
  std::set<std::string> expected{kBackup, kRuleFile};
  if (test.refused) expected.insert("MOVED");
  EXPECT_EQ(DirectoryNames(), expected);
  EXPECT_EQ(IsReadOnly(kRuleFile), test.read_only);
  EXPECT_EQ(IsReadOnly(kBackup), test.read_only);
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
    // Its one case runs whole, whatever share of the cases this process runs.
    SetEnvironmentVariableA("GTEST_TOTAL_SHARDS", nullptr);
    SetEnvironmentVariableA("GTEST_SHARD_INDEX", nullptr);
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
  const GameFolder folder;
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
  try {
    rules::RewriteRuleFile(kFreeTent);
    ADD_FAILURE() << "the rewrite did not wait for the lock";
  } catch (const platform::Failure& failure) {
    EXPECT_EQ(app::CauseLine(failure), dialogue::why::LockHeld(FolderName()));
  }
  EXPECT_EQ(ReadBytes(kRuleFile), kRules);
  other.Kill();
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"HELD", kRuleFile}));
  rules::RewriteRuleFile(kFreeTent);
  EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
  EXPECT_EQ(ReadBytes(kBackup), kRules);
}

}  // namespace
