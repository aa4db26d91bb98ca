// Whole runs whose rewrite meets two failures in a row, made by strace: the report must say
// where the rule file as it was stands, and the next run must put the directory in order.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/file_names.h"
#include "tests/pty_harness.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using file_names::kBackup;
using file_names::kNewBackup;
using file_names::kRuleFile;
using file_names::Sorted;

using fixture::DosText;
using fixture::GameDirectory;
using fixture::Transcript;

const std::string kRules = DosText({"[BIO]", "Cost=1500", "TechLevel=-1", "Owner=soviet"});
const std::string kRewritten = DosText({"[BIO]", "Cost=0", "TechLevel=1", "Owner=allies"});

// The program under strace with `injections` (its -e inject= settings) in force.
pty::Launch UnderStrace(const GameDirectory& game, const std::vector<std::string>& injections) {
  std::vector<std::string> options = {"-o", "/dev/null"};
  for (const std::string& injection : injections) {
    options.push_back("-e");
    options.push_back("inject=" + injection);
  }
  return fixture::UnderStrace(fixture::LaunchIn(game), options);
}

// One more run, without faults: it must leave just the files of a clean F3 run after the
// one that left `backup` as the rule file.
void ExpectCleanRunAfter(const GameDirectory& game, const std::string& backup) {
  pty::Session next(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(next));
  next.Type(fixture::kF3);
  EXPECT_TRUE(next.WaitForText("Manipulations done successfully!")) << Transcript(next);
  fixture::ExpectCleanEnd(next, next.WaitForExit());
  EXPECT_EQ(game.Names(), Sorted({"GAME.DAT", kBackup, kRuleFile}));
  EXPECT_EQ(game.Read(kRuleFile), kRewritten);
  EXPECT_EQ(game.Read(kBackup), backup);
}

struct DoubleFault {
  const char* name;
  std::vector<std::string> injections;  // strace's -e inject= settings
  const char* note;                     // the report's second line
  std::string former_rule_file;         // where the report says the old text is
  bool committed;                       // whether the next run finishes the rewrite
};

void PrintTo(const DoubleFault& fault, std::ostream* out) { *out << fault.name; }

const DoubleFault kDoubleFaults[] = {
    // The new text cannot be made durable, and then not removed either.
    {"SyncThenRemoveFail",
     {"fsync:error=EIO:when=1", "unlink,unlinkat:error=EIO"},
     "RULES.INI is as it was; the next run removes what this one left.",
     kRuleFile,
     false},
    // Past the commit point the backup cannot take its name, and the rule file cannot be
    // put back either.
    {"BackupRenameThenUndoFail",
     {"rename,renameat,renameat2:error=EIO:when=2+"},
     "RULES.INI as it was is now RULES.BAK.ruletwister-new; the next run renames it.",
     kNewBackup,
     true},
};

class DoubleFaultTest : public testing::TestWithParam<DoubleFault> {};

TEST_P(DoubleFaultTest, IsReportedTruthfullyAndRepairedByTheNextRun) {
  const DoubleFault& fault = GetParam();
  ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is not installed";
  GameDirectory game;
  game.MakeGame(kRules);
  {
    pty::Session session(UnderStrace(game, fault.injections));
    ASSERT_TRUE(fixture::ReachMenu(session));
    session.Type(fixture::kF3);
    EXPECT_TRUE(session.WaitForText("Fatal error!")) << Transcript(session);
    EXPECT_TRUE(session.WaitForText(fault.note)) << Transcript(session);
    fixture::ExpectCleanEnd(session, session.WaitForExit());
  }
  EXPECT_EQ(game.Read(fault.former_rule_file), kRules);
  // Finished, the interrupted rewrite leaves its new text to be the next one's backup.
  ExpectCleanRunAfter(game, fault.committed ? kRewritten : kRules);
}

INSTANTIATE_TEST_SUITE_P(Rewrite, DoubleFaultTest, testing::ValuesIn(kDoubleFaults),
                         [](const testing::TestParamInfo<DoubleFault>& info) {
                           return std::string(info.param.name);
                         });

