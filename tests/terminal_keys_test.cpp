// The menu's keys as different terminals send them.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/file_names.h"
#include "tests/pty_harness.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using file_names::kRuleFile;

using fixture::Concat;
using fixture::DosText;
using fixture::GameDirectory;
using fixture::kEsc;
using fixture::kSelect;
using fixture::kSelectRow;
using fixture::kSidePrompt;
using fixture::Transcript;

// Soviet-owned and costing 800, so a run for the allied side has to change both lines.
const std::string kRules = DosText({"[HOSP]", "Cost=800", "Owner=soviet"});
// What F3 leaves of kRules for the allied side: the cost drops from 800 to 0 and the owner goes
// from soviet to allies. No TechLevel line appears, as kRules has none to rewrite.
const std::string kAlliedRules = DosText({"[HOSP]", "Cost=0", "Owner=allies"});

// Fits runs that call ReachMenu without a side key, since the echoed side is fixed to A. The
// Select line is left out: callers append it with or without an echo, depending on how the run
// ended.
std::vector<std::string> ScreenUpToMenu() {
  return Concat({fixture::StartLines(), {std::string(kSidePrompt) + "A"}, fixture::MenuLines()});
}

struct FunctionKeyCase {
  // A std::string because FunctionKeyCases builds it at run time; the pointers below refer to
  // string literals and so stay valid.
  std::string name;
  const char* term;
  const char* bytes;
  // Also the index into kModeSigns, less one, so a value outside the range would read past that
  // array.
  int number;  // 1 to 3
};

// googletest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const FunctionKeyCase& c, std::ostream* out) { *out << c.name; }

class FunctionKey : public testing::TestWithParam<FunctionKeyCase> {};

TEST_P(FunctionKey, StartsItsMode) {
  const FunctionKeyCase& key = GetParam();
  GameDirectory game;
  game.MakeGame(kRules);
  // Taken after MakeGame and before the launch, so that a later difference can come only from the
  // run.
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Session session(fixture::LaunchIn(game, key.term));
  ASSERT_TRUE(fixture::ReachMenu(session));
  session.Type(key.bytes);
  // For number 2 this gives "F2", the text expected right behind the Select prompt.
  const std::string echo = std::string(1, 'F') += std::to_string(key.number);
  ASSERT_TRUE(session.WaitForLine(kSelectRow, std::string(kSelect) + echo)) << Transcript(session);

  // Each mode shows what only it shows; the first two are left by Esc at their prompt.
  const std::string kModeSigns[] = {
      std::string(dialogue::kSeveralManipulationsQuestions[0]).append(dialogue::kYesNo),
      " 2 - Set the cost for the training tents to maximum", "Manipulations done successfully!"};
  // F2's sign names training tents because the menu was reached with the allied side; for the
  // soviet side the explanation speaks of barracks.
  ASSERT_TRUE(session.WaitForText(kModeSigns[key.number - 1])) << Transcript(session);
  // F3 asks nothing and ends by itself, while F1 and F2 would wait at their first prompt for good
  // without this Esc.
  if (key.number != 3) session.Type(kEsc);
  const pty::ExitResult result = session.WaitForExit();
  fixture::ExpectCleanEnd(session, result);
  if (key.number == 3) {
    EXPECT_EQ(game.Read(kRuleFile), kAlliedRules);
  } else {
    // Leaving a mode's prompt prints the abort message as the last line, and neither the rule file
    // nor a backup may have been written by then.
    EXPECT_EQ(session.Lines().back(), fixture::kAborted);
    EXPECT_EQ(fixture::StateOf(game), before);
  }
}

