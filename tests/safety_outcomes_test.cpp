// What a pass leaves behind on input it must refuse, and on input it must take.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "app/cause_lines.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "rules/rewrite_pass.h"
#include "tests/file_names.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

using file_names::Capitalised;
using file_names::kBackup;
using file_names::kNewText;
using file_names::kRuleFile;
using file_names::Listing;
using file_names::Lower;
using file_names::LowerStem;

constexpr uid_t kNobody = 65534;

const RuleTexts& Texts() {
  static const RuleTexts texts = GenerateRuleTexts(64 * 1024);
  return texts;
}

struct BadInput {
  const char* name;
  std::function<void()> set_up;
  bool unprivileged = false;  // permissions must hold, which they do not for root
};

void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

// Gives up root so that permission bits count; returns false when that is not possible.
bool DropPrivileges() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

class BadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, FailsAndChangesNothing) {
  GameDirectory directory;
  GetParam().set_up();
  const Snapshot before = TakeSnapshot();
  const bool unprivileged = GetParam().unprivileged;
  const int status = WaitForChild(StartChild([unprivileged] {
    if (unprivileged && !DropPrivileges()) return static_cast<int>(kChildSetupFailed);
    return RunPassForExitCode();
  }));
  if (WIFEXITED(status) && WEXITSTATUS(status) == kChildSetupFailed)
    GTEST_SKIP() << "cannot drop root privileges, so permissions would not hold";
  chmod(".", 0700);  // the snapshot must be able to read what is there
  EXPECT_EQ(DescribeStatus(status), "exit " + std::to_string(kPassFailed));
  EXPECT_EQ(TakeSnapshot(), before);
}

void WriteRuleFile(std::string_view bytes) { WriteFile(kRuleFile, bytes); }

INSTANTIATE_TEST_SUITE_P(
    Refused, BadInputTest,
    testing::Values(BadInput{"EmptyRuleFile", [] { WriteRuleFile(""); }},
                    BadInput{"ControlZFirstByte", [] { WriteRuleFile("\x1a" + Texts().old_text); }},
                    BadInput{"OverlongLineInTheMiddle",
                             [] {
                               WriteRuleFile(Texts().old_text + std::string(32768, 'x') + "\r\n" +
                                             Texts().old_text);
                             }},
                    BadInput{"NoRuleFile", [] { WriteFile(kBackup, Texts().old_text); }},
                    BadInput{"StaleBackupCannotBeRemoved",
                             [] {
                               WriteRuleFile(Texts().old_text);
                               mkdir(kBackup.c_str(), 0755);
                               WriteFile(kBackup + "/KEEP.ME", "kept");
                             }},
                    BadInput{"LowerCaseStaleBackupCannotBeRemoved",
                             [] {
                               WriteRuleFile(Texts().old_text);
                               mkdir(Lower(kBackup).c_str(), 0755);
                               WriteFile(Lower(kBackup) + "/KEEP.ME", "kept");
                             }},
                    BadInput{"RuleFileIsADirectory",
                             [] {
                               mkdir(kRuleFile.c_str(), 0755);
                               WriteFile(kRuleFile + "/KEEP.ME", "kept");
                             }},
                    BadInput{"RuleFileIsAFifo", [] { mkfifo(kRuleFile.c_str(), 0644); }},
                    BadInput{"UnreadableRuleFile",
                             [] { WriteFile(kRuleFile, Texts().old_text, 0); }, true},
                    BadInput{"LinkUnderTheNewTextName",
                             [] {
                               WriteRuleFile(Texts().old_text);
                               WriteFile("OUTSIDE", "not to be touched");
                               EXPECT_EQ(symlink("OUTSIDE", kNewText.c_str()), 0);
                             }},
                    BadInput{"ReadOnlyGameDirectory",
                             [] {
                               WriteRuleFile(Texts().old_text);
                               WriteFile(kBackup, "[OLD]\r\n");
                               chmod(".", 0555);
                             },
                             true}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

struct GoodInput {
  const char* name;
  std::string rule_file;
  int mode;
  std::string stale_backup;  // empty: none
};

void PrintTo(const GoodInput& input, std::ostream* out) { *out << input.name; }

class GoodInputTest : public testing::TestWithParam<GoodInput> {};

TEST_P(GoodInputTest, RewritesUnderTheSameNameAndKeepsTheFormerFile) {
  const GoodInput& input = GetParam();
  const ScopedUmask mask(022);
  GameDirectory directory;
  WriteFile(input.rule_file, Texts().old_text, input.mode);
  if (!input.stale_backup.empty()) WriteFile(input.stale_backup, "[OLD]\r\n");
  rules::RewriteRuleFile(CostRule());
  EXPECT_EQ(ListDirectory(), Listing({kBackup, input.rule_file}));
  EXPECT_TRUE(ReadBytes(input.rule_file) == Texts().new_text);
  EXPECT_TRUE(ReadBytes(kBackup) == Texts().old_text);
  EXPECT_EQ(PermissionBits(input.rule_file), input.mode);
  EXPECT_EQ(PermissionBits(kBackup), input.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Taken, GoodInputTest,
    testing::Values(GoodInput{"GroupReadable", kRuleFile, 0640, ""},
                    GoodInput{"GroupWritableDespiteUmask", kRuleFile, 0664, ""},
                    GoodInput{"LowerCaseName", Lower(kRuleFile), 0644, ""},
                    GoodInput{"LowerCaseStaleBackup", kRuleFile, 0644, Lower(kBackup)},
                    GoodInput{"MixedCaseBoth", Capitalised(kRuleFile), 0600, LowerStem(kBackup)}),
    [](const testing::TestParamInfo<GoodInput>& info) { return std::string(info.param.name); });

// The exact name wins, and its twin in another spelling is neither read nor in the way.
TEST(CaseTwinTest, ExactNameIsRewrittenBesideItsTwin) {
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  WriteFile(Lower(kRuleFile), "[TWIN]\r\n");
  rules::RewriteRuleFile(CostRule());
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile, Lower(kRuleFile)}));
  EXPECT_TRUE(ReadBytes(kRuleFile) == Texts().new_text);
  EXPECT_TRUE(ReadBytes(kBackup) == Texts().old_text);
  EXPECT_EQ(ReadBytes(Lower(kRuleFile)), "[TWIN]\r\n");
}

