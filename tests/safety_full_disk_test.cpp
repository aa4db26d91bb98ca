// The pass where the new text does not fit: a small file system, and a file size limit.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/file_names.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Listing;

struct SpaceCase {
  const char* name;
  std::size_t rule_file_size;
  bool fits;  // whether the old and the new text fit side by side
};

void PrintTo(const SpaceCase& space, std::ostream* out) { *out << space.name; }

// Checks one pass run in a child in the current directory against what fits.
void ExpectOutcome(const SpaceCase& space, const RuleTexts& texts, const Snapshot& before,
                   int status) {
  if (space.fits) {
    EXPECT_EQ(DescribeStatus(status), "exit " + std::to_string(kPassSucceeded));
    EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
    EXPECT_TRUE(ReadBytes(kRuleFile) == texts.new_text);
    EXPECT_TRUE(ReadBytes(kBackup) == texts.old_text);
  } else {
    // The exact code matters: 10 is a platform::Failure, while 11 would be some other exception
    // and 12 a failed setup of the child.
    EXPECT_EQ(DescribeStatus(status), "exit " + std::to_string(kPassFailed));
    EXPECT_EQ(TakeSnapshot(), before);
  }
}

// A 256 KiB tmpfs, entered for the life of the object.
class SmallDisk {
 public:
  // Does not throw when mounting fails: the reason goes to error_, and usable() has to be asked
  // before anything is written, since the current directory may still be the one outside.
  SmallDisk() {
    mkdir("disk", 0755);
    mounted_ = mount("tmpfs", "disk", "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") == 0;
    if (!mounted_) error_ = std::strerror(errno);
    if (mounted_ && chdir("disk") != 0) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (!mounted_) return;
    // A file system that is a process's current directory is busy, so this one is left before it
    // is unmounted. MNT_DETACH takes a busy mount out of the tree at once and releases it when its
    // last user is gone.
    if (chdir("..") != 0 || umount("disk") != 0) umount2("disk", MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool usable() const { return mounted_ && error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  bool mounted_ = false;
  std::string error_;
};

class SmallDiskTest : public testing::TestWithParam<SpaceCase> {};

TEST_P(SmallDiskTest, FullDiskLeavesEveryFileAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  GameDirectory directory;
  // Declared after the directory, so destroyed first: the tmpfs is unmounted before the scratch
  // directory around it goes.
  const SmallDisk disk;
  if (!disk.usable()) GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.error();
  const RuleTexts texts = GenerateRuleTexts(GetParam().rule_file_size);
  WriteFile(kRuleFile, texts.old_text);
  const Snapshot before = TakeSnapshot();
  const int status = WaitForChild(StartChild(RunPassForExitCode));
  ExpectOutcome(GetParam(), texts, before, status);
}

// The old text stays while the new one is written, so both need room: 180 KiB plus a new text only
// slightly shorter is well over 256 KiB, while 96 KiB twice is about 192.
INSTANTIATE_TEST_SUITE_P(Sizes, SmallDiskTest,
                         testing::Values(SpaceCase{"MostOfTheDisk", 180 * 1024, false},
                                         SpaceCase{"LessThanHalf", 96 * 1024, true}),
                         [](const testing::TestParamInfo<SpaceCase>& info) {
                           return std::string(info.param.name);
                         });

// Under the limit any write beyond 128 KiB fails, and mid-buffer at that.
constexpr rlim_t kFileSizeLimit = 128 * 1024 + 100;

class FileSizeLimitTest : public testing::TestWithParam<SpaceCase> {};

TEST_P(FileSizeLimitTest, WriteBeyondTheLimitLeavesEveryFileAsItWas) {
  GameDirectory directory;
  const RuleTexts texts = GenerateRuleTexts(GetParam().rule_file_size);
  WriteFile(kRuleFile, texts.old_text);
  const Snapshot before = TakeSnapshot();
  const int status = WaitForChild(StartChild([] {
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG, which the
    // pass can report. The limit holds for a whole process, so it is set in the child only, after
    // the parent has written the rule file.
    if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0)
      return static_cast<int>(kChildSetupFailed);
    return RunPassForExitCode();
  }));
  ExpectOutcome(GetParam(), texts, before, status);
}

// The limit counts for each file by itself, so the length of the new text decides: about 100 KiB
// is below the 131172 bytes allowed, while 200 KiB shrinks too little to get below them.
INSTANTIATE_TEST_SUITE_P(Sizes, FileSizeLimitTest,
                         testing::Values(SpaceCase{"OverTheLimit", 200 * 1024, false},
                                         SpaceCase{"UnderTheLimit", 100 * 1024, true}),
                         [](const testing::TestParamInfo<SpaceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace safety_tests
