// The rewrite as the system sees it, traced by strace: what it makes durable and in which
// order, and what it makes of the system's own answers at one call. The seam fails an
// operation before its call, so the code that reads what the system answered never runs
// under it; here a row finds, in a traced run, the call of its kind on its file, then has
// that call answer as the row says, and checks what the run made of it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "app/cause_lines.h"
#include "platform/failure.h"
#include "rules/rewrite_pass.h"
#include "tests/file_names.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

using file_names::kBackup;
using file_names::kLock;
using file_names::kNewBackup;
using file_names::kNewText;
using file_names::kRuleFile;
using file_names::Listing;

constexpr const char* kOutcomeVariable = "RULETWISTER_TEST_OUTCOME";
constexpr const char* kLayoutVariable = "RULETWISTER_TEST_LAYOUT";

// What stands beside the rule file when the traced run starts.
enum class Layout {
  kAlone,
  kOlderBackup,   // an older backup in another spelling
  kLinkedBackup,  // RULES.BAK a second name of the rule file, as `ln` makes it
  kOddSize,       // alone, one byte longer than a whole number of the copy's reads
};
constexpr const char* kLayoutNames[] = {"alone", "older", "linked", "odd"};

// The copy of the rule file reads it 64 KiB at a time; a file one byte longer than a whole
// number of those ends with a read, and so a write, of one byte.
constexpr std::size_t kCopyRead = 64 * 1024;

// Comment lines, which the cost rule keeps, that make `text` one byte longer than a whole
// number of the copy's reads.
std::string OddFiller(const std::string& text) {
  std::size_t missing = (kCopyRead + 1 - text.size() % kCopyRead) % kCopyRead;
  if (missing < 8) missing += kCopyRead;
  std::string filler;
  while (missing > 0) {
    const std::size_t line = std::min<std::size_t>(missing, 1000);
    const std::size_t last = missing - line < 8 ? missing : line;
    filler += ";" + std::string(last - 3, 'x') + "\r\n";
    missing -= last;
  }
  return filler;
}
constexpr const char* kOlderBackup = "rules.bak";  // an older backup in another spelling
constexpr const char* kFolder = "Red Alert";

const RuleTexts& Texts() {
  static const RuleTexts texts = GenerateRuleTexts(64 * 1024);
  return texts;
}

// Not a test of its own: the run that the table below traces. It writes what it did to the
// file that kOutcomeVariable names: "succeeded" or "failed", the line that says why, the
// note, and what the folder holds afterwards.
TEST(TracedRewrite, RecordsWhatItDid) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under SystemAnswerTest";
  const char* outcome_file = std::getenv(kOutcomeVariable);
  const std::string layout = std::getenv(kLayoutVariable);
  ASSERT_NE(outcome_file, nullptr);
  // Named as a game's folder is, so that the lines that name it show it whole.
  const GameDirectory scratch;
  ASSERT_EQ(mkdir(kFolder, 0755), 0);
  ASSERT_EQ(chdir(kFolder), 0);
  const bool odd = layout == kLayoutNames[static_cast<int>(Layout::kOddSize)];
  const std::string filler = odd ? OddFiller(Texts().old_text) : "";
  const std::string old_text = Texts().old_text + filler;
  const std::string new_text = Texts().new_text + filler;
  ASSERT_TRUE(!odd || old_text.size() % kCopyRead == 1);
  WriteFile(kRuleFile, old_text);
  if (layout == kLayoutNames[static_cast<int>(Layout::kOlderBackup)]) {
    WriteFile(kOlderBackup, "[OLD]\r\n");
  }
  if (layout == kLayoutNames[static_cast<int>(Layout::kLinkedBackup)]) {
    ASSERT_EQ(link(kRuleFile.c_str(), kBackup.c_str()), 0);
  }
  const Snapshot before = TakeSnapshot();
  std::string said = "succeeded\n\n\n";
  try {
    rules::RewriteRuleFile(CostRule());
  } catch (const platform::Failure& failure) {
    said = "failed\n" + app::CauseLine(failure) + "\n" + failure.note() + "\n";
  }
  std::string state = "other: " + ListDirectory();
  if (TakeSnapshot() == before) {
    state = "unchanged";
  } else if (ListDirectory() == Listing({kBackup, kRuleFile}) && ReadBytes(kRuleFile) == new_text &&
             ReadBytes(kBackup) == old_text) {
    state = "rewritten";
  }
  std::ofstream(outcome_file) << said << state << "\n";
  ASSERT_EQ(chdir(".."), 0);
}