// Three of each: the built-in dialects under any TERM, then what a terminal's own
// description says (vt52, sun and cons25 send forms nothing else uses).
std::vector<FunctionKeyCase> FunctionKeyCases() {
  struct Dialect {
    const char* name;
    const char* term;
    // In the order F1, F2, F3, which the loop below relies on when it indexes with number - 1.
    const char* keys[3];
  };
  // The first three rows share one TERM whose terminfo entry gives the ESC O form for these keys,
  // so the other two forms pass only if the program knows them by itself.
  const Dialect dialects[] = {
      {"Ss3", "xterm-256color", {"\x1bOP", "\x1bOQ", "\x1bOR"}},
      {"Vt220", "xterm-256color", {"\x1b[11~", "\x1b[12~", "\x1b[13~"}},
      {"LinuxConsole", "xterm-256color", {"\x1b[[A", "\x1b[[B", "\x1b[[C"}},
      {"XtermR6", "xterm-r6", {"\x1b[11~", "\x1b[12~", "\x1b[13~"}},
      {"Rxvt", "rxvt", {"\x1b[11~", "\x1b[12~", "\x1b[13~"}},
      {"Linux", "linux", {"\x1b[[A", "\x1b[[B", "\x1b[[C"}},
      {"Vt52", "vt52", {"\x1bP", "\x1bQ", "\x1bR"}},
      {"Sun", "sun", {"\x1b[224z", "\x1b[225z", "\x1b[226z"}},
      {"Cons25", "cons25", {"\x1b[M", "\x1b[N", "\x1b[O"}},
  };
  std::vector<FunctionKeyCase> cases;
  for (const Dialect& dialect : dialects)
    for (int number = 1; number <= 3; ++number) {
      // Nine dialects with three keys make 27 cases. The third key of "Vt52" becomes "Vt52F3" with
      // the bytes ESC R and the number 3.
      cases.push_back({std::string(dialect.name) + "F" + std::to_string(number), dialect.term,
                       dialect.keys[number - 1], number});
    }
  return cases;
}

// googletest wants test names that are unique and made of letters, digits and underscores, so the
// name is used and not the key's bytes.
INSTANTIATE_TEST_SUITE_P(Menu, FunctionKey, testing::ValuesIn(FunctionKeyCases()),
                         [](const testing::TestParamInfo<FunctionKeyCase>& info) {
                           return info.param.name;
                         });

// F3's sequence with its bytes after the Esc held back, as a remote terminal's link does:
// the program waits ESCDELAY milliseconds for them, as ncurses does, 100 when it is unset.
struct SlowLinkCase {
  const char* name;
  const char* escdelay;  // nullptr: unset
  int late_ms;           // how long after the Esc the rest comes
  bool waited;           // F3 taken; else the Esc alone, which ends the run at the menu
};

void PrintTo(const SlowLinkCase& c, std::ostream* out) { *out << c.name; }

class SlowLink : public testing::TestWithParam<SlowLinkCase> {};

TEST_P(SlowLink, FunctionKeyWaitsForItsRestAsEscdelaySays) {
  const SlowLinkCase& link = GetParam();
  GameDirectory game;
  game.MakeGame(kRules);
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Launch launch = fixture::LaunchIn(game);
  // A null pointer adds no variable at all, which is the unset case; building a std::string from
  // it would be undefined behaviour.
  if (link.escdelay != nullptr)
    launch.environment.push_back(std::string("ESCDELAY=") + link.escdelay);
  pty::Session session(launch);
  ASSERT_TRUE(fixture::ReachMenu(session));
  // The first byte of F3's three-byte form ESC O R; the "OR" below completes it once the pause is
  // over.
  session.Press(kEsc);
  session.Pause(std::chrono::milliseconds(link.late_ms));
  if (link.waited) {
    session.Press("OR");
  } else {
    // Asked before WaitForExit, which would also accept a run that ended later than the pause.
    EXPECT_TRUE(session.Exited()) << "still waiting for the rest\n" << Transcript(session);
  }
  const pty::ExitResult result = session.WaitForExit();

  fixture::ExpectCleanEnd(session, result);
  if (link.waited) {
    EXPECT_EQ(
        session.Lines(),
        Concat({ScreenUpToMenu(),
                {"Select: F3", "", "Manipulations done successfully!",
                 "Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)"}}))
        << Transcript(session);
    EXPECT_EQ(game.Read(kRuleFile), kAlliedRules);
  } else {
    // Esc at the menu ends the run silently, so the bare prompt stays the last line and no abort
    // message follows, unlike Esc inside a mode.
    EXPECT_EQ(session.Lines(), Concat({ScreenUpToMenu(), {std::string(kSelect)}}))
        << Transcript(session);
    EXPECT_EQ(fixture::StateOf(game), before);
  }
}

// The pauses lie clearly on one side of the delay: 60 is under the default 100, 300 is over the
// default but under 600, and 400 is far past 10. "fast" holds no number, so 100 applies again and
// 60 is still in time.
INSTANTIATE_TEST_SUITE_P(
    Menu, SlowLink,
    testing::Values(SlowLinkCase{"UnsetWaitsForARemoteTerminal", nullptr, 60, true},
                    SlowLinkCase{"LongerEscdelayWaitsLonger", "600", 300, true},
                    SlowLinkCase{"ShortEscdelayTakesTheEscAlone", "10", 400, false},
                    SlowLinkCase{"NoNumberKeepsTheDefault", "fast", 60, true}),
    [](const testing::TestParamInfo<SlowLinkCase>& info) { return info.param.name; });

