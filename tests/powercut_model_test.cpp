// The power-cut file system's model: a synced write survives a cut and an unsynced one can go,
// a file never synced comes back empty, a synced directory change survives and unsynced ones
// can go, the newest first; the kernel passes the syncs on; and at the cut nothing more
// reaches the disk and the process at work dies before it runs on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/powercut_mount.h"
#include "tests/safety_helpers.h"
#include "tests/test_files.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;

enum class Sync { kNone, kFile, kData };

// What a case does on the mount, each name in its root.
class OnMount {
 public:
  explicit OnMount(fs::path root) : root_(std::move(root)) {}

  // Over the file's bytes, created where missing, as cp writes; then synced or not.
  void Write(const std::string& name, const std::string& text, Sync sync = Sync::kNone) {
    const int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (sync == Sync::kFile) {
      EXPECT_EQ(fsync(fd), 0);
    } else if (sync == Sync::kData) {
      EXPECT_EQ(fdatasync(fd), 0);
    }
    EXPECT_EQ(close(fd), 0);
  }
  void Rename(const std::string& from, const std::string& to) {
    EXPECT_EQ(rename(Path(from).c_str(), Path(to).c_str()), 0) << from << " to " << to;
  }
  void Link(const std::string& existing, const std::string& name) {
    EXPECT_EQ(link(Path(existing).c_str(), Path(name).c_str()), 0) << name;
  }
  void Unlink(const std::string& name) { EXPECT_EQ(unlink(Path(name).c_str()), 0) << name; }
  void SyncDirectory() {
    const int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsync(fd), 0);
    EXPECT_EQ(close(fd), 0);
  }

 private:
  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  fs::path root_;
};

// "B.TXT=b L.TXT+R.TXT=on disk": each file under its names, a file with several as links.
std::string Listing(const StateAfterCut& state) {
  std::string listing;
  for (const auto& [first, file] : state) {
    std::string names;
    for (const std::string& name : file.names) names += (names.empty() ? "" : "+") + name;
    listing += (listing.empty() ? "" : " ") + names + "=" + file.text;
  }
  return listing;
}

// The same of a directory, read as it stands.
std::string ListingOf(const fs::path& directory) {
  std::map<ino_t, FileAfterCut> by_file;
  for (const auto& entry : fs::directory_iterator(directory)) {
    struct stat status {};
    EXPECT_EQ(lstat(entry.path().c_str(), &status), 0);
    FileAfterCut& file = by_file[status.st_ino];
    file.names.push_back(entry.path().filename().string());
    file.text = test_files::ReadBytes(entry.path());
  }
  StateAfterCut state;
  for (auto& [ino, file] : by_file) {
    std::sort(file.names.begin(), file.names.end());
    state.emplace(file.names.front(), std::move(file));
  }
  return Listing(state);
}

constexpr const char* kOnDisk = "on disk";

struct ModelCase {
  const char* name;
  std::function<void(OnMount&)> act;
  int fsyncs;           // file syncs that must reach the file system
  int directory_syncs;  // and directory syncs
  // The state after the cut for every choice of loss: data kept, 0 to all directory changes
  // lost, then data lost, the same.
  std::vector<std::string> states;
};

void PrintTo(const ModelCase& model_case, std::ostream* out) { *out << model_case.name; }

const ModelCase kModelCases[] = {
    {"SyncedWriteSurvives",
     [](OnMount& on) { on.Write("A.TXT", "synced", Sync::kFile); },
     1,
     0,
     {"A.TXT=synced", "A.TXT=synced"}},
    {"DataSyncedWriteSurvives",
     [](OnMount& on) { on.Write("A.TXT", "synced", Sync::kData); },
     1,
     0,
     {"A.TXT=synced", "A.TXT=synced"}},
    {"UnsyncedWriteCanGo",
     [](OnMount& on) { on.Write("A.TXT", "unsynced"); },
     0,
     0,
     {"A.TXT=unsynced", "A.TXT=on disk"}},
    {"WriteAfterTheSyncCanGo",
     [](OnMount& on) {
       on.Write("A.TXT", "synced", Sync::kFile);
       on.Write("A.TXT", "later");
     },
     1,
     0,
     {"A.TXT=later", "A.TXT=synced"}},
    {"FileNeverSyncedComesBackEmpty",
     [](OnMount& on) {
       on.Write("B.TXT", "new");
       on.SyncDirectory();
     },
     0,
     1,
     {"A.TXT=on disk B.TXT=new", "A.TXT=on disk B.TXT="}},
    {"FileSyncLeavesItsNameUnsynced",
     [](OnMount& on) { on.Write("B.TXT", "b", Sync::kFile); },
     1,
     0,
     {"A.TXT=on disk B.TXT=b", "A.TXT=on disk", "A.TXT=on disk B.TXT=b", "A.TXT=on disk"}},
    {"SyncedDirectoryChangeSurvives",
     [](OnMount& on) {
       on.Write("B.TXT", "b", Sync::kFile);
       on.SyncDirectory();
       on.Rename("B.TXT", "C.TXT");
     },
     1,
     1,
     {"A.TXT=on disk C.TXT=b", "A.TXT=on disk B.TXT=b", "A.TXT=on disk C.TXT=b",
      "A.TXT=on disk B.TXT=b"}},
    {"RenameOverAFileCanGo",
     [](OnMount& on) {
       on.Write("B.TXT", "new", Sync::kFile);
       on.SyncDirectory();
       on.Rename("B.TXT", "A.TXT");
     },
     1,
     1,
     {"A.TXT=new", "A.TXT=on disk B.TXT=new", "A.TXT=new", "A.TXT=on disk B.TXT=new"}},
    {"UnsyncedChangesGoNewestFirst",
     [](OnMount& on) {
       on.Write("B.TXT", "b");
       on.Rename("A.TXT", "R.TXT");
       on.Link("R.TXT", "L.TXT");
       on.Unlink("B.TXT");
     },
     0,
     0,
     {"L.TXT+R.TXT=on disk", "B.TXT=b L.TXT+R.TXT=on disk", "B.TXT=b R.TXT=on disk",
      "A.TXT=on disk B.TXT=b", "A.TXT=on disk", "L.TXT+R.TXT=on disk", "B.TXT= L.TXT+R.TXT=on disk",
      "B.TXT= R.TXT=on disk", "A.TXT=on disk B.TXT=", "A.TXT=on disk"}},
};