struct Outcome {
  std::string result, line, note, state;
};

// One traced run of the rewrite beside `layout`, with `injections` in force: what it did,
// and the lines of its trace, each descriptor followed by the file it is open on.
struct TracedRun {
  Outcome outcome;
  std::vector<std::string> trace;
};

TracedRun TraceRewrite(const std::vector<Injection>& injections, Layout layout) {
  const ScratchDirectory scratch;
  const std::string outcome_file = (scratch.path() / "outcome").string();
  const std::string log = (scratch.path() / "trace").string();
  setenv(kOutcomeVariable, outcome_file.c_str(), 1);
  setenv(kLayoutVariable, kLayoutNames[static_cast<int>(layout)], 1);
  const int status = RunUnderStrace(injections, "TracedRewrite.RecordsWhatItDid", log, true);
  unsetenv(kOutcomeVariable);
  unsetenv(kLayoutVariable);
  EXPECT_EQ(status, 0) << "the traced run failed a check of its own";
  TracedRun run;
  std::istringstream outcome(ReadBytes(outcome_file));
  for (std::string* field :
       {&run.outcome.result, &run.outcome.line, &run.outcome.note, &run.outcome.state})
    std::getline(outcome, *field);
  std::istringstream lines(ReadBytes(log));
  for (std::string line; std::getline(lines, line);) run.trace.push_back(line);
  return run;
}

// Where in `trace`, from `from` on, the first line stands that is a call of `call` and holds
// each of `parts`; trace.size() where none does.
std::size_t Find(const std::vector<std::string>& trace, std::size_t from, const std::string& call,
                 std::initializer_list<std::string> parts = {}) {
  for (std::size_t at = from; at < trace.size(); ++at) {
    const std::string& line = trace[at];
    if (line.find(" " + call + "(") == std::string::npos) continue;
    if (std::all_of(parts.begin(), parts.end(),
                    [&](const std::string& part) { return line.find(part) != std::string::npos; }))
      return at;
  }
  return trace.size();
}

std::string Path(const std::string& name) { return "/" + name + ">"; }  // as -y shows a file
std::string Quoted(const std::string& name) { return "\"" + name + "\""; }
const std::string kFolderSynced = "/" + std::string(kFolder) + ">)";

std::string Failed(const std::string& text, const std::string& place) {
  return text + " at " + place + ".";
}

const std::string kIoError = "Input/output error";

// One answer of the system, at the `occurrence`-th call of `call` whose traced line holds
// `on`. A run that fails must leave the folder as it was and say `line`; one that succeeds
// must have rewritten the file.
struct SystemAnswer {
  const char* name;
  const char* call;
  std::string on;
  int occurrence;
  const char* answer;
  Layout layout;
  bool succeeds;
  std::string line;
  std::vector<Injection> with = {};  // further answers, in the traced run and in the run
};

void PrintTo(const SystemAnswer& answer, std::ostream* out) { *out << answer.name; }

