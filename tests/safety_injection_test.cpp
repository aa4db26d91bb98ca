// Every file operation of a pass made to fail, alone and together with a second one, and the
// process made to die before each one.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/files.h"
#include "rules/rewrite_pass.h"
#include "tests/file_names.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Listing;
using file_names::Lower;

// Large enough that reading and writing take several buffers each.
constexpr std::size_t kFixtureSize = 200 * 1024;

const RuleTexts& Texts() {
  static const RuleTexts texts = GenerateRuleTexts(kFixtureSize);
  return texts;
}

struct Layout {
  const char* name;
  std::string rule_file;
  std::string stale_backup;  // empty: none
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

void SetUpLayout(const Layout& layout) {
  WriteFile(layout.rule_file, Texts().old_text);
  if (!layout.stale_backup.empty()) WriteFile(layout.stale_backup, "[OLD]\r\nCost=1\r\n");
}

void ExpectRewritten(const Layout& layout, const std::string& backup_text = Texts().old_text) {
  EXPECT_EQ(ListDirectory(), Listing({kBackup, layout.rule_file}));
  EXPECT_TRUE(ReadBytes(layout.rule_file) == Texts().new_text) << layout.rule_file;
  EXPECT_TRUE(Exists(kBackup) && ReadBytes(kBackup) == backup_text) << kBackup;
}

bool Holds(const std::string& name, const std::string& text) {
  return Exists(name) && ReadBytes(name) == text;
}

// Where a failed pass says the rule file as it was now stands: the name or either of the
// two names that its note gives, else the rule file itself.
std::vector<std::string> FormerRuleFile(const Layout& layout, const std::string& note) {
  const std::string either = " its former text is ";
  if (const std::size_t at = note.find(either); at != std::string::npos) {
    const std::size_t start = at + either.size();
    const std::size_t or_at = note.find(" or ", start);
    return {note.substr(start, or_at - start),
            note.substr(or_at + 4, note.size() - 1 - (or_at + 4))};
  }
  const std::string now_at = " is now ";
  const std::size_t at = note.find(now_at);
  if (at == std::string::npos) return {layout.rule_file};
  const std::size_t start = at + now_at.size();
  const std::size_t end = note.find(';', start);
  return {note.substr(start, (end == std::string::npos ? note.size() - 1 : end) - start)};
}

bool EitherHolds(const std::vector<std::string>& names, const std::string& text) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return Exists(name) && ReadBytes(name) == text;
  });
}

// Whether the note says that an undo past the commit point put the original back but that
// the older backup had gone by then, or may have where the run could not tell.
bool SaysBackupGone(const Layout& layout, const std::string& note) {
  const std::string as_it_was = std::string(layout.rule_file) + " is as it was, but the older ";
  return note == as_it_was + "backup is gone." || note == as_it_was + "backup may be gone.";
}

// A failed pass either changed nothing and says nothing of it, or was undone after its
// commit point with the original back in place and says that the older backup is gone, or
// says in its note where the original is. After a further run, nothing is left but the rule
// file and its backup.
void ExpectTruthfulFailure(const Layout& layout, const Snapshot& before,
                           const platform::Failure& failure) {
  SCOPED_TRACE("failed at " + failure.place() + ", note: " + failure.note());
  const Snapshot after = TakeSnapshot();
  if (failure.note().empty()) {
    EXPECT_TRUE(after == before) << ListDirectory();
  } else if (SaysBackupGone(layout, failure.note())) {
    ASSERT_FALSE(layout.stale_backup.empty()) << "no older backup to lose";
    Snapshot without_backup = before;
    without_backup.erase(layout.stale_backup);
    if (failure.note().ends_with("is gone."))
      EXPECT_TRUE(after == without_backup) << ListDirectory();
    else EXPECT_TRUE(after == without_backup || after == before) << ListDirectory();
  } else {
    EXPECT_TRUE(EitherHolds(FormerRuleFile(layout, failure.note()), Texts().old_text))
        << ListDirectory();
    EXPECT_TRUE(Holds(layout.rule_file, Texts().old_text) ||
                Holds(layout.rule_file, Texts().new_text));
  }
  platform::FailFileOperations(0);
  rules::RewriteRuleFile(CostRule());
  EXPECT_EQ(ListDirectory(), Listing({kBackup, layout.rule_file}));
  EXPECT_TRUE(Holds(layout.rule_file, Texts().new_text));
}

class FileOperationTest : public testing::TestWithParam<Layout> {
 protected:
  void TearDown() override { platform::FailFileOperations(0); }

  // The operations of a pass that goes through, counted on a fresh copy of the layout.
  int CountOperations() {
    GameDirectory directory;
    SetUpLayout(GetParam());
    platform::FailFileOperations(0);
    rules::RewriteRuleFile(CostRule());
    const int operations = platform::FileOperationsCounted();
    ExpectRewritten(GetParam());
    return operations;
  }

  // One pass with operations n and m failing; however it ends, nothing stays open.
  void RunWithFailures(int n, int m, int operations) {
    const int open_before = OpenDescriptorCount();
    RunWithFailuresAndCleanUp(n, m, operations);
    EXPECT_EQ(OpenDescriptorCount(), open_before) << "descriptors left open";
  }

