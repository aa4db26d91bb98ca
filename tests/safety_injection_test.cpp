// Every file operation of a pass made to fail, and the process made to die before each one.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <string>

#include "platform/failure.h"
#include "platform/files.h"
#include "rules/rewrite_pass.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

// Large enough that reading and writing take several buffers each.
constexpr std::size_t kFixtureSize = 200 * 1024;

const RuleTexts& Texts() {
  static const RuleTexts texts = GenerateRuleTexts(kFixtureSize);
  return texts;
}

struct Layout {
  const char* name;
  const char* rule_file;
  const char* stale_backup;  // nullptr: none
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

void SetUpLayout(const Layout& layout) {
  WriteFile(layout.rule_file, Texts().old_text);
  if (layout.stale_backup != nullptr) WriteFile(layout.stale_backup, "[OLD]\r\nCost=1\r\n");
}

void ExpectRewritten(const Layout& layout) {
  EXPECT_EQ(ListDirectory(), std::string("RULES.BAK ") + layout.rule_file);
  EXPECT_TRUE(ReadBytes(layout.rule_file) == Texts().new_text) << layout.rule_file;
  EXPECT_TRUE(Exists("RULES.BAK") && ReadBytes("RULES.BAK") == Texts().old_text) << "RULES.BAK";
}

class FileOperationTest : public testing::TestWithParam<Layout> {
 protected:
  void TearDown() override { platform::FailFileOperation(0); }

  // The operations of a pass that goes through, counted on a fresh copy of the layout.
  int CountOperations() {
    GameDirectory directory;
    SetUpLayout(GetParam());
    platform::FailFileOperation(0);
    rules::RewriteRuleFile(CostRule());
    const int operations = platform::FileOperationsCounted();
    ExpectRewritten(GetParam());
    return operations;
  }
};

TEST_P(FileOperationTest, AnyFailedOperationLeavesEveryFileAsItWas) {
  const int operations = CountOperations();
  // Several reads and writes at least, besides opening, syncing and renaming.
  ASSERT_GE(operations, 12);
  for (int n = 1; n <= operations + 1; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(operations));
    GameDirectory directory;
    SetUpLayout(GetParam());
    const Snapshot before = TakeSnapshot();
    std::optional<std::string> failed_at;
    platform::FailFileOperation(n);
    try {
      rules::RewriteRuleFile(CostRule());
    } catch (const platform::Failure& failure) {
      failed_at = failure.place();
    }
    platform::FailFileOperation(0);
    if (n <= operations) {
      ASSERT_TRUE(failed_at.has_value()) << "the injected failure went unnoticed";
      EXPECT_EQ(TakeSnapshot(), before) << "failed at " << *failed_at;
    } else {
      ASSERT_FALSE(failed_at.has_value()) << *failed_at;
      ExpectRewritten(GetParam());
    }
  }
}

// The injected failure escapes a thread that has no handler at all, so the process ends
// in its terminate handler without unwinding: nothing cleans up, as after a crash.
extern "C" void* RunPassWithoutHandler(void*) {
  rules::RewriteRuleFile(CostRule());
  return nullptr;
}

int CrashBeforeOperation(int n) {
  platform::FailFileOperation(n);
  std::set_terminate([] { _exit(kChildCrashed); });
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunPassWithoutHandler, nullptr) != 0)
    return kChildSetupFailed;
  pthread_join(thread, nullptr);
  return kPassSucceeded;
}

TEST_P(FileOperationTest, DeathBeforeAnyOperationKeepsTheRuleFileWhole) {
  const Layout& layout = GetParam();
  const int operations = CountOperations();
  int left_temporary_file = 0;
  for (int n = 1; n <= operations; ++n) {
    SCOPED_TRACE("died before operation " + std::to_string(n) + " of " +
                 std::to_string(operations));
    GameDirectory directory;
    SetUpLayout(layout);
    const int status = WaitForChild(StartChild([n] { return CrashBeforeOperation(n); }));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kChildCrashed)
        << DescribeStatus(status);

    const bool rule_file_old =
        Exists(layout.rule_file) && ReadBytes(layout.rule_file) == Texts().old_text;
    const bool rule_file_new =
        Exists(layout.rule_file) && ReadBytes(layout.rule_file) == Texts().new_text;
    const bool backup_old = Exists("RULES.BAK") && ReadBytes("RULES.BAK") == Texts().old_text;
    EXPECT_TRUE(rule_file_old || backup_old) << ListDirectory();
    EXPECT_TRUE(!Exists(layout.rule_file) || rule_file_old || rule_file_new) << ListDirectory();
    if (!OtherEntries({layout.rule_file, "RULES.BAK", layout.stale_backup}).empty())
      ++left_temporary_file;

    // The run after the crash must not destroy what the crash left.
    const Snapshot after_crash = TakeSnapshot();
    const std::string rule_text = rule_file_old ? Texts().old_text : Texts().new_text;
    try {
      rules::RewriteRuleFile(CostRule());
      EXPECT_TRUE(ReadBytes(layout.rule_file) == Texts().new_text);
      EXPECT_TRUE(ReadBytes("RULES.BAK") == rule_text);
    } catch (const platform::Failure& failure) {
      EXPECT_FALSE(rule_file_old || rule_file_new) << "next run failed: " << failure.what();
      EXPECT_EQ(TakeSnapshot(), after_crash);
    }
  }
  // Otherwise the child cleaned up after itself and this proved nothing about crashes.
  EXPECT_GT(left_temporary_file, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FileOperationTest,
    testing::Values(Layout{"UpperCase", "RULES.INI", nullptr},
                    Layout{"StaleBackup", "RULES.INI", "RULES.BAK"},
                    Layout{"LowerCaseWithStaleBackup", "rules.ini", "rules.bak"}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace safety_tests
