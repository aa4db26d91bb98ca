// SIGTERM during and after a pass, handled as the program handles it.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/failure.h"
#include "platform/process.h"
#include "rules/rewrite_pass.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

constexpr std::size_t kFixtureSize = 1 << 20;
// Well past the first writes and well before the last read.
constexpr int kBlockAtLine = 40000;

using Clock = std::chrono::steady_clock;

const RuleTexts& Texts() {
  static const RuleTexts texts = GenerateRuleTexts(kFixtureSize);
  return texts;
}

enum class Moment { kMidPass, kAfterPass, kWhenever };

class Pipe {
 public:
  Pipe() {
    if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Pipe() {
    for (int end : ends_)
      if (end >= 0) close(end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }

 private:
  int ends_[2];
};

// The child tells `ready` where it stands, then blocks until `go` says the signal was sent;
// a signal that came interrupts the wait, one that is already pending is seen at once.
int RunTerminatedPass(Moment moment, int ready, int go) {
  platform::InstallSignalHandling();
  const auto report_and_wait = [&] {
    char byte = 'r';
    if (write(ready, &byte, 1) != 1) return;
    [[maybe_unused]] const ssize_t ignored = read(go, &byte, 1);
  };
  try {
    const rules::LineRule cost = CostRule();
    int lines = 0;
    rules::RewriteRuleFile([&](const rules::RuleLine& current, rules::LineWriter& output) {
      if (moment == Moment::kMidPass && ++lines == kBlockAtLine) report_and_wait();
      return cost(current, output);
    });
    // A request after the commit point waits until the run has said how it went.
    if (moment != Moment::kMidPass) report_and_wait();
    platform::CheckTermination();
    if (moment != Moment::kMidPass) platform::EndIfRequested();
    return kNoSignalCame;
  } catch (const platform::TerminationRequest& request) {
    platform::EndByRequest(request);
  } catch (const platform::Failure&) {
    return kPassFailed;
  }
}

bool WaitForByte(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  char byte;
  return poll(&waiting, 1, 20000) == 1 && read(fd, &byte, 1) == 1;
}

// Runs a pass in a child, sends `signal` at `moment` (or after `delay` when any moment will
// do) and returns the child's status.
int TerminatePass(Moment moment, int signal = SIGTERM, Clock::duration delay = {}) {
  const Pipe ready;
  const Pipe go;
  const auto start = Clock::now();
  const pid_t child =
      StartChild([&] { return RunTerminatedPass(moment, ready.write_end(), go.read_end()); });
  if (moment == Moment::kWhenever) {
    std::this_thread::sleep_until(start + delay);
  } else {
    EXPECT_TRUE(WaitForByte(ready.read_end())) << "the child never reached the moment";
  }
  kill(child, signal);
  const char byte = 'g';
  EXPECT_EQ(write(go.write_end(), &byte, 1), 1);  // this side keeps the read end: no SIGPIPE
  return WaitForChild(child);
}

void ExpectRewritten() {
  EXPECT_EQ(ListDirectory(), "RULES.BAK RULES.INI");
  EXPECT_TRUE(ReadBytes("RULES.INI") == Texts().new_text);
  EXPECT_TRUE(ReadBytes("RULES.BAK") == Texts().old_text);
}

struct TerminationCase {
  const char* name;
  Moment moment;
  int signal;
  bool rewritten;
};

void PrintTo(const TerminationCase& termination, std::ostream* out) { *out << termination.name; }

class TerminationTest : public testing::TestWithParam<TerminationCase> {};

TEST_P(TerminationTest, EndsBySignalWithTheFilesWholeAndNoTemporaryFile) {
  GameDirectory directory;
  WriteFile("RULES.INI", Texts().old_text);
  WriteFile("RULES.BAK", "[OLD]\r\n");
  const Snapshot before = TakeSnapshot();
  const int status = TerminatePass(GetParam().moment, GetParam().signal);
  EXPECT_EQ(DescribeStatus(status), "signal " + std::to_string(GetParam().signal));
  if (GetParam().rewritten) {
    ExpectRewritten();
  } else {
    EXPECT_EQ(TakeSnapshot(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, TerminationTest,
    testing::Values(TerminationCase{"MidPass", Moment::kMidPass, SIGTERM, false},
                    TerminationCase{"AfterPass", Moment::kAfterPass, SIGTERM, true},
                    TerminationCase{"HangUpMidPass", Moment::kMidPass, SIGHUP, false}),
    [](const testing::TestParamInfo<TerminationCase>& info) {
      return std::string(info.param.name);
    });

TEST(TerminationAtRandomTest, EndsBySignalWithTheFilesWholeAndNoTemporaryFile) {
  Clock::duration full_run{};
  {
    GameDirectory directory;
    WriteFile("RULES.INI", Texts().old_text);
    const auto start = Clock::now();
    EXPECT_EQ(DescribeStatus(TerminatePass(Moment::kAfterPass)),
              "signal " + std::to_string(SIGTERM));
    full_run = Clock::now() - start;
    ExpectRewritten();
  }
  std::mt19937 random(20261223);
  std::uniform_real_distribution<double> share_of_run(0.0, 1.2);
  for (int run = 0; run < 12; ++run) {
    const auto delay = std::chrono::duration_cast<Clock::duration>(full_run * share_of_run(random));
    SCOPED_TRACE("run " + std::to_string(run) + ", signal after " +
                 std::to_string(std::chrono::duration<double, std::milli>(delay).count()) + " ms");
    GameDirectory directory;
    WriteFile("RULES.INI", Texts().old_text);
    const Snapshot before = TakeSnapshot();
    EXPECT_EQ(DescribeStatus(TerminatePass(Moment::kWhenever, SIGTERM, delay)),
              "signal " + std::to_string(SIGTERM));
    if (TakeSnapshot() != before) ExpectRewritten();
  }
}

}  // namespace
}  // namespace safety_tests
