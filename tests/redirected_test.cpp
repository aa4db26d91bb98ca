// Runs whose standard input or output is not the terminal: a pipe or a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "modes/several_manipulations.h"
#include "tests/file_names.h"
#include "tests/pty_harness.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using file_names::kBackup;
using file_names::kRuleFile;

using fixture::DosText;
using fixture::GameDirectory;
using fixture::kSelect;
using fixture::kSidePrompt;

const std::string kRules = DosText({"[BIO]", "Cost=1500", "Owner=soviet"});

// What the program writes up to the side prompt, and from the answered prompt to the menu's.
std::string UpToSidePrompt() { return DosText(fixture::StartLines()) + std::string(kSidePrompt); }
std::string UpToMenu(const char* side) {
  return DosText(dialogue::MenuScreen(side)) + std::string(kSelect);
}

enum class Input { kPipe, kFile };
enum class Output { kPipe, kFullDevice };

struct RedirectedRun {
  std::string output;
  std::string errors;
  int status = -1;
};

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The program with `input` as standard input and pipes as standard output and errors, in a
// session of its own so that no terminal is anywhere near it.
RedirectedRun RunRedirected(const GameDirectory& game, const std::string& input, Input kind,
                            Output output = Output::kPipe) {
  GameDirectory scratch;  // the input file stays out of the game directory
  int input_pipe[2] = {-1, -1}, output_pipe[2], error_pipe[2];
  if (kind == Input::kPipe && pipe2(input_pipe, O_CLOEXEC) != 0) Fail("pipe2");
  if (kind == Input::kFile) scratch.Write("keys", input);
  if (pipe2(output_pipe, O_CLOEXEC) != 0 || pipe2(error_pipe, O_CLOEXEC) != 0) Fail("pipe2");
  const std::string program = fixture::Program().string();
  const std::string directory = game.path().string();
  const std::string input_file = (scratch.path() / "keys").string();
  char term[] = "TERM=xterm-256color";
  char* envp[] = {term, nullptr};
  std::string argv0 = program;
  char* argv[] = {argv0.data(), nullptr};

  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    setsid();
    const int stdin_fd = kind == Input::kPipe ? input_pipe[0] : open(input_file.c_str(), O_RDONLY);
    const int stdout_fd =
        output == Output::kPipe ? output_pipe[1] : open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (stdin_fd < 0 || stdout_fd < 0 || dup2(stdin_fd, 0) < 0 || dup2(stdout_fd, 1) < 0 ||
        dup2(error_pipe[1], 2) < 0 || chdir(directory.c_str()) != 0)
      _exit(126);
    execve(program.c_str(), argv, envp);
    _exit(127);
  }
  close(output_pipe[1]);
  close(error_pipe[1]);
  if (kind == Input::kPipe) {
    close(input_pipe[0]);
    // Small enough for the pipe's buffer; closing it is the end of the input.
    if (write(input_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
      Fail("write");
    close(input_pipe[1]);
  }

  RedirectedRun run;
  const auto deadline = pty::Clock::now() + pty::kDeadline;
  pollfd ready[2] = {{output_pipe[0], POLLIN, 0}, {error_pipe[0], POLLIN, 0}};
  std::string* into[2] = {&run.output, &run.errors};
  int open_ends = 2;
  while (open_ends > 0 && pty::Clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - pty::Clock::now());
    if (poll(ready, 2, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) Fail("poll");
    for (int i = 0; i < 2; ++i) {
      if (ready[i].fd < 0 || ready[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(ready[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(ready[i].fd);
        ready[i].fd = -1;
        --open_ends;
      }
    }
  }
  if (open_ends > 0) kill(child, SIGKILL);
  for (const pollfd& end : ready)
    if (end.fd >= 0) close(end.fd);
  waitpid(child, &run.status, 0);
  return run;
}

struct KeysCase {
  const char* name;
  std::string keys;
  std::string output;
};

void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.name; }

class RedirectedKeys : public testing::TestWithParam<std::tuple<KeysCase, Input>> {};

TEST_P(RedirectedKeys, AreOneByteEachAndEndSilently) {
  const auto& [keys, input] = GetParam();
  GameDirectory game;
  game.MakeGame(kRules);
  const fixture::DirectoryState before = fixture::StateOf(game);
  const RedirectedRun run = RunRedirected(game, keys.keys, input);

  EXPECT_EQ(run.output, keys.output);
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(WIFEXITED(run.status)) << "wait status " << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(fixture::StateOf(game), before);
}

const std::string kEveryAnswerYes(std::size(modes::kQuestions), 'y');

INSTANTIATE_TEST_SUITE_P(
    Redirected, RedirectedKeys,
    testing::Combine(
        testing::Values(
            KeysCase{"EndAtSidePrompt", "", UpToSidePrompt()},
            KeysCase{"LeadingSAnswersThenEnd", "S", UpToMenu("S")},
            KeysCase{"LowerCaseAnswer", "a", UpToMenu("A")},
            // Line ends, blanks and control bytes are keys of their own, none of them taken.
            KeysCase{"OtherBytesIgnored", std::string("\r\n \x03\x1a\x1cxy1", 10) + "s",
                     UpToMenu("S")},
            KeysCase{"EscAtSidePrompt", "\033a",
                     UpToSidePrompt() + "\r\n\r\n*** Program aborted!\r\n"},
            // ESC O P is three keys here: the Esc ends the run before O and P arrive.
            KeysCase{"F1BytesAreEscAtMenu", "S\x1bOP" + kEveryAnswerYes, UpToMenu("S")},
            KeysCase{"F3BytesAreEscAtMenu", "a\x1b[13~", UpToMenu("A")},
            // The PC's own codes for F1 to F3 are two keys each, so no mode either.
            KeysCase{"ScanCodesAreNoKeys", std::string("S\0;\0<\0=", 7) + "OPQR", UpToMenu("S")}),
        testing::Values(Input::kPipe, Input::kFile)),
    [](const testing::TestParamInfo<std::tuple<KeysCase, Input>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Input::kPipe ? "FromPipe" : "FromFile");
    });

const std::string kHiddenStructuresEnd =
    "F3\r\n\r\nManipulations done successfully!\r\n"
    "Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)\r\n";

// Keys from the terminal are still decoded when only the output goes elsewhere; the output
// is plain text and the terminal is left as it was.
TEST(Redirected, OutputToPipeWithKeysFromTerminal) {
  GameDirectory game;
  game.MakeGame(kRules);
  pty::Launch launch = fixture::LaunchIn(game);
  launch.output_to_pipe = true;
  pty::Session session(launch);
  ASSERT_TRUE(session.WaitForPiped(kSidePrompt)) << session.PipedOutput();
  session.Type({"\r", "a"});
  ASSERT_TRUE(session.WaitForPiped(kSelect)) << session.PipedOutput();
  session.Type(fixture::kF3);
  const pty::ExitResult result = session.WaitForExit();

  EXPECT_EQ(session.PipedOutput(), UpToMenu("A") + kHiddenStructuresEnd);
  EXPECT_EQ(session.Output(), "") << "nothing belongs on the terminal";
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(game.Read(kBackup), kRules);
  EXPECT_EQ(game.Read(kRuleFile), DosText({"[BIO]", "Cost=0", "Owner=allies"}));
}

// Keys from a file are bytes, even on a terminal that would send ESC O R for F3; the screen
// still gets its colours and the hidden cursor.
TEST(Redirected, KeysFromFileWithOutputToTerminal) {
  GameDirectory game;
  game.MakeGame(kRules);
  GameDirectory scratch;
  scratch.Write("keys", "\rs\x1bOR");
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Launch launch = fixture::LaunchIn(game);
  launch.input_file = scratch.path() / "keys";
  pty::Session session(launch);
  const pty::ExitResult result = session.WaitForExit();

  EXPECT_EQ(session.Lines(), fixture::Concat({fixture::StartLines(),
                                              {std::string(kSidePrompt) + "S"},
                                              fixture::MenuLines(),
                                              {std::string(kSelect)}}))
      << fixture::Transcript(session);
  fixture::ExpectBannerColours(session, 0);
  fixture::ExpectDefaultColours(session, 1);
  EXPECT_TRUE(session.CursorWasHidden());
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(fixture::StateOf(game), before);
}

}  // namespace

namespace {

// Output that cannot be written fails the banner, and then the trap's own message: the short
// report goes to the error stream instead. Neither end is a console, so nothing waits for a key.
TEST(UnwritableOutput, EndsWithTheShortReport) {
  GameDirectory game;
  game.MakeGame(kRules);
  const fixture::DirectoryState before = fixture::StateOf(game);
  const RedirectedRun run = RunRedirected(game, "a", Input::kFile, Output::kFullDevice);

  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "Runtime error: No space left on device at console output\r\n");
  EXPECT_TRUE(WIFEXITED(run.status)) << "wait status " << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(fixture::StateOf(game), before);
}

}  // namespace
