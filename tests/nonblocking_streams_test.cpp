// Standard streams that a parent left non-blocking: reads that find nothing although the
// poll said there was input, writes that find the terminal full. The dialogue goes exactly
// as with blocking streams.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "tests/file_names.h"
#include "tests/pty_harness.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Sorted;

using fixture::DosText;
using fixture::GameDirectory;
using fixture::Transcript;

const std::string kRules = DosText({"[HOSP]", "Cost=800", "Owner=soviet"});

// Where the keys come from. From the terminal the run takes F3 and rewrites the rule file;
// redirected bytes are never a function key, so from a pipe or a file it ends at the menu.
enum class Source { kTerminal, kPipe, kFile };

std::string NameOf(Source source) {
  switch (source) {
    case Source::kTerminal: return "Terminal";
    case Source::kPipe: return "Pipe";
    case Source::kFile: return "File";
  }
  return "";
}

void PrintTo(Source source, std::ostream* out) { *out << NameOf(source); }

// A call on a descriptor that a parent left non-blocking: it may find the other end not
// ready, however carefully the program polled first.
struct UnreadyCall {
  const char* name;  // as strace calls it
  int descriptor;
};

constexpr UnreadyCall kRead{"read", 0};
constexpr UnreadyCall kWrite{"write", 1};

// How strace shows the call on its descriptor.
std::string Spelled(const UnreadyCall& call) {
  return std::string(call.name) + "(" + std::to_string(call.descriptor) + ",";
}

// A named pipe that this test writes the keys into, one at a time, when the program asks
// for them; opened for reading too, so that neither end waits for the other to open.
class KeyPipe {
 public:
  explicit KeyPipe(std::filesystem::path path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0 || (end_ = open(path_.c_str(), O_RDWR | O_CLOEXEC)) < 0)
      throw std::system_error(errno, std::generic_category(), "named pipe");
  }
  ~KeyPipe() { Close(); }
  KeyPipe(const KeyPipe&) = delete;
  KeyPipe& operator=(const KeyPipe&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void Send(std::string_view key) const {
    if (write(end_, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
      throw std::system_error(errno, std::generic_category(), "writing a key");
  }
  // The end of the input.
  void Close() {
    if (end_ >= 0) close(end_);
    end_ = -1;
  }

 private:
  std::filesystem::path path_;
  int end_ = -1;
};

// What a run showed and left behind.
struct Outcome {
  std::string output;  // every byte on the terminal
  std::vector<std::string> lines;
  std::vector<std::string> names;  // in the game directory
  std::string rules;
  std::string backup;  // empty when there is none
  bool ended_cleanly = false;
  std::string trace;  // strace's record of the traced calls
};

struct RunOptions {
  bool nonblocking = false;        // standard input in O_NONBLOCK; on the terminal, output too
  const UnreadyCall* traced = {};  // under strace, these calls recorded
  int failed_call = 0;             // the one that strace answers EAGAIN, counted from 1; 0: none
};

Outcome RunDialogue(Source source, const RunOptions& options) {
  GameDirectory game;
  game.MakeGame(kRules);
  GameDirectory scratch;  // the keys and the record stay out of the game directory
  pty::Launch launch = fixture::LaunchIn(game);
  launch.input_nonblocking = options.nonblocking;
  std::optional<KeyPipe> pipe;
  if (source == Source::kPipe) launch.input_file = pipe.emplace(scratch.path() / "keys").path();
  if (source == Source::kFile) {
    scratch.Write("keys", "a\x1b");
    launch.input_file = scratch.path() / "keys";
  }
  const std::string trace = (scratch.path() / "calls").string();
  if (options.traced != nullptr) {
    const std::string call = options.traced->name;
    std::vector<std::string> strace = {"-o", trace, "-e", "trace=" + call};
    if (options.failed_call > 0) {
      strace.push_back("-e");
      strace.push_back("inject=" + call +
                       ":error=EAGAIN:when=" + std::to_string(options.failed_call));
    }
    launch = fixture::UnderStrace(launch, strace);
  }

  pty::Session session(launch);
  EXPECT_TRUE(session.WaitForText(fixture::kSidePrompt)) << Transcript(session);
  if (source == Source::kTerminal) {
    session.Type("a");
    EXPECT_TRUE(session.WaitForLine(fixture::kSelectRow, fixture::kSelect)) << Transcript(session);
    session.Type(fixture::kF3);
  } else if (source == Source::kPipe) {
    pipe->Send("a");
    EXPECT_TRUE(session.WaitForLine(fixture::kSelectRow, fixture::kSelect)) << Transcript(session);
    pipe->Send(fixture::kEsc);
    pipe->Close();
  }
  const pty::ExitResult result = session.WaitForExit();

  Outcome outcome;
  outcome.output = session.Output();
  outcome.lines = session.Lines();
  outcome.names = game.Names();
  outcome.rules = game.Read(kRuleFile);
  if (game.Exists(kBackup)) outcome.backup = game.Read(kBackup);
  outcome.ended_cleanly = result.ExitedNormally() && result.Code() == 0 &&
                          session.CursorVisible() &&
                          pty::SameSettings(session.SettingsBefore(), session.SettingsNow());
  EXPECT_TRUE(outcome.ended_cleanly) << "wait status " << result.status << "\n"
                                     << Transcript(session);
  if (options.traced != nullptr) outcome.trace = scratch.Read("calls");
  return outcome;
}

// The run with blocking input, as it must go.
void ExpectTheDialogue(Source source, const Outcome& run) {
  std::vector<std::string> lines = fixture::Concat(
      {fixture::StartLines(), {std::string(fixture::kSidePrompt) + "A"}, fixture::MenuLines()});
  if (source == Source::kTerminal) {
    lines.insert(lines.end(),
                 {"Select: F3", "", "Manipulations done successfully!",
                  "Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)"});
    EXPECT_EQ(run.names, Sorted({"GAME.DAT", kBackup, kRuleFile}));
    EXPECT_EQ(run.rules, DosText({"[HOSP]", "Cost=0", "Owner=allies"}));
    EXPECT_EQ(run.backup, kRules);
  } else {
    lines.emplace_back(fixture::kSelect);
    EXPECT_EQ(run.names, Sorted({"GAME.DAT", kRuleFile}));
    EXPECT_EQ(run.rules, kRules);
  }
  EXPECT_EQ(run.lines, lines);
  EXPECT_TRUE(run.ended_cleanly);
}

void ExpectSameDialogue(const Outcome& run, const Outcome& blocking) {
  EXPECT_EQ(run.output, blocking.output);
  EXPECT_EQ(run.lines, blocking.lines);
  EXPECT_EQ(run.names, blocking.names);
  EXPECT_EQ(run.rules, blocking.rules);
  EXPECT_EQ(run.backup, blocking.backup);
  EXPECT_TRUE(run.ended_cleanly);
}

std::string TestName(const testing::TestParamInfo<Source>& info) { return NameOf(info.param); }

class NonBlockingInput : public testing::TestWithParam<Source> {};

// A read that finds nothing yet must be a wait, not the end of the input or a failure.
TEST_P(NonBlockingInput, IsWaitedForAsBlockingInput) {
  const Outcome blocking = RunDialogue(GetParam(), {});
  ExpectTheDialogue(GetParam(), blocking);
  ExpectSameDialogue(RunDialogue(GetParam(), {.nonblocking = true}), blocking);
}

INSTANTIATE_TEST_SUITE_P(Input, NonBlockingInput, testing::Values(Source::kTerminal, Source::kPipe),
                         TestName);

// Which of the calls that a run makes, counted from 1, are `call`.
std::vector<int> Numbers(const std::string& trace, const UnreadyCall& call) {
  std::vector<int> numbers;
  std::istringstream lines(trace);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(std::string(call.name) + "(") == std::string::npos) continue;
    ++count;
    if (line.find(Spelled(call)) != std::string::npos) numbers.push_back(count);
  }
  return numbers;
}

