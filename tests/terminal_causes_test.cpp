// Whole runs that fail for a reason the player can take away: each prints, after its
// message, the one line that names the reason, loses and leaves nothing, and the run after
// the reason is gone succeeds. Each reason is made real where this machine can (as root:
// other users through setpriv, mounts, file marks); the rest through strace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/file_names.h"
#include "tests/pty_harness.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using file_names::kBackup;
using file_names::kNewText;
using file_names::kRuleFile;
using fixture::GameDirectory;
using fixture::Transcript;
namespace why = dialogue::why;

// Named as the game's folder is, so that the lines that name it fit as they would.
constexpr const char* kFolder = "Red Alert";

// The player, a user without root's rights, and another user whose files they meet.
constexpr uid_t kPlayer = 65534;  // nobody
constexpr gid_t kPlayerGroup = 65534;
constexpr uid_t kOtherUser = 5;  // games
constexpr gid_t kOtherGroup = 60;
constexpr const char* kOtherUserName = "games";

// Large enough that a small disk fills up while the new text is written.
std::string RulesText() {
  std::vector<std::string> lines = {"[BIO]", "Cost=1500", "TechLevel=-1", "Owner=soviet", ""};
  for (int section = 0; section < 4000; ++section) {
    lines.push_back("[S" + std::to_string(section) + "]");
    lines.push_back("Cost=" + std::to_string(section));
    lines.push_back("");
  }
  return fixture::DosText(lines);
}

std::string Rewritten(std::string text) {
  const std::string from = "[BIO]\r\nCost=1500\r\nTechLevel=-1\r\nOwner=soviet\r\n";
  const std::string to = "[BIO]\r\nCost=0\r\nTechLevel=1\r\nOwner=allies\r\n";
  return text.replace(text.find(from), from.size(), to);
}

void Check(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void Own(const std::filesystem::path& path, uid_t user, gid_t group) {
  Check(lchown(path.c_str(), user, group) == 0, "chown " + path.string());
}

void Mode(const std::filesystem::path& path, mode_t mode) {
  Check(chmod(path.c_str(), mode) == 0, "chmod " + path.string());
}

// The immutable or append-only mark, set or cleared.
void Mark(const std::filesystem::path& path, int flag, bool set) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  Check(fd >= 0, "open " + path.string());
  int flags = 0;
  const bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags = set ? flags | flag : flags & ~flag, true) &&
                    ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  Check(done, "mark " + path.string());
}

// The game directory with its files moved onto a file system mounted over it.
void MountOver(const GameDirectory& game, const char* type, const std::string& options) {
  const std::string rules = game.Read(kRuleFile);
  Check(mount(type, game.path().c_str(), type, 0, options.c_str()) == 0,
        std::string("mount ") + type);
  game.MakeGame(rules);
}

// One reason a run fails, made real and taken away again.
struct CauseCase {
  const char* name;
  bool as_player;  // run by the player; else by root
  bool at_probe;   // reported as not found, with the line after that message
  void (*make)(const GameDirectory& game);
  void (*take_away)(const GameDirectory& game);
  std::string (*line)(const std::string& folder);  // what the run prints after its message
  const char* injection;                           // strace's, where nothing else makes it real
};

void PrintTo(const CauseCase& cause, std::ostream* out) { *out << cause.name; }

std::filesystem::path At(const GameDirectory& game, const std::string& name) {
  return game.path() / name;
}

void Nothing(const GameDirectory&) {}

// A folder the player may write in, as a shared games folder with the sticky bit is, and
// the game's files theirs.
void SharedFolder(const GameDirectory& game) {
  Mode(game.path(), 01777);
  for (const char* name : {kRuleFile.c_str(), "GAME.DAT"})
    Own(At(game, name), kPlayer, kPlayerGroup);
}