class ModelTest : public testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    if (const std::string why = WhyUntested(); !why.empty())
      GTEST_SKIP() << kNotTested << ": " << why;
  }
  Scratch scratch_;
};

TEST_P(ModelTest, GivesEachStateTheDiskCanHold) {
  const fs::path backing = scratch_.NewDirectory("backing");
  test_files::WriteBytes(backing / "A.TXT", kOnDisk);
  const fs::path record = scratch_.NewDirectory("records") / "record";
  PowerCutMount mount(backing, scratch_.NewDirectory("mount"), record);
  mount.Arm(0, 0);
  OnMount on(mount.root());
  GetParam().act(on);
  if (HasFatalFailure()) return;
  const Status status = mount.GetStatus();
  EXPECT_EQ(status.fsyncs, GetParam().fsyncs);
  EXPECT_EQ(status.directory_syncs, GetParam().directory_syncs);
  mount.CutNow();
  mount.Unmount();

  const Record cut = mount.TakeRecord();
  std::vector<std::string> states;
  for (const LossChoice& choice : LossChoices(cut))
    states.push_back(Listing(MakeStateAfterCut(cut, choice)));
  EXPECT_EQ(states, GetParam().states);
  // What passed through is what the record holds as the files' present.
  EXPECT_EQ(ListingOf(backing), states.front());
  // And each state can be made on a directory as it is.
  for (const LossChoice& choice : LossChoices(cut)) {
    const StateAfterCut state = MakeStateAfterCut(cut, choice);
    WriteState(state, backing);
    EXPECT_EQ(ListingOf(backing), Listing(state)) << Describe(choice, cut);
  }
}

INSTANTIATE_TEST_SUITE_P(Model, ModelTest, testing::ValuesIn(kModelCases),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                           return std::string(info.param.name);
                         });

// A child appends line after line, each synced, and the machine dies at one request: the child
// is killed there, that request and every later one reach nothing, and the record holds what
// came before it.
TEST(CutTest, AtARequestKillsTheRunAndStopsTheDisk) {
  if (const std::string why = WhyUntested(); !why.empty())
    GTEST_SKIP() << kNotTested << ": " << why;
  constexpr int kLines = 12;
  constexpr int kCutAt = 9;
  Scratch scratch;
  const fs::path backing = scratch.NewDirectory("backing");
  test_files::WriteBytes(backing / "A.TXT", "");
  const fs::path record = scratch.NewDirectory("records") / "record";
  PowerCutMount mount(backing, scratch.NewDirectory("mount"), record);

  const RunOutcome run = RunWithCut(mount, kCutAt, [] {
    const int fd = open("A.TXT", O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return static_cast<int>(safety_tests::kChildSetupFailed);
    for (int line = 1; line <= kLines; ++line) {
      const std::string text = "line " + std::to_string(line) + "\n";
      if (write(fd, text.data(), text.size()) < 0 || fsync(fd) != 0)
        return static_cast<int>(safety_tests::kPassFailed);
    }
    return static_cast<int>(safety_tests::kPassSucceeded);
  });
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL)
      << safety_tests::DescribeStatus(run.status);
  EXPECT_FALSE(run.said_success);
  EXPECT_EQ(run.cut_at, kCutAt);
  std::istringstream trace(mount.Trace());
  std::vector<std::string> kinds{std::istream_iterator<std::string>(trace), {}};
  ASSERT_EQ(kinds.size(), static_cast<std::size_t>(kCutAt));

  // Nothing reaches the disk any more, not even from another process.
  struct stat status {};
  EXPECT_NE(stat((mount.root() / "A.TXT").c_str(), &status), 0);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(mount.GetStatus().counted, kCutAt);
  mount.Unmount();

  std::string written;
  std::string synced;
  int lines = 0;
  for (int at = 0; at + 1 < kCutAt; ++at) {
    if (kinds[at] == "write") written += "line " + std::to_string(++lines) + "\n";
    if (kinds[at] == "fsync") synced = written;
  }
  const Record cut = mount.TakeRecord();
  EXPECT_EQ(cut.cut_at, kCutAt);
  EXPECT_EQ(cut.cut_request, kinds.back());
  ASSERT_EQ(cut.files.size(), 1u);
  EXPECT_EQ(cut.files[0].current, written);
  EXPECT_EQ(cut.files[0].durable, synced);
  EXPECT_EQ(test_files::ReadBytes(backing / "A.TXT"), written);
  // The cut came amid the lines, with some synced and one at least not yet written.
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, kLines);
}

}  // namespace
}  // namespace powercut
