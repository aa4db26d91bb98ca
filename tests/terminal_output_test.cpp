// What reaches the terminal byte by byte, for terminals that can do more or less.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/pty_harness.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using fixture::Concat;
using fixture::GameDirectory;
using fixture::kSelect;
using fixture::kSidePrompt;
using fixture::Transcript;

// Private mode 25 alone, switched off here and on below. The test compares whole sequences, so a
// cursor change that also set another mode would be reported as unexpected.
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// The escape sequences in `bytes`: control sequences (ESC [ ... final byte) whole, any
// other escape as its first two bytes.
std::vector<std::string> EscapeSequences(const std::string& bytes) {
  // Collected in the order of output; text between the sequences is skipped.
  std::vector<std::string> sequences;
  for (std::size_t at = bytes.find('\x1b'); at != std::string::npos; at = bytes.find('\x1b', at)) {
    // Two bytes unless a '[' follows the ESC, in which case the end moves on to the final byte,
    // which lies between 0x40 and 0x7E. In ESC [ ? 2 5 l the '?' is 0x3F, just below that range,
    // so the scan runs on to the l.
    std::size_t end = at + 2;
    if (at + 1 < bytes.size() && bytes[at + 1] == '[') {
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
      ++end;
    }
    // A sequence cut off by the end of the output, even a lone ESC, would otherwise leave the end
    // past the string.
    end = std::min(end, bytes.size());
    sequences.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return sequences;
}

// Between ESC [ and the closing m there may be digits and semicolons or nothing at all, so
// "\x1b[1;33m" and "\x1b[m" count, while "\x1b[?25m" does not because of its question mark.
bool IsColourSequence(const std::string& sequence) {
  return sequence.size() >= 3 && sequence.starts_with("\x1b[") && sequence.ends_with('m') &&
         sequence.find_first_not_of("0123456789;", 2) == sequence.size() - 1;
}

struct TerminalCase {
  const char* name;
  const char* term;
  bool colours;  // its description (or the lack of one) allows SGR colours, and NO_COLOR too
  bool cursor;   // and hiding the cursor
  // Null adds nothing to the environment, which differs from "NO_COLOR=": that sets the variable
  // to an empty value and still leaves the colours on.
  const char* setting = nullptr;  // NAME=value in the environment besides TERM
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

class TerminalKind : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalKind, GetsOnlyWhatItCanShow) {
  const TerminalCase& terminal = GetParam();
  GameDirectory game;
  game.MakeGame(fixture::DosText({"[BIO]"}));
  pty::Launch launch = fixture::LaunchIn(game, terminal.term);
  if (terminal.setting != nullptr) launch.environment.emplace_back(terminal.setting);
  pty::Session session(launch);
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);
  // While the program waits for a key the cursor is hidden, provided the terminal is able to hide
  // it.
  EXPECT_EQ(session.CursorVisible(), !terminal.cursor);
  session.Type("a");
  ASSERT_TRUE(session.WaitForLine(fixture::kSelectRow, std::string(kSelect)))
      << Transcript(session);
  session.Type(fixture::kEsc);
  const pty::ExitResult result = session.WaitForExit();
  fixture::ExpectCleanEnd(session, result);

  EXPECT_EQ(session.Lines(), Concat({fixture::StartLines(),
                                     {std::string(kSidePrompt) + "A"},
                                     fixture::MenuLines(),
                                     {std::string(kSelect)}}));
  if (terminal.colours) {
    fixture::ExpectBannerColours(session, 0);
    fixture::ExpectDefaultColours(session, 1);
  } else {
    fixture::ExpectDefaultColours(session, 0);
  }
  EXPECT_EQ(session.CursorWasHidden(), terminal.cursor);

  // No clearing, no alternate screen, no cursor shape from terminfo's cnorm: only colours
  // and the cursor's visibility, each only where the terminal has it.
  const std::string& output = session.Output();
  // One hide and one show are expected for the whole run, but colours are tested just for being
  // there, as their number depends on how the banner is drawn.
  int hides = 0, shows = 0, colours = 0;
  for (const std::string& sequence : EscapeSequences(output)) {
    if (sequence == kHideCursor) ++hides;
    else if (sequence == kShowCursor) ++shows;
    else if (IsColourSequence(sequence)) ++colours;
    else ADD_FAILURE() << "unexpected sequence ESC" << sequence.substr(1);
  }
  EXPECT_EQ(hides, terminal.cursor ? 1 : 0);
  EXPECT_EQ(shows, terminal.cursor ? 1 : 0);
  EXPECT_EQ(colours > 0, terminal.colours);
  if (terminal.cursor) {
    // Counting does not show the order, so the hide must be the very first bytes and the show the
    // very last.
    EXPECT_TRUE(output.starts_with(kHideCursor)) << "the cursor shows while the banner is drawn";
    EXPECT_TRUE(output.ends_with(kShowCursor)) << "the cursor is hidden again after it was shown";
  }
  if (!terminal.colours && !terminal.cursor) {
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
  }

  // Every line ends in CR LF, and neither byte stands anywhere else.
  for (std::size_t at = 0; at < output.size(); ++at) {
    // At the last byte substr returns a single '\r', so a CR at the very end fails the comparison
    // too.
    if (output[at] == '\r') {
      EXPECT_EQ(output.substr(at, 2), "\r\n") << "at byte " << at;
    }
    if (output[at] == '\n') {
      // The test for at > 0 comes first, so a leading LF fails without reading before the string.
      EXPECT_TRUE(at > 0 && output[at - 1] == '\r') << "at byte " << at;
    }
  }
}

// A TERM without a description is treated as capable of both, while a known one such as vt100 gets
// neither. vt220 and the NO_COLOR cases hide the cursor without using colours, which shows that
// the two are decided separately.
INSTANTIATE_TEST_SUITE_P(
    Output, TerminalKind,
    testing::Values(
        TerminalCase{"Xterm256Colour", "xterm-256color", true, true},
        TerminalCase{"Xterm", "xterm", true, true}, TerminalCase{"Rxvt", "rxvt", true, true},
        TerminalCase{"LinuxConsole", "linux", true, true},
        TerminalCase{"Screen", "screen", true, true}, TerminalCase{"Vt220", "vt220", false, true},
        TerminalCase{"XtermR6", "xterm-r6", false, false},
        TerminalCase{"Vt100", "vt100", false, false}, TerminalCase{"Dumb", "dumb", false, false},
        TerminalCase{"UnknownTerm", "nonexistent-term", true, true},
        TerminalCase{"NoColour", "xterm-256color", false, true, "NO_COLOR=1"},
        TerminalCase{"NoColourOnAnUnknownTerm", "nonexistent-term", false, true, "NO_COLOR=yes"},
        TerminalCase{"EmptyNoColour", "xterm-256color", true, true, "NO_COLOR="}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

}  // namespace
