// Passes over a large rule file killed with SIGKILL at moments spread over the whole run, and
// the run after each.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "tests/file_names.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Listing;

// Sixteen MiB, so that a pass lasts long enough for kills to land at many different points of it.
constexpr std::size_t kLargeSize = 16 << 20;
constexpr int kKills = 24;
// Fixes the sequence of shares, not the moments themselves: each share is scaled by the run time
// measured on this machine.
constexpr unsigned kSeed = 20261222;

using Clock = std::chrono::steady_clock;

TEST(CrashTest, KilledPassKeepsTheRuleFileWholeAndTheNextRunRepairs) {
  const RuleTexts texts = GenerateRuleTexts(kLargeSize);
  const ScratchDirectory scratch;
  const std::string original = (scratch.path() / kRuleFile).string();
  WriteFile(original, texts.old_text);

  Clock::duration full_run{};
  {
    GameDirectory directory;
    CopyFile(original, kRuleFile);
    const auto start = Clock::now();
    const int status = WaitForChild(StartChild(RunPassForExitCode), std::chrono::seconds(60));
    full_run = Clock::now() - start;
    ASSERT_EQ(DescribeStatus(status), "exit " + std::to_string(kPassSucceeded));
    ASSERT_TRUE(ReadBytes(kRuleFile) == texts.new_text);
  }

  std::mt19937 random(kSeed);
  // Shares above 1.0 aim past the measured end, about one in six: with a 300 ms run the delays
  // spread from 0 to 360 ms.
  std::uniform_real_distribution<double> share_of_run(0.0, 1.2);
  int before_commit = 0;
  int after_commit = 0;
  int left_behind = 0;
  for (int run = 0; run < kKills; ++run) {
    GameDirectory directory;
    CopyFile(original, kRuleFile);
    const auto delay = std::chrono::duration_cast<Clock::duration>(full_run * share_of_run(random));
    // Taken before the fork, as for full_run, so that both times include starting the child.
    const auto start = Clock::now();
    const pid_t child = StartChild(RunPassForExitCode);
    std::this_thread::sleep_until(start + delay);
    // A child that has already exited stays a zombie until WaitForChild reaps it, so its id cannot
    // have passed to another process. The status is then its own exit code, which is no error
    // here.
    kill(child, SIGKILL);
    const int status = WaitForChild(child);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " +
                 std::to_string(std::chrono::duration<double, std::milli>(delay).count()) +
                 " ms: " + DescribeStatus(status));

    ASSERT_TRUE(Exists(kRuleFile)) << ListDirectory();
    const std::string rule_file = ReadBytes(kRuleFile);
    const bool rule_file_old = rule_file == texts.old_text;
    const bool rule_file_new = rule_file == texts.new_text;
    EXPECT_TRUE(rule_file_old || rule_file_new) << "RULES.INI of " << rule_file.size() << " bytes";
    before_commit += rule_file_old;
    after_commit += rule_file_new;
    left_behind += ListDirectory() != Listing({kBackup, kRuleFile}) && ListDirectory() != kRuleFile;

    // The next run finishes or undoes what the killed one left, then does its own.
    rules::RewriteRuleFile(CostRule());
    EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
    EXPECT_TRUE(ReadBytes(kRuleFile) == texts.new_text);
    // The backup holds whatever the rule file held before this run: the old text if the kill came
    // before the commit point, the new text if after. Rewriting the new text again yields the same
    // text.
    EXPECT_TRUE(ReadBytes(kBackup) == rule_file);
  }
  std::printf("%d kills over %.0f ms runs: %d before the commit point, %d after, %d left files\n",
              kKills, std::chrono::duration<double, std::milli>(full_run).count(), before_commit,
              after_commit, left_behind);
}

}  // namespace
}  // namespace safety_tests
