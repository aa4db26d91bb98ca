// Passes where the directory cannot be locked, as on network shares and some FUSE file
// systems: strace makes flock fail the ways those do, and the passes still take turns
// where a byte-range lock works, and go on alone where none does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/files.h"
#include "rules/rewrite_pass.h"
#include "tests/file_names.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

using file_names::kBackup;
using file_names::kLock;
using file_names::kRuleFile;
using file_names::Listing;

constexpr std::string_view kMark = "; run";
constexpr int kPassesAtOnce = 4;

const RuleTexts& Texts() {
  static const RuleTexts texts = GenerateRuleTexts(1 << 20);
  return texts;
}

// Marks the first line, so that the rule file shows each run that read it.
int MarkFirstLine() {
  try {
    bool first = true;
    rules::RewriteRuleFile([&first](const rules::RuleLine& current, rules::LineWriter& output) {
      if (std::exchange(first, false)) output.WriteLine(kMark);
      return current.line;
    });
    return kPassSucceeded;
  } catch (const platform::Failure&) {
    return kPassFailed;
  }
}

int MarksAtTheStart(const std::string& text) {
  int marks = 0;
  const std::string line = std::string(kMark) + "\r\n";
  while (text.compare(marks * line.size(), line.size(), line) == 0) ++marks;
  return marks;
}

// A pass in a child, which the lock file `held` by this process keeps waiting; `waited` is
// how long the child ran.
int PassWhileHeld(const std::string& held, std::chrono::steady_clock::duration& waited) {
  const int fd = open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(fd, F_SETLK, &whole), 0);
  const auto start = std::chrono::steady_clock::now();
  const int status = WaitForChild(StartChild(MarkFirstLine), std::chrono::seconds(60));
  waited = std::chrono::steady_clock::now() - start;
  close(fd);
  return status;
}

// A pass kept waiting by a held lock file gives up after `wait`, and changes nothing.
void ExpectGivenUpAfter(std::chrono::milliseconds wait) {
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  WriteFile(kLock, "");
  const Snapshot before = TakeSnapshot();
  platform::SetLockWait(wait);
  std::chrono::steady_clock::duration waited{};
  EXPECT_EQ(DescribeStatus(PassWhileHeld(kLock, waited)), "exit " + std::to_string(kPassFailed));
  EXPECT_GE(waited, wait);
  EXPECT_EQ(TakeSnapshot(), before);
}

// The tests below run only under LockFailureTest, with flock failing.

TEST(LockFallbackTest, PassesStartedAtOnceTakeTurns) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under LockFailureTest";
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  Pipe start;
  std::vector<pid_t> passes;
  for (int i = 0; i < kPassesAtOnce; ++i) {
    const int wait_on = start.read_end();
    const int others_start = start.write_end();
    passes.push_back(StartChild([wait_on, others_start] {
      close(others_start);  // else no pass would see the end of the pipe
      char byte;
      [[maybe_unused]] const ssize_t ignored = read(wait_on, &byte, 1);  // the end of the pipe
      return MarkFirstLine();
    }));
  }
  start.CloseWriteEnd();
  for (const pid_t pass : passes)
    EXPECT_EQ(DescribeStatus(WaitForChild(pass, std::chrono::seconds(60))), "exit 0");
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
  EXPECT_EQ(MarksAtTheStart(ReadBytes(kRuleFile)), kPassesAtOnce);
  EXPECT_EQ(MarksAtTheStart(ReadBytes(kBackup)), kPassesAtOnce - 1);
}

// Shortened: what is tested here is that the pass waits and then fails, not for how long.
TEST(LockFallbackTest, HeldLockFileKeepsAPassWaitingThenOut) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under LockFailureTest";
  ExpectGivenUpAfter(std::chrono::milliseconds(300));
}

// The whole wait a player's run makes, once.
TEST(LockFallbackWaitTest, HeldLockFileKeepsAPassWaitingTenSecondsThenOut) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under LockFailureTest";
  ExpectGivenUpAfter(std::chrono::seconds(10));
}

// As a killed holder leaves it: no lock on it, so it is taken, and removed at the end.
TEST(LockFallbackTest, LeftLockFileIsTakenAndRemoved) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under LockFailureTest";
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  WriteFile(kLock, "");
  EXPECT_EQ(DescribeStatus(WaitForChild(StartChild(MarkFirstLine))), "exit 0");
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
}