const std::vector<SystemAnswer>& Answers() {
  static const std::vector<SystemAnswer> answers = {
      // Reading the rule file.
      {"ReadError", "pread64", Path(kRuleFile), 1, "error=EIO", Layout::kAlone, false,
       Failed(kIoError, "read " + kRuleFile)},
      {"ReadInterrupted", "pread64", Path(kRuleFile), 1, "error=EINTR", Layout::kAlone, true, ""},
      {"OpenRefused", "openat", Quoted(kRuleFile) + ", O_RDONLY|O_NOCTTY", 1, "error=EACCES",
       Layout::kAlone, false,
       kRuleFile + " is there, but you may not read it; get read access first."},
      {"StatOfTheOpenRuleFileFails", "newfstatat", Path(kRuleFile) + ", \"\"", 1, "error=EIO",
       Layout::kAlone, false, Failed(kIoError, "open " + kRuleFile)},
      {"StatForTheNewFileFails", "newfstatat", Path(kRuleFile) + ", \"\"", 2, "error=EIO",
       Layout::kAlone, false, Failed(kIoError, "stat " + kRuleFile)},
      // The new text.
      {"CreateRefused", "openat", Quoted(kNewText) + ", O_WRONLY|O_CREAT", 1, "error=EACCES",
       Layout::kAlone, false, "You may not write in Red Alert; get write access, then run again."},
      {"CreateOnAReadOnlyDisk", "openat", Quoted(kNewText) + ", O_WRONLY|O_CREAT", 1, "error=EROFS",
       Layout::kAlone, false, "Red Alert is on a read-only disk; copy the game to another one."},
      {"CreateOnAFullDisk", "openat", Quoted(kNewText) + ", O_WRONLY|O_CREAT", 1, "error=ENOSPC",
       Layout::kAlone, false, "The disk of Red Alert is full; free some space, then run again."},
      {"CreateBeyondTheQuota", "openat", Quoted(kNewText) + ", O_WRONLY|O_CREAT", 1, "error=EDQUOT",
       Layout::kAlone, false, "Your disk quota for Red Alert is used up; free some space first."},
      {"WriteError", "write", Path(kNewText), 1, "error=EIO", Layout::kAlone, false,
       Failed(kIoError, "write " + kNewText)},
      {"WriteInterrupted", "write", Path(kNewText), 1, "error=EINTR", Layout::kAlone, true, ""},
      {"ModeNotSet", "fchmod", Path(kNewText), 1, "error=EIO", Layout::kAlone, false,
       Failed(kIoError, "chmod " + kNewText)},
      // FAT through FUSE and the kernel's vfat keep no permission bits, and say so.
      {"ModeRefusedByTheFileSystem", "fchmod", Path(kNewText), 1, "error=EPERM", Layout::kAlone,
       true, ""},
      {"ModeNotKeptByTheFileSystem", "fchmod", Path(kNewText), 1, "error=ENOSYS", Layout::kAlone,
       true, ""},
      {"CloseError", "close", Path(kNewText), 1, "error=EIO", Layout::kAlone, false,
       Failed(kIoError, "close " + kNewText)},
      // The backup-to-be: the player's text synced, then linked, else copied.
      {"RuleFileSyncError", "fsync", Path(kRuleFile), 1, "error=EIO", Layout::kAlone, false,
       Failed(kIoError, "sync " + kRuleFile)},
      {"RuleFileSyncNotOffered", "fsync", Path(kRuleFile), 1, "error=EINVAL", Layout::kAlone, true,
       ""},
      {"LinkError", "linkat", Quoted(kNewBackup), 1, "error=EIO", Layout::kAlone, false,
       Failed(kIoError, "link " + kNewBackup)},
      {"LinksRefused", "linkat", Quoted(kNewBackup), 1, "error=EPERM", Layout::kAlone, true, ""},
      {"LinksRefusedForAFileThatEndsInAReadOfOneByte", "linkat", Quoted(kNewBackup), 1,
       "error=EPERM", Layout::kOddSize, true, ""},
      {"LinksNotImplemented", "linkat", Quoted(kNewBackup), 1, "error=ENOSYS", Layout::kAlone, true,
       ""},
      {"LinksNotSupported", "linkat", Quoted(kNewBackup), 1, "error=EOPNOTSUPP", Layout::kAlone,
       true, ""},
      {"TooManyLinks", "linkat", Quoted(kNewBackup), 1, "error=EMLINK", Layout::kAlone, true, ""},
      {"LinkAcrossFileSystems", "linkat", Quoted(kNewBackup), 1, "error=EXDEV", Layout::kAlone,
       true, ""},
      {"CopyReadError", "pread64", Path(kRuleFile), 2, "error=EIO", Layout::kAlone, false,
       Failed(kIoError, "read " + kRuleFile)},
      // The names.
      {"LookUpError", "newfstatat", Quoted(kNewText), 1, "error=EIO", Layout::kAlone, false,
       Failed(kIoError, "look up " + kNewText)},
      {"CommitRefused", "rename", Quoted(kNewText) + ", " + Quoted(kRuleFile), 1, "error=EIO",
       Layout::kAlone, false, Failed(kIoError, "rename " + kNewText + " to " + kRuleFile)},
      {"OlderBackupNotRemoved", "unlink", Quoted(kOlderBackup), 1, "error=EIO",
       Layout::kOlderBackup, false, Failed(kIoError, "remove " + std::string(kOlderBackup))},
      // The listing of the folder for the older backups; the lock took the first open.
      {"FolderNotListed", "openat", "\".\", O_RDONLY|O_CLOEXEC|O_DIRECTORY", 2, "error=EACCES",
       Layout::kAlone, false,
       std::string(kFolder) + " is there, but you may not read it; get read access first."},
      // The second look at the open folder: the first is the test's own, before the run.
      {"FolderListingNotOpened", "newfstatat", Path(kFolder) + ", \"\"", 2, "error=EIO",
       Layout::kAlone, false, Failed(kIoError, "reading the directory")},
      // The lock.
      {"LockError", "flock", "", 1, "error=EIO", Layout::kAlone, false,
       Failed(kIoError, "lock directory")},
      {"LockHeldOnce", "flock", "", 1, "error=EAGAIN", Layout::kAlone, true, ""},
      {"LockInterrupted", "flock", "", 1, "error=EINTR", Layout::kAlone, true, ""},
      // File systems that lock no directory: the lock file takes its place.
      {"NoDirectoryLockInvalid", "flock", "", 1, "error=EINVAL", Layout::kAlone, true, ""},
      {"NoDirectoryLockNotImplemented", "flock", "", 1, "error=ENOSYS", Layout::kAlone, true, ""},
      // Where the folder cannot be locked, the lock file's byte-range lock: held, as other
      // systems than Linux say, or interrupted, it is tried again.
      {"LockFileHeldOnce",
       "fcntl",
       Path(kLock) + ", F_SETLK",
       1,
       "error=EACCES",
       Layout::kAlone,
       true,
       "",
       {{"flock", "error=ENOLCK"}}},
      {"LockFileInterrupted",
       "fcntl",
       Path(kLock) + ", F_SETLK",
       1,
       "error=EINTR",
       Layout::kAlone,
       true,
       "",
       {{"flock", "error=ENOLCK"}}},
      // The folder opened for its sync before the commit: the lock and the listing took
      // the first two opens.
      {"FolderNotOpenedForItsSync", "openat", "\".\", O_RDONLY|O_CLOEXEC|O_DIRECTORY", 3,
       "error=EMFILE", Layout::kAlone, false, Failed("Too many open files", "open directory")},
      {"FolderNotOpenedForTheLock", "openat", "\".\", O_RDONLY|O_CLOEXEC|O_DIRECTORY", 1,
       "error=EMFILE", Layout::kAlone, false, Failed("Too many open files", "lock directory")},
  };
  return answers;
}