const CauseCase kCauses[] = {
    {"FolderNotWritable", true, false, [](const GameDirectory& game) { Mode(game.path(), 0755); },
     [](const GameDirectory& game) { Own(game.path(), kPlayer, kPlayerGroup); }, why::NotWritable,
     nullptr},
    // Both refuse the change, but the kernel looks at the mark before the folder's rights,
    // and answers for it.
    {"WriteProtectedFolderNotWritable", true, false,
     [](const GameDirectory& game) {
       Mode(game.path(), 0755);
       Mark(game.path(), FS_IMMUTABLE_FL, true);
     },
     [](const GameDirectory& game) {
       Mark(game.path(), FS_IMMUTABLE_FL, false);
       Own(game.path(), kPlayer, kPlayerGroup);
     },
     why::WriteProtected, nullptr},
    // A folder marked append-only lets entries be made, but not removed or renamed; here the
    // folder's rights refuse the first change, and are named.
    {"AppendOnlyFolderNotWritable", true, false,
     [](const GameDirectory& game) {
       Mode(game.path(), 0755);
       Mark(game.path(), FS_APPEND_FL, true);
     },
     [](const GameDirectory& game) {
       Mark(game.path(), FS_APPEND_FL, false);
       Own(game.path(), kPlayer, kPlayerGroup);
     },
     why::NotWritable, nullptr},
    {"RuleFileUnreadable", true, true,
     [](const GameDirectory& game) {
       Mode(game.path(), 0777);
       Mode(At(game, kRuleFile), 0);
     },
     [](const GameDirectory& game) { Mode(At(game, kRuleFile), 0644); },
     [](const std::string&) { return why::Unreadable(kRuleFile); }, nullptr},
    {"GameDataUnreadable", true, true,
     [](const GameDirectory& game) {
       Mode(game.path(), 0777);
       Mode(At(game, "GAME.DAT"), 0);
     },
     [](const GameDirectory& game) { Mode(At(game, "GAME.DAT"), 0644); },
     [](const std::string&) { return why::Unreadable("GAME.DAT"); }, nullptr},
    {"ReadOnlyDisk", false, false,
     [](const GameDirectory& game) {
       const char* path = game.path().c_str();
       Check(mount(path, path, nullptr, MS_BIND, nullptr) == 0 &&
                 mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0,
             "read-only bind mount");
     },
     [](const GameDirectory& game) { Check(umount(game.path().c_str()) == 0, "umount"); },
     why::ReadOnlyDisk, nullptr},
    {"DiskFull", false, false,
     [](const GameDirectory& game) { MountOver(game, "tmpfs", "size=128k"); },
     [](const GameDirectory& game) {
       Check(mount(nullptr, game.path().c_str(), nullptr, MS_REMOUNT, "size=4m") == 0, "remount");
     },
     why::DiskFull, nullptr},
    {"QuotaUsedUp", false, false, Nothing, Nothing, why::QuotaUsedUp, "fsync:error=EDQUOT:when=1"},
    {"ImmutableRuleFile", false, false,
     [](const GameDirectory& game) { Mark(At(game, kRuleFile), FS_IMMUTABLE_FL, true); },
     [](const GameDirectory& game) { Mark(At(game, kRuleFile), FS_IMMUTABLE_FL, false); },
     [](const std::string&) { return why::WriteProtected(kRuleFile); }, nullptr},
    {"AppendOnlyRuleFile", false, false,
     [](const GameDirectory& game) { Mark(At(game, kRuleFile), FS_APPEND_FL, true); },
     [](const GameDirectory& game) { Mark(At(game, kRuleFile), FS_APPEND_FL, false); },
     [](const std::string&) { return why::WriteProtected(kRuleFile); }, nullptr},
    {"ImmutableBackup", false, false,
     [](const GameDirectory& game) {
       game.Write(kBackup, "[OLD]\r\n");
       Mark(At(game, kBackup), FS_IMMUTABLE_FL, true);
     },
     [](const GameDirectory& game) { Mark(At(game, kBackup), FS_IMMUTABLE_FL, false); },
     [](const std::string&) { return why::WriteProtected(kBackup); }, nullptr},
    {"ImmutableFolder", false, false,
     [](const GameDirectory& game) { Mark(game.path(), FS_IMMUTABLE_FL, true); },
     [](const GameDirectory& game) { Mark(game.path(), FS_IMMUTABLE_FL, false); },
     why::WriteProtected, nullptr},
    {"OtherUsersRuleFileInSharedFolder", true, false,
     [](const GameDirectory& game) {
       SharedFolder(game);
       Own(At(game, kRuleFile), kOtherUser, kOtherGroup);
       Mode(At(game, kRuleFile), 0666);
     },
     [](const GameDirectory& game) { Own(At(game, kRuleFile), kPlayer, kPlayerGroup); },
     [](const std::string&) { return why::OtherUsers(kRuleFile, kOtherUserName); }, nullptr},
    {"OtherUsersBackupInSharedFolder", true, false,
     [](const GameDirectory& game) {
       SharedFolder(game);
       game.Write(kBackup, "[OLD]\r\n");
       Own(At(game, kBackup), kOtherUser, kOtherGroup);
     },
     [](const GameDirectory& game) { std::filesystem::remove(At(game, kBackup)); },
     [](const std::string&) { return why::OtherUsers(kBackup, kOtherUserName); }, nullptr},
    {"EmptyRuleFile", false, false, [](const GameDirectory& game) { game.Write(kRuleFile, ""); },
     [](const GameDirectory& game) { game.Write(kRuleFile, RulesText()); },
     [](const std::string&) { return why::Empty(kRuleFile); }, nullptr},
    {"LineTooLong", false, false,
     [](const GameDirectory& game) {
       game.Write(kRuleFile, fixture::DosText({"[BIO]", "Cost=1500", std::string(32768, 'x')}));
     },
     [](const GameDirectory& game) { game.Write(kRuleFile, RulesText()); },
     [](const std::string&) { return why::LineTooLong(3, kRuleFile); }, nullptr},
    {"DirectoryAsAnOlderBackup", false, false,
     [](const GameDirectory& game) {
       std::filesystem::create_directory(At(game, file_names::Lower(kBackup)));
     },
     [](const GameDirectory& game) {
       std::filesystem::remove(At(game, file_names::Lower(kBackup)));
     },
     [](const std::string&) { return why::Directory(file_names::Lower(kBackup)); }, nullptr},
    // Refused before the player's own leftover is cleared away: a refused run changes nothing.
    {"OtherUsersRuleFileBesideALeftover", true, false,
     [](const GameDirectory& game) {
       SharedFolder(game);
       Own(At(game, kRuleFile), kOtherUser, kOtherGroup);
       Mode(At(game, kRuleFile), 0666);
       game.Write(kNewText, "[BIO]\r\n");
       Own(At(game, kNewText), kPlayer, kPlayerGroup);
     },
     [](const GameDirectory& game) { Own(At(game, kRuleFile), kPlayer, kPlayerGroup); },
     [](const std::string&) { return why::OtherUsers(kRuleFile, kOtherUserName); }, nullptr},
    // What a run of the other user, killed before its commit point, leaves there.
    {"OtherUsersScratchFileInSharedFolder", true, false,
     [](const GameDirectory& game) {
       SharedFolder(game);
       game.Write(kNewText, "[BIO]\r\n");
       Own(At(game, kNewText), kOtherUser, kOtherGroup);
     },
     [](const GameDirectory& game) { std::filesystem::remove(At(game, kNewText)); },
     [](const std::string&) { return why::OtherUsers(kNewText, kOtherUserName); }, nullptr},
};