// Whether the one call that failed was `call`.
bool OnlyThisFailed(const std::string& trace, const UnreadyCall& call) {
  std::istringstream lines(trace);
  std::vector<std::string> failed;
  for (std::string line; std::getline(lines, line);)
    if (line.find("(INJECTED)") != std::string::npos) failed.push_back(line);
  return failed.size() == 1 && failed[0].find(Spelled(call)) != std::string::npos;
}

class UnreadyDescriptor : public testing::TestWithParam<std::tuple<Source, const UnreadyCall*>> {};

// Each read of the keys in turn, and each write to the terminal, answers EAGAIN, as a
// descriptor left non-blocking does when another reader took the bytes between the poll
// and the read, or when the terminal's buffer is full.
TEST_P(UnreadyDescriptor, IsWaitedFor) {
  const auto& [source, call] = GetParam();
  ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is not installed";
  const Outcome blocking = RunDialogue(source, {.traced = call});
  ExpectTheDialogue(source, blocking);
  const std::vector<int> numbers = Numbers(blocking.trace, *call);
  ASSERT_FALSE(numbers.empty()) << blocking.trace;
  for (const int number : numbers) {
    SCOPED_TRACE(std::string(call->name) + " number " + std::to_string(number) + " fails");
    const Outcome run = RunDialogue(source, {.traced = call, .failed_call = number});
    EXPECT_TRUE(OnlyThisFailed(run.trace, *call)) << run.trace;
    ExpectSameDialogue(run, blocking);
  }
}

// Each source reads in its own way; the writes are the same for all but what the terminal's
// run adds.
INSTANTIATE_TEST_SUITE_P(
    Input, UnreadyDescriptor,
    testing::Values(std::tuple(Source::kTerminal, &kRead), std::tuple(Source::kPipe, &kRead),
                    std::tuple(Source::kFile, &kRead), std::tuple(Source::kTerminal, &kWrite)),
    [](const testing::TestParamInfo<std::tuple<Source, const UnreadyCall*>>& info) {
      return NameOf(std::get<0>(info.param)) + "_" + std::get<1>(info.param)->name;
    });

}  // namespace