// The number, among all calls of its kind in the run, of the call that `answer` names: what
// strace's `when` counts.
int CallNumber(const SystemAnswer& answer) {
  std::vector<Injection> injections = answer.with;
  injections.push_back({answer.call, ""});
  const TracedRun run = TraceRewrite(injections, answer.layout);
  int found = 0;
  for (std::size_t at = 0; (at = Find(run.trace, at, answer.call)) < run.trace.size(); ++at) {
    if (run.trace[at].find(answer.on) != std::string::npos && ++found == answer.occurrence)
      return 1 + static_cast<int>(std::count_if(
                     run.trace.begin(), run.trace.begin() + static_cast<std::ptrdiff_t>(at),
                     [&](const std::string& line) {
                       return line.find(std::string(" ") + answer.call + "(") != std::string::npos;
                     }));
  }
  return 0;
}

class SystemAnswerTest : public testing::TestWithParam<SystemAnswer> {};

TEST_P(SystemAnswerTest, IsUndoneOrSaidTruthfully) {
  const SystemAnswer& answer = GetParam();
  const int number = CallNumber(answer);
  ASSERT_GT(number, 0) << "no " << answer.call << " call on " << answer.on;
  std::vector<Injection> injections = answer.with;
  injections.push_back(
      {answer.call, std::string(answer.answer) + ":when=" + std::to_string(number)});
  const Outcome outcome = TraceRewrite(injections, answer.layout).outcome;
  if (answer.succeeds) {
    EXPECT_EQ(outcome.result, "succeeded") << outcome.line;
    EXPECT_EQ(outcome.state, "rewritten");
    return;
  }
  EXPECT_EQ(outcome.result, "failed");
  EXPECT_EQ(outcome.line, answer.line);
  EXPECT_EQ(outcome.note, "");
  EXPECT_EQ(outcome.state, "unchanged");
}