// Names a crashed earlier run of the same process id may have left: none is followed,
// replaced or removed.
TEST(LeftoverTest, TemporaryNamesInTheWayAreLeftAlone) {
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  WriteFile("OUTSIDE", "not to be touched");
  const std::string stem = kRuleFile + "." + std::to_string(getpid()) + "-";
  ASSERT_EQ(symlink("OUTSIDE", (stem + "0.new").c_str()), 0);
  WriteFile(stem + "1.new", "an earlier attempt");
  rules::RewriteRuleFile(CostRule());
  EXPECT_EQ(ListDirectory(),
            Listing({"OUTSIDE", kBackup, kRuleFile, stem + "0.new", stem + "1.new"}));
  EXPECT_EQ(ReadBytes("OUTSIDE"), "not to be touched");
  EXPECT_EQ(ReadBytes(stem + "1.new"), "an earlier attempt");
  EXPECT_TRUE(ReadBytes(kRuleFile) == Texts().new_text);
  EXPECT_TRUE(ReadBytes(kBackup) == Texts().old_text);
}

TEST(SecondRunTest, BackupHoldsTheOnceChangedFile) {
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  rules::RewriteRuleFile(CostRule());
  // A second rule that adds a line before each one, so the generations differ.
  rules::RewriteRuleFile([](const rules::RuleLine& current, rules::LineWriter& output) {
    output.WriteLine("; next");
    return current.line;
  });
  std::string expected;
  const std::string& once = Texts().new_text;
  for (std::size_t start = 0; start < once.size();) {
    const std::size_t next = once.find("\r\n", start) + 2;
    expected += "; next\r\n" + once.substr(start, next - start);
    start = next;
  }
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
  EXPECT_TRUE(ReadBytes(kBackup) == once);
  EXPECT_TRUE(ReadBytes(kRuleFile) == expected);
}

}  // namespace
}  // namespace safety_tests

namespace safety_tests {
namespace {

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& name) {
  struct stat status {};
  EXPECT_EQ(lstat(name.c_str(), &status), 0) << name;
  return {status.st_dev, status.st_ino};
}

// A rule file that is a link to a file elsewhere: the new text becomes a plain RULES.INI,
// the backup a plain copy of what the link led to, and that file is left as it was.
TEST(LinkTest, SymbolicLinkElsewhereIsCopiedToTheBackup) {
  const ScratchDirectory elsewhere;
  const std::string target = (elsewhere.path() / Lower(kRuleFile)).string();
  WriteFile(target, Texts().old_text);
  GameDirectory directory;
  ASSERT_EQ(symlink(target.c_str(), kRuleFile.c_str()), 0);
  rules::RewriteRuleFile(CostRule());
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
  EXPECT_EQ(KindOfEntry(kRuleFile), "file");
  EXPECT_TRUE(ReadBytes(kRuleFile) == Texts().new_text);
  EXPECT_EQ(KindOfEntry(kBackup), "file");
  EXPECT_TRUE(ReadBytes(kBackup) == Texts().old_text);
  EXPECT_TRUE(ReadBytes(target) == Texts().old_text);
}

// A second name of the rule file elsewhere in the directory keeps the old text, and the
// backup is that very file.
TEST(LinkTest, HardLinkKeepsTheOldText) {
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  ASSERT_EQ(link(kRuleFile.c_str(), "SAVED.INI"), 0);
  rules::RewriteRuleFile(CostRule());
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile, "SAVED.INI"}));
  EXPECT_TRUE(ReadBytes(kRuleFile) == Texts().new_text);
  EXPECT_TRUE(ReadBytes("SAVED.INI") == Texts().old_text);
  EXPECT_EQ(IdentityOf(kBackup), IdentityOf("SAVED.INI"));
}

