// The two arguments the program answers by itself, before it takes over the terminal, and
// the others, which it ignores.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/pty_harness.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using dialogue::kUsageLine;
using dialogue::kVersionLine;
using fixture::GameDirectory;
using fixture::Transcript;

const std::string kRules = fixture::DosText({"[BIO]", "Cost=1500"});

// The lines of a text, each of which must end with a line end; a CR before it is dropped.
std::vector<std::string> LinesOf(const std::string& text) {
  // Each turn takes the text from start up to the next LF and moves start just past it. For
  // "ab\r\ncd" that gives "ab" and leaves start at 4 of 6, so the check after the loop fails and
  // "cd" is not returned. An empty text passes that check and gives no lines.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  EXPECT_EQ(start, text.size()) << "the text does not end with a line end";
  return lines;
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string_view first_line;
  bool whole_answer;    // the first line is all there is
  bool output_to_pipe;  // standard output to a pipe, not the terminal
};

// GoogleTest finds this by argument-dependent lookup and shows a failing case by its name instead
// of its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

const AnswerCase kAnswerCases[] = {
    {"Help", {"--help"}, kUsageLine, false, false},
    {"HelpToAPipe", {"--help"}, kUsageLine, false, true},
    {"Version", {"--version"}, kVersionLine, true, false},
    {"VersionToAPipe", {"--version"}, kVersionLine, true, true},
    {"TheFirstOfTheTwoDecides", {"--version", "--help"}, kVersionLine, true, false},
    {"AfterAnIgnoredArgument", {"-x", "--help"}, kUsageLine, false, true},
};

class Answer : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, GoesToStandardOutputAndLeavesTerminalAndFilesAlone) {
  const AnswerCase& test = GetParam();
  GameDirectory game;
  game.MakeGame(kRules);
  // Taken after the game files are written and before the program starts, so that the comparison
  // at the end covers just the run.
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Launch launch = fixture::LaunchIn(game);
  launch.arguments = test.arguments;
  launch.output_to_pipe = test.output_to_pipe;
  pty::Session session(launch);
  const pty::ExitResult result = session.WaitForExit();

  const std::string& answer = test.output_to_pipe ? session.PipedOutput() : session.Output();
  const std::vector<std::string> lines = LinesOf(answer);
  // LinesOf accepts an empty answer, so the test must stop here: front() on an empty vector is
  // undefined.
  ASSERT_FALSE(lines.empty()) << Transcript(session);
  EXPECT_EQ(lines.front(), test.first_line);
  // The help text may go on after its first line; those further lines are checked for width and
  // escape sequences, not for wording.
  if (test.whole_answer) {
    EXPECT_EQ(lines.size(), 1u);
  }
  for (const std::string& line : lines) EXPECT_LT(line.size(), 80u) << line;
  EXPECT_EQ(answer.find('\x1b'), std::string::npos) << "an escape sequence";
  if (test.output_to_pipe) {
    EXPECT_EQ(session.Output(), "") << "text on the error stream";
  }
  // ExpectCleanEnd sees just the final state of the cursor; this also catches one hidden and shown
  // again during the run.
  EXPECT_FALSE(session.CursorWasHidden());
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(fixture::StateOf(game), before);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Answer, testing::ValuesIn(kAnswerCases),
                         [](const testing::TestParamInfo<AnswerCase>& info) {
                           // GoogleTest puts this into the test's name, so the names in the table
                           // must be unique and hold just letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(CommandLine, OtherArgumentsAreIgnored) {
  GameDirectory game;
  game.MakeGame(kRules);
  pty::Launch launch = fixture::LaunchIn(game);
  // Near misses of the two options; reaching the menu shows that none of them was taken for the
  // real one.
  launch.arguments = {"-h", "help", "--help=yes", "-version"};
  pty::Session session(launch);
  ASSERT_TRUE(fixture::ReachMenu(session));
  session.Type(fixture::kEsc);
  fixture::ExpectCleanEnd(session, session.WaitForExit());
}

}  // namespace