INSTANTIATE_TEST_SUITE_P(Calls, SystemAnswerTest, testing::ValuesIn(Answers()),
                         [](const testing::TestParamInfo<SystemAnswer>& info) {
                           return std::string(info.param.name);
                         });

// What the rewrite makes durable, and before what: each row a call that must come, in a
// traced run, after one step and before another. Between a player's save and a power cut,
// only what was synced is on the disk.
struct SyncOrder {
  const char* name;
  Layout layout;
  std::vector<Injection> injections;
  // Three calls, each with the texts its traced line holds: the step after which the sync
  // must come, the sync, and the step it must come before (empty: the run's end).
  std::string after_call;
  std::vector<std::string> after;
  std::string sync_call;
  std::vector<std::string> sync;
  std::string before_call;
  std::vector<std::string> before;
};

void PrintTo(const SyncOrder& order, std::ostream* out) { *out << order.name; }

const std::vector<SyncOrder>& SyncOrders() {
  static const std::vector<SyncOrder> orders = {
      // A player's save is in the system's cache only: linked as it is, the backup would
      // hold after a power cut whatever the disk had before the save.
      {"RuleFileBeforeItIsLinked",
       Layout::kAlone,
       {},
       "openat",
       {Quoted(kRuleFile) + ", O_RDONLY|O_NOCTTY"},
       "fsync",
       {Path(kRuleFile)},
       "linkat",
       {Quoted(kNewBackup)}},
      // Else the new text could take the rule file's name while the backup-to-be's name is
      // still only in the cache.
      {"FolderBeforeTheCommit",
       Layout::kAlone,
       {},
       "linkat",
       {Quoted(kNewBackup)},
       "fsync",
       {kFolderSynced},
       "rename",
       {Quoted(kNewText) + ", " + Quoted(kRuleFile)}},
      {"CopiedBackupBeforeTheCommit",
       Layout::kAlone,
       {{"linkat", "error=EPERM"}},
       "openat",
       {Quoted(kNewBackup) + ", O_WRONLY|O_CREAT"},
       "fsync",
       {Path(kNewBackup)},
       "rename",
       {Quoted(kNewText) + ", " + Quoted(kRuleFile)}},
      // The backup-to-be's own rename refused: the former rule file goes back, and that
      // reaches the disk before the player is told so.
      {"FolderAfterAnUndo",
       Layout::kAlone,
       {{"rename", "error=EIO:when=2"}},
       "rename",
       {Quoted(kNewBackup) + ", " + Quoted(kRuleFile)},
       "fsync",
       {kFolderSynced},
       "",
       {}},
      // Where the older backup is the rule file under a second name, the rename of the
      // backup-to-be over it does nothing, and its name is removed instead: before the last
      // sync, or it would come back after a power cut, standing for a passed commit point.
      {"SecondNameOfTheBackupRemovedBeforeTheLastSync",
       Layout::kLinkedBackup,
       {},
       "unlink",
       {Quoted(kNewBackup)},
       "fsync",
       {kFolderSynced},
       "",
       {}},
  };
  return orders;
}