  void RunWithFailuresAndCleanUp(int n, int m, int operations) {
    GameDirectory directory;
    SetUpLayout(GetParam());
    const Snapshot before = TakeSnapshot();
    platform::FailFileOperations(n, m);
    try {
      rules::RewriteRuleFile(CostRule());
    } catch (const platform::Failure& failure) {
      ASSERT_LE(n, operations) << "a failure with every operation let through";
      // Undoing needs no note unless an undo step failed too or the older backup is gone.
      if (m == 0) {
        EXPECT_TRUE(failure.note().empty() || SaysBackupGone(GetParam(), failure.note()))
            << failure.note();
      }
      ExpectTruthfulFailure(GetParam(), before, failure);
      return;
    }
    platform::FailFileOperations(0);
    ASSERT_GT(n, operations) << "the injected failure went unnoticed";
    ExpectRewritten(GetParam());
  }
};

TEST_P(FileOperationTest, AnyFailedOperationIsUndoneOrReportedTruthfully) {
  const int operations = CountOperations();
  // Several reads and writes at least, besides opening, syncing and renaming.
  ASSERT_GE(operations, 12);
  for (int n = 1; n <= operations + 1; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(operations));
    RunWithFailures(n, 0, operations);
  }
}

// The second failure strikes while the first is being undone, or anywhere later.
TEST_P(FileOperationTest, TwoFailedOperationsAreUndoneOrReportedTruthfully) {
  const int operations = CountOperations();
  for (int n = 1; n <= operations; ++n) {
    for (int m = n + 1; m <= operations + 8; ++m) {
      SCOPED_TRACE("operations " + std::to_string(n) + " and " + std::to_string(m) + " of " +
                   std::to_string(operations));
      RunWithFailures(n, m, operations);
      if (HasFatalFailure()) return;
    }
  }
}

// Where each operation of a pass stands: the place that a failure of it names.
std::vector<std::string> PlacesOfOperations(const Layout& layout, int operations) {
  std::vector<std::string> places(operations + 1);
  for (int n = 1; n <= operations; ++n) {
    GameDirectory directory;
    SetUpLayout(layout);
    platform::FailFileOperations(n);
    try {
      rules::RewriteRuleFile(CostRule());
    } catch (const platform::Failure& failure) {
      places[n] = failure.place();
    }
  }
  platform::FailFileOperations(0);
  return places;
}

// As a file system that dies right after a call: the call took effect and still reports a
// failure. A rename or removal is then judged by the names, as the next run would judge it,
// so the run goes on; any other such failure is undone or reported truthfully.
TEST_P(FileOperationTest, OperationThatFailsAfterTakingEffectIsJudgedByTheNames) {
  const Layout& layout = GetParam();
  const int operations = CountOperations();
  const std::vector<std::string> places = PlacesOfOperations(layout, operations);
  int judged = 0;
  for (int n = 1; n <= operations; ++n) {
    const std::string& place = places[n];
    SCOPED_TRACE("operation " + std::to_string(n) + ", " + place + ", failed after the call");
    GameDirectory directory;
    SetUpLayout(layout);
    const Snapshot before = TakeSnapshot();
    platform::FailAfterFileOperation(n);
    const bool changes_names = place.starts_with("rename ") || place.starts_with("remove ");
    try {
      rules::RewriteRuleFile(CostRule());
    } catch (const platform::Failure& failure) {
      EXPECT_FALSE(changes_names) << "reported: " << failure.place();
      ExpectTruthfulFailure(layout, before, failure);
      continue;
    }
    platform::FailFileOperations(0);
    ExpectRewritten(layout);
    judged += changes_names;
  }
  // At least the commit and the backup's own rename went on so.
  EXPECT_GE(judged, 2);
}

TEST_P(FileOperationTest, DeathBeforeAnyOperationIsFinishedOrUndoneByTheNextRun) {
  const Layout& layout = GetParam();
  const int operations = CountOperations();
  int left_temporary_file = 0;
  for (int n = 1; n <= operations; ++n) {
    SCOPED_TRACE("died before operation " + std::to_string(n) + " of " +
                 std::to_string(operations));
    GameDirectory directory;
    SetUpLayout(layout);
    const int status = WaitForChild(StartChild([n] {
      platform::EndProcessAtFileOperation(n, kChildCrashed);
      return RunPassForExitCode();
    }));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kChildCrashed)
        << DescribeStatus(status);

    const bool rule_file_old = Holds(layout.rule_file, Texts().old_text);
    EXPECT_TRUE(rule_file_old || Holds(layout.rule_file, Texts().new_text)) << ListDirectory();
    if (!OtherEntries({layout.rule_file, kBackup, layout.stale_backup}).empty())
      ++left_temporary_file;

    // As after the interrupted run finished or never started, and then one clean run.
    rules::RewriteRuleFile(CostRule());
    ExpectRewritten(layout, rule_file_old ? Texts().old_text : Texts().new_text);
  }
  // Otherwise the child cleaned up after itself and this proved nothing about crashes.
  EXPECT_GT(left_temporary_file, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FileOperationTest,
    testing::Values(Layout{"UpperCase", kRuleFile, ""}, Layout{"StaleBackup", kRuleFile, kBackup},
                    Layout{"LowerCaseWithStaleBackup", Lower(kRuleFile), Lower(kBackup)}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace safety_tests