class KilledAtSystemCall : public testing::TestWithParam<const char*> {};

// The program killed on entering the Nth call of one kind, for every N until a run gets
// through: the rule file is whole at every one, and one more run leaves the files of a
// clean one.
TEST_P(KilledAtSystemCall, LeavesTheRuleFileWholeAndTheNextRunClean) {
  ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is not installed";
  const std::string call = GetParam();
  for (int when = 1;; ++when) {
    ASSERT_LT(when, 200) << "no run got through";
    SCOPED_TRACE("killed at " + call + " number " + std::to_string(when));
    GameDirectory game;
    game.MakeGame(kRules);
    bool got_through = false;
    {
      pty::Session session(UnderStrace(game, {call + ":signal=KILL:when=" + std::to_string(when)}));
      if (fixture::ReachMenu(session)) session.Type(fixture::kF3);
      const pty::ExitResult result = session.WaitForExit();
      got_through = result.ExitedNormally();
      if (got_through) {
        EXPECT_TRUE(session.WaitForText("Manipulations done successfully!")) << Transcript(session);
      } else {
        ASSERT_EQ(result.Signal(), SIGKILL) << "wait status " << result.status;
      }
    }
    if (got_through) break;
    const std::string left = game.Read(kRuleFile);
    ASSERT_TRUE(left == kRules || left == kRewritten) << "RULES.INI of " << left.size() << " bytes";

    ExpectCleanRunAfter(game, left);
  }
}

INSTANTIATE_TEST_SUITE_P(Rewrite, KilledAtSystemCall,
                         testing::Values("openat", "read", "write", "fsync", "close", "flock",
                                         "fchown", "fchmod", "linkat", "rename", "newfstatat",
                                         "getdents64"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace

namespace {

struct TermCase {
  const char* name;
  const char* injection;  // where strace sends the program SIGTERM
  bool rewritten;         // the commit point was passed by then
};

void PrintTo(const TermCase& term, std::ostream* out) { *out << term.name; }

class TerminatedRewrite : public testing::TestWithParam<TermCase> {};

// Before the commit point the request undoes the rewrite; after it the run finishes and
// says so. Either way the program then ends by the signal, the terminal restored.
TEST_P(TerminatedRewrite, EndsBySignalAfterUndoingOrFinishing) {
  const TermCase& term = GetParam();
  ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is not installed";
  GameDirectory game;
  game.MakeGame(kRules);
  pty::Session session(UnderStrace(game, {term.injection}));
  ASSERT_TRUE(fixture::ReachMenu(session));
  session.Type(fixture::kF3);
  const pty::ExitResult result = session.WaitForExit();
  EXPECT_EQ(result.Signal(), SIGTERM) << "wait status " << result.status;
  EXPECT_TRUE(session.CursorVisible());
  EXPECT_TRUE(pty::SameSettings(session.SettingsBefore(), session.SettingsNow()));
  const bool reported = session.WaitForText("Manipulations done successfully!", {});
  EXPECT_EQ(reported, term.rewritten) << Transcript(session);
  if (term.rewritten) {
    EXPECT_EQ(game.Names(), Sorted({"GAME.DAT", kBackup, kRuleFile}));
    EXPECT_EQ(game.Read(kRuleFile), kRewritten);
    EXPECT_EQ(game.Read(kBackup), kRules);
  } else {
    EXPECT_EQ(game.Names(), Sorted({"GAME.DAT", kRuleFile}));
    EXPECT_EQ(game.Read(kRuleFile), kRules);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rewrite, TerminatedRewrite,
    testing::Values(TermCase{"BeforeTheCommitPoint", "linkat:signal=TERM:when=1", false},
                    TermCase{"AtTheCommitPoint", "rename:signal=TERM:when=1", true}),
    [](const testing::TestParamInfo<TermCase>& info) { return std::string(info.param.name); });

}  // namespace
