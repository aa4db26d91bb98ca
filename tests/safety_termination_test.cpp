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
#include "platform/files.h"
#include "platform/process.h"
#include "rules/rewrite_pass.h"
#include "tests/file_names.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Listing;

constexpr std::size_t kFixtureSize = 1 << 20;
// Well past the first writes and well before the last read.
constexpr int kBlockAtLine = 40000;

using Clock = std::chrono::steady_clock;

const RuleTexts& Texts() {
  static const RuleTexts texts = GenerateRuleTexts(kFixtureSize);
  return texts;
}

enum class Moment { kMidPass, kAfterPass, kWhenever };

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
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
  EXPECT_TRUE(ReadBytes(kRuleFile) == Texts().new_text);
  EXPECT_TRUE(ReadBytes(kBackup) == Texts().old_text);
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
  WriteFile(kRuleFile, Texts().old_text);
  WriteFile(kBackup, "[OLD]\r\n");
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
    WriteFile(kRuleFile, Texts().old_text);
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
    WriteFile(kRuleFile, Texts().old_text);
    const Snapshot before = TakeSnapshot();
    EXPECT_EQ(DescribeStatus(TerminatePass(Moment::kWhenever, SIGTERM, delay)),
              "signal " + std::to_string(SIGTERM));
    if (TakeSnapshot() != before) ExpectRewritten();
  }
}

// A copied backup-to-be makes the longest undo: the copy is read and written, then removed
// with the new text. A request that comes at any file operation of a run ends it by the
// signal with the files as before or, past the commit point, rewritten; the undo, once begun,
// is finished.
const RuleTexts& CopiedTexts() {
  static const RuleTexts texts = GenerateRuleTexts(200 * 1024);  // several reads of the copy
  return texts;
}

void SetUpCopiedLayout() {
  WriteFile(kRuleFile, CopiedTexts().old_text);
  WriteFile(kBackup, "[OLD]\r\n");
}

// A pass with a request at operation `signal_at`, and a failure at `fail_at` (0: none); it
// writes the note of whatever ended it to `notes`.
int RunRequestedPass(int signal_at, int fail_at, int notes) {
  platform::InstallSignalHandling();
  platform::FailFileOperations(fail_at);
  platform::SignalAtFileOperation(signal_at, SIGTERM);
  const auto tell = [notes](const std::string& note) {
    [[maybe_unused]] const ssize_t ignored = write(notes, note.data(), note.size());
  };
  try {
    rules::RewriteRuleFile(CostRule());
    platform::EndIfRequested();
    return kNoSignalCame;
  } catch (const platform::TerminationRequest& request) {
    tell(request.note);
    platform::EndByRequest(request);
  } catch (const platform::Failure& failure) {
    tell(failure.note());
    return kPassFailed;
  }
}

std::string ReadNote(int from) {
  pollfd waiting{from, POLLIN, 0};
  char buffer[512];
  if (poll(&waiting, 1, 0) != 1) return {};
  const ssize_t size = read(from, buffer, sizeof buffer);
  return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
}

bool ScratchFilesLeft() {
  return Exists(std::string(rules::kNewTextFile)) || Exists(std::string(rules::kNewBackupFile));
}

// Not a test of its own: the sweep that the test below runs in this program again, under
// strace, where every hard link fails.
TEST(CopiedBackupTest, SweepUnderStrace) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under the test below";
  int operations = 0;
  {
    GameDirectory directory;
    SetUpCopiedLayout();
    platform::FailFileOperations(0);
    rules::RewriteRuleFile(CostRule());
    operations = platform::FileOperationsCounted();
  }
  int undone = 0;
  int finished = 0;
  for (int n = 1; n <= operations; ++n) {
    SCOPED_TRACE("request at operation " + std::to_string(n) + " of " + std::to_string(operations));
    GameDirectory directory;
    SetUpCopiedLayout();
    const Snapshot before = TakeSnapshot();
    const Pipe notes;
    const int status =
        WaitForChild(StartChild([&] { return RunRequestedPass(n, 0, notes.write_end()); }));
    EXPECT_EQ(DescribeStatus(status), "signal " + std::to_string(SIGTERM));
    EXPECT_EQ(ReadNote(notes.read_end()), "");
    if (TakeSnapshot() == before) {
      ++undone;
    } else {
      ++finished;
      EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
      EXPECT_TRUE(ReadBytes(kRuleFile) == CopiedTexts().new_text);
      EXPECT_TRUE(ReadBytes(kBackup) == CopiedTexts().old_text);
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(undone, 0);
  EXPECT_GT(finished, 0);

  // And with an undo step failing soon after the request: what is left is in the note.
  for (int n = 1; n <= operations; ++n) {
    for (int m = n + 1; m <= n + 8; ++m) {
      SCOPED_TRACE("request at operation " + std::to_string(n) + ", failure at " +
                   std::to_string(m));
      GameDirectory directory;
      SetUpCopiedLayout();
      const Pipe notes;
      WaitForChild(StartChild([&] { return RunRequestedPass(n, m, notes.write_end()); }));
      const std::string note = ReadNote(notes.read_end());
      if (ScratchFilesLeft()) {
        EXPECT_NE(note, "") << ListDirectory();
      }
      if (note.find(" is as it was;") != std::string::npos) {
        EXPECT_TRUE(ReadBytes(kRuleFile) == CopiedTexts().old_text);
      }
      if (HasFailure()) return;
    }
  }
}

TEST(CopiedBackupTest, RequestAtAnyOperationEndsTheRunWithTheUndoFinished) {
  GameDirectory directory;
  EXPECT_EQ(RunUnderStrace({{"link,linkat", "error=EPERM"}}, "CopiedBackupTest.SweepUnderStrace"),
            0);
}

}  // namespace
}  // namespace safety_tests
