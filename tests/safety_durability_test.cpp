// What the rewrite makes durable and when, traced by strace: the player's text is on the
// disk before it becomes the backup-to-be, a directory sync that the file system does not
// offer is no failure, and a listing of the folder that fails is no end of it.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "rules/rewrite_pass.h"
#include "tests/file_names.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Listing;

const RuleTexts& Texts() {
  static const RuleTexts texts = GenerateRuleTexts(64 * 1024);
  return texts;
}

// Not tests of their own: the passes that the tests below trace.
TEST(TracedPass, Succeeds) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under the tests below";
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  rules::RewriteRuleFile(CostRule());
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
  EXPECT_TRUE(ReadBytes(kRuleFile) == Texts().new_text);
  EXPECT_TRUE(ReadBytes(kBackup) == Texts().old_text);
}

TEST(TracedPass, FailsAndChangesNothing) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under the tests below";
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  const Snapshot before = TakeSnapshot();
  EXPECT_THROW(rules::RewriteRuleFile(CostRule()), platform::Failure);
  EXPECT_EQ(TakeSnapshot(), before);
}

// A player who has just saved RULES.INI has it in the system's cache only: linked as it is,
// the backup would hold after a power cut whatever the disk had before the save.
TEST(DurableBackupTest, RuleFileIsSyncedBeforeItIsLinked) {
  const ScratchDirectory logs;
  const std::string log = (logs.path() / "trace").string();
  ASSERT_EQ(RunUnderStrace({{"openat,fsync,linkat", ""}}, "TracedPass.Succeeds", log), 0);
  const std::string trace = ReadBytes(log);
  std::smatch opened;
  // The pass's own open, for reading only, after the test wrote the file.
  const std::string pass_opens = "openat\\([^\"]*\"" +
                                 std::regex_replace(kRuleFile, std::regex(R"(\.)"), R"(\.)") +
                                 "\", O_RDONLY\\|O_NOCTTY.* = (\\d+)";
  ASSERT_TRUE(std::regex_search(trace, opened, std::regex(pass_opens))) << trace;
  const std::size_t synced = trace.find("fsync(" + opened[1].str() + ")", opened.position(0));
  const std::size_t linked = trace.find("linkat(", opened.position(0));
  ASSERT_NE(linked, std::string::npos) << trace;
  EXPECT_LT(synced, linked) << trace;
}

struct SyncAnswer {
  const char* name;
  const char* answer;  // strace's, for the fsync calls from the third on
  const char* pass;    // the traced pass that must hold
};

void PrintTo(const SyncAnswer& answer, std::ostream* out) { *out << answer.name; }

class DirectorySyncTest : public testing::TestWithParam<SyncAnswer> {};

// The first two syncs are the new text's and the rule file's; the later ones are the
// directory's. Some network and FUSE file systems offer no directory sync and say so: there
// is nothing to wait for then. A file's own sync refused is a failure still.
TEST_P(DirectorySyncTest, IsSkippedWhereTheFileSystemOffersNone) {
  EXPECT_EQ(RunUnderStrace({{"fsync", GetParam().answer}}, GetParam().pass), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DirectorySyncTest,
    testing::Values(
        SyncAnswer{"Invalid", "error=EINVAL:when=3+", "TracedPass.Succeeds"},
        SyncAnswer{"NotImplemented", "error=ENOSYS:when=3+", "TracedPass.Succeeds"},
        SyncAnswer{"NotSupported", "error=EOPNOTSUPP:when=3+", "TracedPass.Succeeds"},
        SyncAnswer{"InputOutputError", "error=EIO:when=3", "TracedPass.FailsAndChangesNothing"},
        SyncAnswer{"NewTextNotSynced", "error=EINVAL:when=1", "TracedPass.FailsAndChangesNothing"}),
    [](const testing::TestParamInfo<SyncAnswer>& info) { return std::string(info.param.name); });

// The older backups are found by listing the folder: a listing cut short by a read error
// would miss one in another spelling, which the run would then keep beside the new one.
TEST(DirectoryListingTest, ReadErrorFailsTheRunWithNothingChanged) {
  EXPECT_EQ(RunUnderStrace({{"getdents64", "error=EIO"}}, "TracedPass.FailsAndChangesNothing"), 0);
}

}  // namespace
}  // namespace safety_tests