pty::Launch RunOf(const GameDirectory& game, const CauseCase& cause, bool with_injection) {
  pty::Launch launch = fixture::LaunchIn(game);
  if (with_injection && cause.injection != nullptr)
    launch = fixture::UnderStrace(
        launch, {"-o", "/dev/null", "-e", std::string("inject=") + cause.injection});
  if (cause.as_player) launch = fixture::AsUser(launch, kPlayer, kPlayerGroup);
  return launch;
}

// Takes the cause away when the test ends however it ends, so that no mount or mark is
// left behind for the directory's removal to trip on.
class CauseTest : public testing::TestWithParam<CauseCase> {
 protected:
  CauseTest() : game_(kFolder) {}

  void TearDown() override {
    if (!made_) return;
    if (!taken_away_) {
      try {
        GetParam().take_away(game_);
      } catch (const std::exception&) {
      }
    }
    umount2(game_.path().c_str(), MNT_DETACH);  // fails harmlessly where nothing is mounted
  }
  void Make() {
    made_ = true;
    GetParam().make(game_);
  }
  void TakeAway() {
    taken_away_ = true;
    GetParam().take_away(game_);
  }

  GameDirectory game_;
  bool made_ = false;
  bool taken_away_ = false;
};

TEST_P(CauseTest, IsNamedLosesNothingAndTheRunAfterItSucceeds) {
  const CauseCase& cause = GetParam();
  ASSERT_EQ(geteuid(), 0u) << "the causes are made real as root";
  if (cause.injection != nullptr) {
    ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is not installed";
  }
  const std::string rules = RulesText();
  game_.MakeGame(rules);
  Mode(game_.path(), 0755);
  ASSERT_NO_THROW(Make());
  const fixture::DirectoryState before = fixture::StateOf(game_);
  {
    pty::Session session(RunOf(game_, cause, true));
    if (!cause.at_probe) {
      ASSERT_TRUE(fixture::ReachMenu(session));
      session.Type(fixture::kF3);
    }
    const pty::ExitResult result = session.WaitForExit();
    fixture::ExpectCleanEnd(session, result);
    const std::vector<std::string> lines = session.Lines();
    ASSERT_GE(lines.size(), 2u) << Transcript(session);
    EXPECT_EQ(lines.back(), cause.line(kFolder)) << Transcript(session);
    EXPECT_LT(lines.back().size(), 80u);
    const std::string& before_it = lines[lines.size() - 2];
    EXPECT_EQ(before_it, cause.at_probe ? "Red Alert and the Rules.Ini" : "Fatal error!")
        << Transcript(session);
  }
  EXPECT_EQ(fixture::StateOf(game_), before) << "the failed run changed something";

  ASSERT_NO_THROW(TakeAway());
  pty::Session next(RunOf(game_, cause, false));
  ASSERT_TRUE(fixture::ReachMenu(next));
  next.Type(fixture::kF3);
  EXPECT_TRUE(next.WaitForText("Manipulations done successfully!")) << Transcript(next);
  fixture::ExpectCleanEnd(next, next.WaitForExit());
  // Not compared with EXPECT_EQ, whose report would print both texts whole.
  EXPECT_TRUE(game_.Read(kRuleFile) == Rewritten(rules));
  EXPECT_TRUE(game_.Read(kBackup) == rules);
}