struct OtherKeyCase {
  const char* name;
  // Decides what the bytes mean: ESC P is F1 on a vt52 but Alt+Shift+P under xterm-256color.
  const char* term;
  const char* bytes;
};

void PrintTo(const OtherKeyCase& c, std::ostream* out) { *out << c.name; }

class KeyTheMenuDoesNotTake : public testing::TestWithParam<OtherKeyCase> {};

// Such a key is consumed whole and ignored: no echo, no end of the run, no mode. F3 after
// it then proves the menu is still waiting.
TEST_P(KeyTheMenuDoesNotTake, IsIgnoredWithoutEcho) {
  const OtherKeyCase& key = GetParam();
  GameDirectory game;
  game.MakeGame(kRules);
  pty::Session session(fixture::LaunchIn(game, key.term));
  ASSERT_TRUE(fixture::ReachMenu(session));
  session.Type(key.bytes);
  // Had the key been taken as Esc, the run would be over before this F3; had it been taken as F1
  // or F2, another screen would follow.
  session.Type(fixture::kF3);
  const pty::ExitResult result = session.WaitForExit();

  // The whole screen is compared, so a leftover byte of the sequence echoed behind the prompt
  // would show up as well.
  EXPECT_EQ(session.Lines(),
            Concat({ScreenUpToMenu(),
                    {"Select: F3", "", "Manipulations done successfully!",
                     "Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)"}}))
      << Transcript(session);
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(game.Read(kRuleFile), kAlliedRules);
}

// AltA is spelled "\033a" because a hexadecimal escape would swallow the letter: in "\x1ba" the a
// counts as a third hex digit. An octal escape stops after three digits.
INSTANTIATE_TEST_SUITE_P(
    Menu, KeyTheMenuDoesNotTake,
    testing::Values(OtherKeyCase{"ShiftF1Xterm", "xterm-256color", "\x1b[1;2P"},
                    OtherKeyCase{"CtrlF1Xterm", "xterm-256color", "\x1b[1;5P"},
                    OtherKeyCase{"ShiftF3Xterm", "xterm-256color", "\x1b[1;2R"},
                    OtherKeyCase{"ShiftF1Konsole", "xterm-256color", "\x1bO2P"},
                    OtherKeyCase{"ShiftF1Vte", "xterm-256color", "\x1bO1;2P"},
                    OtherKeyCase{"ShiftF1Vt220", "xterm-256color", "\x1b[11;2~"},
                    OtherKeyCase{"CtrlF1Rxvt", "rxvt", "\x1b[11^"},
                    OtherKeyCase{"ShiftF1Rxvt", "rxvt", "\x1b[23~"},
                    OtherKeyCase{"AltF1Rxvt", "rxvt", "\x1b\x1b[11~"},
                    OtherKeyCase{"AltF1Xterm", "xterm-256color", "\x1b\x1bOP"},
                    OtherKeyCase{"F4", "xterm-256color", "\x1bOS"},
                    OtherKeyCase{"F4LinuxConsole", "linux", "\x1b[[D"},
                    OtherKeyCase{"F5", "xterm-256color", "\x1b[15~"},
                    OtherKeyCase{"CursorUp", "xterm-256color", "\x1b[A"},
                    OtherKeyCase{"CursorLeftApplicationMode", "xterm-256color", "\x1bOD"},
                    OtherKeyCase{"Delete", "xterm-256color", "\x1b[3~"},
                    OtherKeyCase{"AltA", "xterm-256color", "\033a"},
                    OtherKeyCase{"AltShiftP", "xterm-256color", "\x1bP"},  // F1 only on a vt52
                    OtherKeyCase{"Enter", "xterm-256color", "\r"},
                    OtherKeyCase{"Space", "xterm-256color", " "},
                    OtherKeyCase{"CtrlC", "xterm-256color", "\x03"},
                    OtherKeyCase{"CtrlBackslash", "xterm-256color", "\x1c"},
                    OtherKeyCase{"CtrlZ", "xterm-256color", "\x1a"},
                    OtherKeyCase{"Letter", "xterm-256color", "s"},
                    OtherKeyCase{"Digit", "xterm-256color", "1"}),
    [](const testing::TestParamInfo<OtherKeyCase>& info) { return info.param.name; });

}  // namespace
