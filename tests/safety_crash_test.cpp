// Passes over a large rule file killed with SIGKILL at moments spread over the whole run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

constexpr std::size_t kLargeSize = 32 << 20;
constexpr int kKills = 36;
constexpr unsigned kSeed = 20261222;

using Clock = std::chrono::steady_clock;

TEST(CrashTest, KilledPassKeepsTheRuleTextWhole) {
  const RuleTexts texts = GenerateRuleTexts(kLargeSize);
  const ScratchDirectory scratch;
  const std::string original = (scratch.path() / "RULES.INI").string();
  WriteFile(original, texts.old_text);

  Clock::duration full_run{};
  {
    GameDirectory directory;
    CopyFile(original, "RULES.INI");
    const auto start = Clock::now();
    const int status = WaitForChild(StartChild(RunPassForExitCode), std::chrono::seconds(60));
    full_run = Clock::now() - start;
    ASSERT_EQ(DescribeStatus(status), "exit " + std::to_string(kPassSucceeded));
    ASSERT_TRUE(ReadBytes("RULES.INI") == texts.new_text);
  }

  std::mt19937 random(kSeed);
  std::uniform_real_distribution<double> share_of_run(0.0, 1.2);
  int before_rename = 0;
  int between_renames = 0;
  int finished = 0;
  for (int run = 0; run < kKills; ++run) {
    GameDirectory directory;
    CopyFile(original, "RULES.INI");
    const auto delay = std::chrono::duration_cast<Clock::duration>(full_run * share_of_run(random));
    const auto start = Clock::now();
    const pid_t child = StartChild(RunPassForExitCode);
    std::this_thread::sleep_until(start + delay);
    kill(child, SIGKILL);
    const int status = WaitForChild(child);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " +
                 std::to_string(std::chrono::duration<double, std::milli>(delay).count()) +
                 " ms: " + DescribeStatus(status));

    const bool rule_file_exists = Exists("RULES.INI");
    const std::string rule_file = rule_file_exists ? ReadBytes("RULES.INI") : std::string();
    const bool rule_file_old = rule_file_exists && rule_file == texts.old_text;
    const bool rule_file_new = rule_file_exists && rule_file == texts.new_text;
    const bool backup_old = Exists("RULES.BAK") && ReadBytes("RULES.BAK") == texts.old_text;
    EXPECT_TRUE(rule_file_old || backup_old) << ListDirectory();
    EXPECT_TRUE(!rule_file_exists || rule_file_old || rule_file_new)
        << "RULES.INI of " << rule_file.size() << " bytes";
    before_rename += rule_file_old;
    between_renames += !rule_file_exists;
    finished += rule_file_new;
  }
  std::printf("%d kills over %.0f ms runs: %d before the rename, %d between, %d after\n", kKills,
              std::chrono::duration<double, std::milli>(full_run).count(), before_rename,
              between_renames, finished);
}

}  // namespace
}  // namespace safety_tests