// An older backup that is the rule file under another name, by either kind of link, goes
// only once the backup-to-be holds the text: afterwards both are plain files again.
struct LinkedBackup {
  const char* name;
  std::function<void()> set_up;
};

void PrintTo(const LinkedBackup& input, std::ostream* out) { *out << input.name; }

class LinkedBackupTest : public testing::TestWithParam<LinkedBackup> {};

TEST_P(LinkedBackupTest, BothBecomePlainFilesAndTheTextStays) {
  GameDirectory directory;
  GetParam().set_up();
  rules::RewriteRuleFile(CostRule());
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
  EXPECT_EQ(KindOfEntry(kRuleFile), "file");
  EXPECT_EQ(KindOfEntry(kBackup), "file");
  EXPECT_TRUE(ReadBytes(kRuleFile) == Texts().new_text);
  EXPECT_TRUE(ReadBytes(kBackup) == Texts().old_text);
}

INSTANTIATE_TEST_SUITE_P(
    Taken, LinkedBackupTest,
    testing::Values(LinkedBackup{"RuleFileLinksToTheBackup",
                                 [] {
                                   WriteFile(kBackup, Texts().old_text);
                                   EXPECT_EQ(symlink(kBackup.c_str(), kRuleFile.c_str()), 0);
                                 }},
                    LinkedBackup{"RuleFileLinksToALowerCaseBackup",
                                 [] {
                                   WriteFile(Lower(kBackup), Texts().old_text);
                                   EXPECT_EQ(symlink(Lower(kBackup).c_str(), kRuleFile.c_str()), 0);
                                 }},
                    LinkedBackup{"RuleFileHardLinkedToTheBackup",
                                 [] {
                                   WriteFile(kBackup, Texts().old_text);
                                   EXPECT_EQ(link(kBackup.c_str(), kRuleFile.c_str()), 0);
                                 }},
                    LinkedBackup{"BackupLinksToTheRuleFile",
                                 [] {
                                   WriteFile(kRuleFile, Texts().old_text);
                                   EXPECT_EQ(symlink(kRuleFile.c_str(), kBackup.c_str()), 0);
                                 }}),
    [](const testing::TestParamInfo<LinkedBackup>& info) { return std::string(info.param.name); });

// What the failure says is the refusal's own, not what an earlier call left in errno.
TEST(FifoTest, RuleFileThatIsAFifoIsRefusedForWhatItIs) {
  GameDirectory directory;
  ASSERT_EQ(mkfifo(kRuleFile.c_str(), 0644), 0);
  errno = ENOSPC;
  try {
    platform::ProbeFile(kRuleFile);
    ADD_FAILURE() << "a FIFO was taken for a rule file";
  } catch (const platform::Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              std::string(std::strerror(EINVAL)) + " at open RULES.INI, which is no plain file");
  }
}

// Run by root on a player's file, the new file is still the player's.
TEST(OwnerTest, NewRuleFileKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text, 0640);
  ASSERT_EQ(chown(kRuleFile.c_str(), kNobody, kNobody), 0);
  rules::RewriteRuleFile(CostRule());
  for (const std::string& name : {kRuleFile, kBackup}) {
    struct stat status {};
    ASSERT_EQ(stat(name.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody) << name;
    EXPECT_EQ(status.st_gid, kNobody) << name;
    EXPECT_EQ(status.st_mode & 07777, 0640u) << name;
  }
}

// The folder is named by its own name in the line that says why: whatever that name is,
// and "/" for the root of the file system, where a player can start the program too (in a
// container, say).
struct FolderName {
  const char* name;
  const char* folder;  // nullptr: the root
  const char* shown;
};

void PrintTo(const FolderName& folder, std::ostream* out) { *out << folder.name; }

class FolderNameTest : public testing::TestWithParam<FolderName> {};