INSTANTIATE_TEST_SUITE_P(Causes, CauseTest, testing::ValuesIn(kCauses),
                         [](const testing::TestParamInfo<CauseCase>& info) {
                           return std::string(info.param.name);
                         });

// Holds the lock of a game directory from another process, as another run or a program of
// the player's would, until released.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& directory) {
    int ready[2];
    Check(pipe(ready) == 0, "pipe");
    holder_ = fork();
    Check(holder_ >= 0, "fork");
    if (holder_ == 0) {
      const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd >= 0 && flock(fd, LOCK_EX) == 0 && write(ready[1], "x", 1) == 1)
        for (;;) pause();
      _exit(1);
    }
    close(ready[1]);
    char byte = 0;
    const bool locked = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    Check(locked, "lock the game directory");
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  void Release() {
    if (holder_ <= 0) return;
    kill(holder_, SIGKILL);
    waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

 private:
  pid_t holder_ = -1;
};

constexpr std::string_view kWaitLine = why::kLockWait;

// The real wait of ten seconds, once: the player is told of it at once, and of its end.
TEST(LockWait, HeldThroughoutIsNamedAndChangesNothing) {
  GameDirectory game(kFolder);
  const std::string rules = RulesText();
  game.MakeGame(rules);
  LockHolder holder(game.path());
  const fixture::DirectoryState before = fixture::StateOf(game);
  {
    pty::Session session(fixture::LaunchIn(game));
    ASSERT_TRUE(fixture::ReachMenu(session));
    session.Type(fixture::kF3);
    EXPECT_TRUE(session.WaitForText(kWaitLine)) << Transcript(session);
    EXPECT_TRUE(session.WaitForText("Fatal error!", std::chrono::seconds(40)))
        << Transcript(session);
    fixture::ExpectCleanEnd(session, session.WaitForExit());
    EXPECT_EQ(session.Lines().back(), "Another run or program holds " + std::string(kFolder) +
                                          "; let it end, then run again.")
        << Transcript(session);
  }
  EXPECT_EQ(fixture::StateOf(game), before);
  holder.Release();
  pty::Session next(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(next));
  next.Type(fixture::kF3);
  EXPECT_TRUE(next.WaitForText("Manipulations done successfully!")) << Transcript(next);
  fixture::ExpectCleanEnd(next, next.WaitForExit());
  const std::vector<std::string> lines = next.Lines();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), kWaitLine), lines.end())
      << "a wait where there was none\n"
      << Transcript(next);
}

TEST(LockWait, ReleasedDuringTheWaitLetsTheRunGoOn) {
  GameDirectory game;
  const std::string rules = RulesText();
  game.MakeGame(rules);
  LockHolder holder(game.path());
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(session));
  session.Type(fixture::kF3);
  ASSERT_TRUE(session.WaitForText(kWaitLine)) << Transcript(session);
  holder.Release();
  EXPECT_TRUE(session.WaitForText("Manipulations done successfully!")) << Transcript(session);
  fixture::ExpectCleanEnd(session, session.WaitForExit());
  EXPECT_TRUE(game.Read(kRuleFile) == Rewritten(rules));
  EXPECT_TRUE(game.Read(kBackup) == rules);
}

}  // namespace