class SyncOrderTest : public testing::TestWithParam<SyncOrder> {};

TEST_P(SyncOrderTest, SyncComesBetweenTheTwoSteps) {
  const SyncOrder& order = GetParam();
  std::vector<Injection> injections = order.injections;
  for (const std::string& call : {order.after_call, order.sync_call, order.before_call})
    if (!call.empty()) injections.push_back({call, ""});
  const TracedRun run = TraceRewrite(injections, order.layout);
  const auto find = [&](std::size_t from, const std::string& call,
                        const std::vector<std::string>& parts) {
    std::size_t at = from;
    for (; (at = Find(run.trace, at, call)) < run.trace.size(); ++at)
      if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
            return run.trace[at].find(part) != std::string::npos;
          }))
        break;
    return at;
  };
  const std::size_t after = find(0, order.after_call, order.after);
  ASSERT_LT(after, run.trace.size()) << "no " << order.after_call << " step";
  const std::size_t synced = find(after + 1, order.sync_call, order.sync);
  const std::size_t before = order.before_call.empty()
                                 ? run.trace.size()
                                 : find(after + 1, order.before_call, order.before);
  EXPECT_LT(synced, before) << "no sync between the steps";
}

INSTANTIATE_TEST_SUITE_P(Steps, SyncOrderTest, testing::ValuesIn(SyncOrders()),
                         [](const testing::TestParamInfo<SyncOrder>& info) {
                           return std::string(info.param.name);
                         });

// Some network and FUSE file systems offer no directory sync and say so: there is nothing
// to wait for then. The first two syncs are the new text's and the rule file's; the later
// ones are the directory's. A file's own sync refused is a failure still.
struct SyncAnswer {
  const char* name;
  const char* answer;  // strace's, for the fsync calls
  bool succeeds;
};

void PrintTo(const SyncAnswer& answer, std::ostream* out) { *out << answer.name; }

class DirectorySyncTest : public testing::TestWithParam<SyncAnswer> {};

TEST_P(DirectorySyncTest, IsSkippedWhereTheFileSystemOffersNone) {
  const Outcome outcome = TraceRewrite({{"fsync", GetParam().answer}}, Layout::kAlone).outcome;
  EXPECT_EQ(outcome.result, GetParam().succeeds ? "succeeded" : "failed") << outcome.line;
  EXPECT_EQ(outcome.state, GetParam().succeeds ? "rewritten" : "unchanged");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DirectorySyncTest,
    testing::Values(SyncAnswer{"Invalid", "error=EINVAL:when=3+", true},
                    SyncAnswer{"NotImplemented", "error=ENOSYS:when=3+", true},
                    SyncAnswer{"NotSupported", "error=EOPNOTSUPP:when=3+", true},
                    SyncAnswer{"InputOutputError", "error=EIO:when=3", false},
                    SyncAnswer{"NewTextNotSynced", "error=EINVAL:when=1", false}),
    [](const testing::TestParamInfo<SyncAnswer>& info) { return std::string(info.param.name); });

// The older backups are found by listing the folder: a listing cut short by a read error
// would miss one in another spelling, which the run would then keep beside the new one.
TEST(DirectoryListingTest, ReadErrorFailsTheRunWithNothingChanged) {
  const Outcome outcome = TraceRewrite({{"getdents64", "error=EIO"}}, Layout::kOlderBackup).outcome;
  EXPECT_EQ(outcome.result, "failed");
  EXPECT_EQ(outcome.state, "unchanged");
}

}  // namespace
}  // namespace safety_tests