TEST_P(FolderNameTest, IsShownWholeInTheLineThatSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "the folders are made the player's to read only by root";
  const FolderName& folder = GetParam();
  GameDirectory directory;
  if (folder.folder != nullptr) {
    ASSERT_EQ(mkdir(folder.folder, 0755), 0);
    ASSERT_EQ(chdir(folder.folder), 0);
  }
  ASSERT_EQ(chmod(".", 0755), 0);
  WriteFile(kRuleFile, Texts().old_text);
  const bool chrooted = folder.folder == nullptr;
  const int status = WaitForChild(StartChild([&] {
    if ((chrooted && (chroot(".") != 0 || chdir("/") != 0)) || !DropPrivileges())
      return static_cast<int>(kChildSetupFailed);
    std::string line = "(succeeded)";
    try {
      rules::RewriteRuleFile(CostRule());
    } catch (const platform::Failure& failure) {
      line = app::CauseLine(failure);
    }
    std::fprintf(stderr, "said: %s\n", line.c_str());
    return line == std::string("You may not write in ") + folder.shown +
                       "; get write access, then run again."
               ? static_cast<int>(kPassFailed)
               : static_cast<int>(kPassThrewOther);
  }));
  EXPECT_EQ(DescribeStatus(status), "exit " + std::to_string(kPassFailed));
  if (folder.folder != nullptr) {
    ASSERT_EQ(chdir(".."), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderNameTest,
                         testing::Values(FolderName{"Spaced", "Red Alert", "Red Alert"},
                                         FolderName{"OneLetter", "C", "C"},
                                         FolderName{"Root", nullptr, "/"}),
                         [](const testing::TestParamInfo<FolderName>& info) {
                           return std::string(info.param.name);
                         });

// An older backup that is a FIFO is removed like any other entry under that name, and never
// opened: opening a device or a FIFO may do something (a FIFO's writer waits for a reader).
TEST(DeviceTest, OlderBackupThatIsAFifoIsRemovedUnopened) {
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text);
  const std::string fifo = file_names::Lower(kBackup);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The system reports every open of the FIFO here, whoever makes it.
  const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(inotify_add_watch(opens, fifo.c_str(), IN_OPEN), 0);
  rules::RewriteRuleFile(CostRule());
  // Its removal is reported too, as the end of the watch.
  alignas(inotify_event) char events[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  const ssize_t reported = read(opens, events, sizeof events);
  close(opens);
  bool opened = false;
  for (ssize_t at = 0; at < reported;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    opened |= (event->mask & IN_OPEN) != 0;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  EXPECT_FALSE(opened) << "the FIFO was opened";
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
}

// Run by a player who shares the file's group but does not own it, in a folder of that
// group: only root may give the new file the owner, but the player may keep the group.
TEST(OwnerTest, NewRuleFileKeepsTheGroupOfAPlayerWhoIsNoOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another group";
  constexpr gid_t kShared = 60;  // games
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text, 0664);
  ASSERT_EQ(chown(kRuleFile.c_str(), 0, kShared), 0);
  ASSERT_EQ(chown(".", 0, kShared), 0);
  ASSERT_EQ(chmod(".", 0775), 0);
  const int status = WaitForChild(StartChild([] {
    const gid_t groups[] = {kShared};
    if (setgroups(1, groups) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      return static_cast<int>(kChildSetupFailed);
    return RunPassForExitCode();
  }));
  ASSERT_EQ(DescribeStatus(status), "exit 0");
  struct stat rewritten {};
  ASSERT_EQ(stat(kRuleFile.c_str(), &rewritten), 0);
  EXPECT_EQ(rewritten.st_gid, kShared);
  EXPECT_EQ(rewritten.st_mode & 07777, 0664u);
}

// Not a test of its own: the pass that the test below runs in this program again, under
// strace, where every hard link fails as on a file system without them.
TEST(NoHardLinksTest, PassUnderStrace) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under the test below";
  rules::RewriteRuleFile(CostRule());
}

TEST(NoHardLinksTest, BackupIsADurableCopy) {
  GameDirectory directory;
  WriteFile(kRuleFile, Texts().old_text, 0604);
  const FileIdentity original = IdentityOf(kRuleFile);
  ASSERT_EQ(RunUnderStrace({{"link,linkat", "error=EPERM"}}, "NoHardLinksTest.PassUnderStrace"), 0);
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
  EXPECT_TRUE(ReadBytes(kRuleFile) == Texts().new_text);
  EXPECT_TRUE(ReadBytes(kBackup) == Texts().old_text);
  EXPECT_FALSE(IdentityOf(kBackup) == original) << "a hard link after all";
  EXPECT_EQ(PermissionBits(kBackup), 0604);
}

}  // namespace
}  // namespace safety_tests