// Not this program's to remove, and no lock to be had through it: the run goes on alone.
TEST(LockFallbackTest, ForeignEntryUnderTheLockFileNameStays) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under LockFailureTest";
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a directory");
    GameDirectory directory;
    WriteFile(kRuleFile, Texts().old_text);
    ASSERT_EQ(fifo ? mkfifo(kLock.c_str(), 0644) : mkdir(kLock.c_str(), 0755), 0);
    EXPECT_EQ(DescribeStatus(WaitForChild(StartChild(MarkFirstLine))), "exit 0");
    EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile, kLock + (fifo ? "" : "/")}));
  }
}

// Under LockFailureTest with byte-range locks failing too.
TEST(NoLocksTest, PassGoesOnAndLeavesNoLockFile) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under LockFailureTest";
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  EXPECT_EQ(DescribeStatus(WaitForChild(StartChild(MarkFirstLine))), "exit 0");
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
  EXPECT_EQ(MarksAtTheStart(ReadBytes(kRuleFile)), 1);
}

// What a lock file's name may hold when a run that gets the directory lock starts.
struct LeftLockFile {
  const char* name;
  void (*place)();  // puts it there
  bool locked;      // another process still holds its byte-range lock
  bool stays;
};

void PrintTo(const LeftLockFile& left, std::ostream* out) { *out << left.name; }

class LeftLockFileTest : public testing::TestWithParam<LeftLockFile> {};

// A lock file that a killed holder of the fallback lock left carries no lock: any run that
// holds the lock removes it. One that another client still locks, or that is no file, stays.
TEST_P(LeftLockFileTest, IsRemovedByAnyHolderUnlessInUse) {
  const LeftLockFile& left = GetParam();
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  left.place();
  int held = -1;
  if (left.locked) {
    held = open(kLock.c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_SETLK, &whole), 0);
  }
  // In a child: a byte-range lock of this process would not keep this process out.
  EXPECT_EQ(DescribeStatus(WaitForChild(StartChild(MarkFirstLine))), "exit 0");
  if (held >= 0) close(held);
  struct stat status {};
  EXPECT_EQ(lstat(kLock.c_str(), &status) == 0, left.stays) << ListDirectory();
  EXPECT_EQ(OtherEntries({kRuleFile.c_str(), kBackup.c_str(), kLock.c_str(), "ELSEWHERE"}),
            std::vector<std::string>{});
  EXPECT_EQ(MarksAtTheStart(ReadBytes(kRuleFile)), 1);
  if (Exists("ELSEWHERE")) {
    EXPECT_EQ(ReadBytes("ELSEWHERE"), "kept");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftLockFileTest,
    testing::Values(
        LeftLockFile{"LeftByAKilledRun", [] { WriteFile(kLock, ""); }, false, false},
        LeftLockFile{"LockedByAnotherClient", [] { WriteFile(kLock, ""); }, true, true},
        LeftLockFile{"Directory", [] { ASSERT_EQ(mkdir(kLock.c_str(), 0755), 0); }, false, true},
        LeftLockFile{"Fifo", [] { ASSERT_EQ(mkfifo(kLock.c_str(), 0644), 0); }, false, true},
        LeftLockFile{"LinkToAFile",
                     [] {
                       WriteFile("ELSEWHERE", "kept");
                       ASSERT_EQ(symlink("ELSEWHERE", kLock.c_str()), 0);
                     },
                     false, true}),
    [](const testing::TestParamInfo<LeftLockFile>& info) { return std::string(info.param.name); });

struct LockFailure {
  const char* name;
  std::vector<Injection> injections;
  const char* tests;
};

void PrintTo(const LockFailure& failure, std::ostream* out) { *out << failure.name; }

class LockFailureTest : public testing::TestWithParam<LockFailure> {};

TEST_P(LockFailureTest, PassesStillTakeTurnsOrGoOnAlone) {
  EXPECT_EQ(RunUnderStrace(GetParam().injections, GetParam().tests), 0);
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, LockFailureTest,
    testing::Values(
        // NFS without a lock daemon.
        LockFailure{"NoLockDaemon",
                    {{"flock", "error=ENOLCK"}},
                    "LockFallbackTest.*:LockFallbackWaitTest.*"},
        LockFailure{"NoDirectoryLocks", {{"flock", "error=EOPNOTSUPP"}}, "LockFallbackTest.*"},
        // NFS, where an exclusive lock needs a file open for writing.
        LockFailure{"NotOpenForWriting", {{"flock", "error=EBADF"}}, "LockFallbackTest.*"},
        // A pass's first fcntl is its byte-range lock.
        LockFailure{"NoLocksAtAll",
                    {{"flock", "error=ENOLCK"}, {"fcntl", "error=ENOLCK:when=1"}},
                    "NoLocksTest.*"}),
    [](const testing::TestParamInfo<LockFailure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace safety_tests
