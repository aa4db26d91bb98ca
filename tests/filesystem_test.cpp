// The program on the file systems players' games sit on (exFAT, FAT and NTFS through FUSE,
// and the system's temporary directory as the control): every mode, older backups in other
// spellings, a kill before every file operation, and two runs at once.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/failure.h"
#include "platform/files.h"
#include "rules/rewrite_pass.h"
#include "tests/file_names.h"
#include "tests/filesystem_fixture.h"
#include "tests/rule_test_helpers.h"
#include "tests/safety_helpers.h"
#include "tests/terminal_fixture.h"
#include "tests/test_files.h"

namespace filesystem_tests {
namespace {

using file_names::Capitalised;
using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Lower;
using rule_tests::AnswerKeys;

namespace fs = std::filesystem;
using test_files::ReadBytes;
using test_files::WriteBytes;

// A game directory on the test's file system with the fixture as its rule file.
fs::path NewGame(mounted::MountedFileSystem& file_system, const std::string& rules) {
  const fs::path directory = file_system.NewDirectory();
  WriteBytes(directory / kRuleFile, rules);
  WriteBytes(directory / "GAME.DAT", "");
  return directory;
}

template <typename Case>
class FileSystemTable : public OnFileSystem, public testing::TestWithParam<std::tuple<Kind, Case>> {
 protected:
  void SetUp() override { MountFor(kind()); }
  void TearDown() override { UnmountAll(); }
  Kind kind() const { return std::get<0>(this->GetParam()); }
  const Case& test_case() const { return std::get<1>(this->GetParam()); }
};

template <typename Case>
std::string TableName(const testing::TestParamInfo<std::tuple<Kind, Case>>& info) {
  return std::string(mounted::NameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// Every mode for both sides through the real program: the files are what the mode's rule
// makes of the fixture in memory, and the backup is the fixture.

struct ModeCase {
  const char* name;
  Dialogue dialogue;
};

void PrintTo(const ModeCase& mode, std::ostream* out) { *out << mode.name; }

const ModeCase kModeCases[] = {
    {"F1Allied", {"a", fixture::kF1, AnswerKeys(rule_tests::kMixedAnswers)}},
    {"F1Soviet",
     {"s", fixture::kF1,
      AnswerKeys({.no_computer_rebuild = true,
                  .heavy_armor = true,
                  .level_one = true,
                  .explodes = true,
                  .invisible = true,
                  .build_enemy_units = true})}},
    {"F2AlliedZero", {"a", fixture::kF2, "1"}},
    {"F2SovietMaximum", {"s", fixture::kF2, "2"}},
    {"F3Allied", {"a", fixture::kF3, ""}},
    {"F3Soviet", {"s", fixture::kF3, ""}},
};

using ModeTest = FileSystemTable<ModeCase>;

TEST_P(ModeTest, RewritesTheRuleFileAndKeepsTheBackup) {
  const std::string rules = RuleFixture();
  const std::string expected = Rewritten(test_case().dialogue, rules);
  ASSERT_NE(expected, rules);
  const fs::path game = NewGame(file_system(), rules);
  const ProgramRun run = RunProgram(game, test_case().dialogue);
  EXPECT_TRUE(run.succeeded) << run.transcript;
  EXPECT_TRUE(HoldsRulesAndBackup(game, expected, rules));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ModeTest,
                         testing::Combine(testing::ValuesIn(kKinds), testing::ValuesIn(kModeCases)),
                         TableName<ModeCase>);

// Older backups spelled otherwise: afterwards RULES.INI and one backup with the former text,
// whatever its spelling, and none of the older ones.

struct OlderBackups {
  const char* name;
  std::vector<std::string> spellings;
};

void PrintTo(const OlderBackups& backups, std::ostream* out) { *out << backups.name; }

const OlderBackups kOlderBackups[] = {
    {"Upper", {kBackup}},
    {"Lower", {Lower(kBackup)}},
    {"Mixed", {Capitalised(kBackup)}},
    {"LowerAndUpper", {Lower(kBackup), kBackup}},
    {"MixedAndLower", {Capitalised(kBackup), Lower(kBackup)}},
    {"ThreeSpellings", {Capitalised(kBackup), Lower(kBackup), kBackup}},
};

using OlderBackupTest = FileSystemTable<OlderBackups>;

TEST_P(OlderBackupTest, LeaveOneBackupWithTheFormerText) {
  const std::vector<std::string>& spellings = test_case().spellings;
  if (spellings.size() > 1 && file_system().IgnoresCase())
    GTEST_SKIP() << mounted::NameOf(kind()) << " takes " << spellings[0] << " and " << spellings[1]
                 << " for one name";
  const std::string rules = RuleFixture();
  const fs::path game = NewGame(file_system(), rules);
  for (std::size_t at = 0; at < spellings.size(); ++at)
    WriteBytes(game / spellings[at], "; older backup " + std::to_string(at) + "\r\n");
  const Dialogue structures{"a", fixture::kF3, ""};
  const ProgramRun run = RunProgram(game, structures);
  EXPECT_TRUE(run.succeeded) << run.transcript;
  EXPECT_TRUE(HoldsRulesAndBackup(game, Rewritten(structures, rules), rules));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OlderBackupTest,
                         testing::Combine(testing::ValuesIn(kKinds),
                                          testing::ValuesIn(kOlderBackups)),
                         TableName<OlderBackups>);

// A pass killed before each of its file operations in turn (in a child, with nothing
// cleaned up): the rule file is whole, old or new, and the next run leaves exactly the new
// rule file and its backup.

struct Layout {
  const char* name;
  std::string older_backup;  // empty: none
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

const Layout kLayouts[] = {
    {"NoBackup", ""},
    {"OlderBackup", kBackup},
    {"OlderBackupInLowerCase", Lower(kBackup)},
};

// Small, since fusefat is slow, but several lines of each kind.
constexpr std::size_t kSweepFixtureSize = 4096;

using KillSweepTest = FileSystemTable<Layout>;

// One pass in this process, in the current directory; false, with a failure recorded, when
// it failed.
bool PassSucceeds(const char* what) {
  try {
    rules::RewriteRuleFile(safety_tests::CostRule());
    return true;
  } catch (const platform::Failure& failure) {
    ADD_FAILURE() << what << " failed: " << failure.what() << "; note: " << failure.note();
    return false;
  }
}

TEST_P(KillSweepTest, RuleFileStaysWholeAndTheNextRunFinishes) {
  const safety_tests::RuleTexts texts = safety_tests::GenerateRuleTexts(kSweepFixtureSize);
  const auto new_game = [&] {
    const fs::path game = NewGame(file_system(), texts.old_text);
    if (!test_case().older_backup.empty())
      WriteBytes(game / test_case().older_backup, "[OLD]\r\nCost=1\r\n");
    return game;
  };

  int operations = 0;
  {
    const fs::path game = new_game();
    const InDirectory entered(game);
    platform::FailFileOperations(0);
    ASSERT_TRUE(PassSucceeds("a whole pass"));
    operations = platform::FileOperationsCounted();
    ASSERT_TRUE(HoldsRulesAndBackup(game, texts.new_text, texts.old_text));
  }

  int left_names = 0;
  for (int n = 1; n <= operations; ++n) {
    SCOPED_TRACE("killed before operation " + std::to_string(n) + " of " +
                 std::to_string(operations));
    const fs::path game = new_game();
    const InDirectory entered(game);
    const int status = safety_tests::WaitForChild(safety_tests::StartChild([n] {
      platform::EndProcessAtFileOperation(n, safety_tests::kChildCrashed);
      return safety_tests::RunPassForExitCode();
    }));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == safety_tests::kChildCrashed)
        << safety_tests::DescribeStatus(status);

    ASSERT_TRUE(fs::exists(game / kRuleFile));
    const std::string rule_file = ReadBytes(game / kRuleFile);
    EXPECT_TRUE(rule_file == texts.old_text || rule_file == texts.new_text)
        << "RULES.INI of " << rule_file.size() << " bytes";
    for (const std::string& name : NamesIn(game))
      left_names += name != "GAME.DAT" && name != kRuleFile && !SameDosName(name, kBackup);

    if (PassSucceeds("the run after the kill")) {
      EXPECT_TRUE(HoldsRulesAndBackup(game, texts.new_text, rule_file));
    }
  }
  // Otherwise no kill came between the steps, and this proved nothing about recovery.
  EXPECT_GT(left_names, 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KillSweepTest,
                         testing::Combine(testing::ValuesIn(kKinds), testing::ValuesIn(kLayouts)),
                         TableName<Layout>);

// Two runs at once in one game directory, their last keys sent together: the files are
// those of one run after the other, in either order.

class ConcurrentRunsTest : public OnFileSystem, public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { MountFor(GetParam()); }
  void TearDown() override { UnmountAll(); }
};

constexpr int kPairs = 4;
// Large enough that two passes started together overlap.
constexpr std::size_t kConcurrentFixtureSize = 1 << 20;

TEST_P(ConcurrentRunsTest, GiveTheFilesOfOneRunAfterTheOther) {
  const std::string rules = RuleFixture(kConcurrentFixtureSize);
  const Dialogue structures{"a", fixture::kF3, ""};
  const Dialogue credits{"s", fixture::kF2, "1"};
  const std::string after_structures = Rewritten(structures, rules);
  const std::string after_credits = Rewritten(credits, rules);
  const std::string credits_last = Rewritten(credits, after_structures);
  const std::string structures_last = Rewritten(structures, after_credits);
  // The two orders differ at least in the backup.
  ASSERT_NE(after_structures, after_credits);

  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const fs::path game = NewGame(file_system(), rules);
    const auto first = StartProgram(game);
    const auto second = StartProgram(game);
    ASSERT_TRUE(BringUp(*first, structures));
    ASSERT_TRUE(BringUp(*second, credits));
    // Either may win the race.
    if (pair % 2 == 0) {
      first->Press(LastKey(structures));
      second->Press(LastKey(credits));
    } else {
      second->Press(LastKey(credits));
      first->Press(LastKey(structures));
    }
    const ProgramRun first_run = Outcome(*first);
    const ProgramRun second_run = Outcome(*second);
    EXPECT_TRUE(first_run.succeeded) << first_run.transcript;
    EXPECT_TRUE(second_run.succeeded) << second_run.transcript;
    const testing::AssertionResult in_turn =
        HoldsRulesAndBackup(game, credits_last, after_structures);
    EXPECT_TRUE(in_turn || HoldsRulesAndBackup(game, structures_last, after_credits))
        << in_turn.message();
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ConcurrentRunsTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& info) {
                           return std::string(mounted::NameOf(info.param));
                         });

}  // namespace
}  // namespace filesystem_tests
