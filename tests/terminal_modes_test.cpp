// Whole runs of the three modes on a terminal: the screen, and the files afterwards.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "modes/several_manipulations.h"
#include "tests/file_names.h"
#include "tests/pty_harness.h"
#include "tests/rule_test_helpers.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Sorted;

using fixture::Concat;
using fixture::GameDirectory;
using fixture::kEsc;
using fixture::kSelect;
using fixture::kSidePrompt;
using fixture::Transcript;
using Lines = std::vector<std::string>;

// A rule file line by line, with what each run writes for it. nullptr: the line as read,
// without its trailing blanks; lines written before it are separated by '\n'.
struct RuleRow {
  // Without its line end, which RuleFile adds, but with the trailing blanks and comments that a
  // real file may carry.
  const char* input;
  // F3 changes lines in [BIO] and [hosp] alone. Section and key names match in either case, and a
  // changed line is written anew: "cost=800 ; cheap" becomes "Cost=0", without its comment, and "
  // owner=soviet" loses its indentation.
  const char* f3_allied;
  const char* f3_soviet;
  // F2 changes a single line, here the cost in [TENT], from 400 to 2000000.
  const char* f2_allied_maximum;
  // For the soviet side the line is the cost in [BARR], from 300 to 0; [TENT] stays as it was.
  const char* f2_soviet_zero;
  // Lines added to a section stand in front of the next section's header. The row for [3TNK]
  // therefore starts with Explodes and SelfHealing, which still belong to [1TNK], then an empty
  // line, then the header itself.
  const char* f1_allied;  // with kSeveralAnswers
};

// clang-format off
const RuleRow kRuleRows[] = {
    // input                     F3 allied       F3 soviet       F2 allied 2      F2 soviet 1  F1 allied
    {"; rules for the tests",    nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"[General]",                nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"RepairDelay=.02 ; mins  ", nullptr,        nullptr,        nullptr,         nullptr,     "RepairDelay=999"},
    {"BuildDelay=.1",            nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"Owner=allies,soviet",      nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"",                         nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"[1TNK]",                   nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"Prerequisite=weap",        nullptr,        nullptr,        nullptr,         nullptr,     ""},
    {"Strength=300",             nullptr,        nullptr,        nullptr,         nullptr,     "Strength=999999"},
    {"Armor=light",              nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"TechLevel=4",              nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"Owner=allies",             nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"Cost=700",                 nullptr,        nullptr,        nullptr,         nullptr,     "Cost=0"},
    {"",                         nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"[3TNK]",                   nullptr,        nullptr,        nullptr,         nullptr,     "Explodes=yes\nSelfHealing=yes\n\n[3TNK]"},
    {"Prerequisite=weap",        nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"Strength=400",             nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"Owner=soviet",             nullptr,        nullptr,        nullptr,         nullptr,     "Owner=allies,soviet"},
    {"Cost=950   ",              nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"[TENT]",                   nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"Power=20",                 nullptr,        nullptr,        nullptr,         nullptr,     "Power=0"},
    {"Cost=400",                 nullptr,        nullptr,        "Cost=2000000",  nullptr,     "Cost=0"},
    {"Owner=allies",             nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"[BARR]",                   nullptr,        nullptr,        nullptr,         nullptr,     "Explodes=yes\nSelfHealing=yes\n\n[BARR]"},
    {"Power=20",                 nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"Cost=300",                 nullptr,        nullptr,        nullptr,         "Cost=0",    nullptr},
    {"Owner=soviet",             nullptr,        nullptr,        nullptr,         nullptr,     "Owner=allies,soviet"},
    {"",                         nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"[BIO]",                    nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"Cost=1500",                "Cost=0",       "Cost=0",       nullptr,         nullptr,     nullptr},
    {"TechLevel=-1",             "TechLevel=1",  "TechLevel=1",  nullptr,         nullptr,     nullptr},
    {"Owner=allies,soviet",      "Owner=allies", "Owner=soviet", nullptr,         nullptr,     nullptr},
    {"",                         nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"[hosp]",                   nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"cost=800 ; cheap",         "Cost=0",       "Cost=0",       nullptr,         nullptr,     nullptr},
    {"TechLevel=10",             "TechLevel=1",  "TechLevel=1",  nullptr,         nullptr,     nullptr},
    {"  owner=soviet",           "Owner=allies", "Owner=soviet", nullptr,         nullptr,     "Owner=allies,soviet"},
    {"",                         nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"[E3]",                     nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"TechLevel=2",              nullptr,        nullptr,        nullptr,         nullptr,     nullptr},
    {"Cost=300",                 nullptr,        nullptr,        nullptr,         nullptr,     "Cost=0"},
};
// clang-format on

using Column = const char* RuleRow::*;

// Strips spaces and nothing else: "Cost=950   " becomes "Cost=950", while "RepairDelay=.02 ; mins
// " keeps its comment and loses the two spaces behind it. A line of spaces becomes empty.
std::string WithoutTrailingBlanks(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The rule file as a game has it: the last line has no line end. Saved on Linux or macOS,
// its lines end with LF alone; the rewrite writes them with CR LF all the same.
std::string RuleFile(std::string_view line_end = "\r\n") {
  std::string text;
  // Puts a line end behind the last row too, which the resize below takes off again.
  for (const RuleRow& row : kRuleRows) text.append(row.input).append(line_end);
  // Cuts exactly one line end: two bytes for CR LF, one for a lone LF or CR.
  text.resize(text.size() - line_end.size());
  return text;
}

// The expected file for one run, chosen by a pointer to a RuleRow member such as
// &RuleRow::f3_allied, so that input and results stay side by side in one table. The column must
// not be null.
std::string RuleFileAfter(Column run) {
  Lines lines;
  for (const RuleRow& row : kRuleRows) {
    const char* written = row.*run;
    // Null and "" differ: null keeps the line apart from its trailing blanks, whereas "" writes an
    // empty line, as for the Prerequisite line of [1TNK] under F1.
    if (written == nullptr) {
      lines.push_back(WithoutTrailingBlanks(row.input));
      continue;
    }
    std::string rest = written;
    // Splits at '\n', so that "Explodes=yes\nSelfHealing=yes\n\n[3TNK]" yields two rules, an empty
    // line and, from the push below the loop, the header.
    for (std::size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1))
      lines.push_back(rest.substr(0, end));
    // What follows the last '\n', or the whole text if it has none; an empty text still adds its
    // line here.
    lines.push_back(rest);
  }
  // The line ends come from DosText and not from the input, so one column serves the CR LF, LF and
  // CR variants of the same file.
  return fixture::DosText(lines);
}

using dialogue::MenuScreen;

// Four lines, the echoed menu line included, which follow the menu's 17 to make the 21 that the
// test counts.
const Lines kHiddenStructuresEnd = {
    "Select: F3", "", "Manipulations done successfully!",
    "Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)"};

struct HiddenStructuresCase {
  const char* name;
  // Typed in either case, while side_echo is the upper-case letter the screen must show for it.
  const char* side_key;
  const char* side_echo;
  // Must belong to the same side as side_key; nothing checks that the two agree.
  Column after;
  // Applies to the file before the run and to its backup; the rewritten file is expected with CR
  // LF in all cases.
  std::string_view line_end = "\r\n";
};

void PrintTo(const HiddenStructuresCase& c, std::ostream* out) { *out << c.name; }

class HiddenStructuresRun : public testing::TestWithParam<HiddenStructuresCase> {};

TEST_P(HiddenStructuresRun, ShowsTwentyOneLinesAndRewritesTheFile) {
  const HiddenStructuresCase& run = GetParam();
  GameDirectory game;
  game.MakeGame(RuleFile(run.line_end));
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(session, run.side_key));
  session.Type(fixture::kF3);
  const pty::ExitResult result = session.WaitForExit();

  const Lines expected = Concat({MenuScreen(run.side_echo), kHiddenStructuresEnd});
  // The expectation is built from the shared dialogue texts, so a line added there would change it
  // unnoticed; the fixed number pins the total at 17 + 4.
  ASSERT_EQ(expected.size(), 21u);
  EXPECT_EQ(session.Lines(), expected);
  EXPECT_EQ(session.CursorLine(), 21);
  EXPECT_EQ(session.CursorColumn(), 0);
  fixture::ExpectBannerColours(session, 0);
  fixture::ExpectDefaultColours(session, 1);
  fixture::ExpectCleanEnd(session, result);
  // An exact list of names, so a temporary file left behind by the rewrite would fail here too.
  EXPECT_EQ(game.Names(), Sorted({"GAME.DAT", kBackup, kRuleFile}));
  // The backup is the old file byte for byte, with its own line ends and trailing blanks.
  EXPECT_EQ(game.Read(kBackup), RuleFile(run.line_end));
  EXPECT_EQ(game.Read(kRuleFile), RuleFileAfter(run.after));
}

// The last two cases end their lines with a lone LF or a lone CR. Either must split the text into
// the same rows, or the sections would not be found.
INSTANTIATE_TEST_SUITE_P(
    Modes, HiddenStructuresRun,
    testing::Values(HiddenStructuresCase{"Allied", "a", "A", &RuleRow::f3_allied},
                    HiddenStructuresCase{"Soviet", "S", "S", &RuleRow::f3_soviet},
                    HiddenStructuresCase{"AlliedLfOnly", "a", "A", &RuleRow::f3_allied, "\n"},
                    HiddenStructuresCase{"SovietCrOnly", "s", "S", &RuleRow::f3_soviet, "\r"}),
    [](const testing::TestParamInfo<HiddenStructuresCase>& info) { return info.param.name; });

// The second run replaces the first run's backup: only one generation is kept.
TEST(Modes, SecondRunBacksUpTheOnceChangedFile) {
  GameDirectory game;
  game.MakeGame(RuleFile());
  // Shows that the first run, too, replaces a backup that is already there.
  game.Write(kBackup, "an older backup\r\n");
  // Two separate runs of the program in the same directory, first for the allied and then for the
  // soviet side, the second working on what the first one wrote.
  for (const char* side : {"a", "s"}) {
    pty::Session session(fixture::LaunchIn(game));
    ASSERT_TRUE(fixture::ReachMenu(session, side));
    session.Type(fixture::kF3);
    const pty::ExitResult result = session.WaitForExit();
    EXPECT_EQ(session.Lines().back(), kHiddenStructuresEnd.back()) << Transcript(session);
    fixture::ExpectCleanEnd(session, result);
  }
  EXPECT_EQ(game.Names(), Sorted({"GAME.DAT", kBackup, kRuleFile}));
  // The original is gone by now: the first run had it as its backup, and the second put the
  // once-changed file in its place.
  EXPECT_EQ(game.Read(kBackup), RuleFileAfter(&RuleRow::f3_allied));
  // Equals a soviet run on the untouched file, because F3 sets fixed values: the owner goes from
  // allies to soviet, and a cost of 0 stays 0.
  EXPECT_EQ(game.Read(kRuleFile), RuleFileAfter(&RuleRow::f3_soviet));
}

// The f1_allied column is written for exactly these answers, so a change to them needs a matching
// change in the table.
const modes::ManipulationOptions& kSeveralAnswers = rule_tests::kMixedAnswers;

struct Question {
  // A view into the dialogue's constant texts, so a Question owns its two keys but not its
  // wording.
  std::string_view text;
  std::string answer_key;  // as typed
  std::string echo;
};

// The questions as shown, each with the key that gives its answer in kSeveralAnswers, typed
// in lower and upper case by turns.
std::vector<Question> SeveralQuestions() {
  const std::string keys = rule_tests::AnswerKeys(kSeveralAnswers);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
  // return. The loop is therefore bounded by the shorter of the two lists.
  EXPECT_EQ(keys.size(), std::size(dialogue::kSeveralManipulationsQuestions))
      << "the program asks other questions than the dialogue's texts list";
  std::vector<Question> questions;
  for (std::size_t at = 0;
       at < std::min(keys.size(), std::size(dialogue::kSeveralManipulationsQuestions)); ++at) {
    const char key = keys[at];
    // Even positions are typed in lower case: 'Y' - 'A' + 'a' is 'y' at position 0, while position
    // 1 keeps its capital. This needs keys that are upper-case letters.
    const char typed = at % 2 == 0 ? static_cast<char>(key - 'A' + 'a') : key;
    questions.push_back(
        {dialogue::kSeveralManipulationsQuestions[at], std::string(1, typed), std::string(1, key)});
  }
  return questions;
}

// Keys the two-way prompts do not take: consumed without an echo. Alt with a key (ESC y,
// ESC 1) is not that key.
const std::initializer_list<std::string_view> kKeysYesNoIgnores = {
    "\r", " ", fixture::kF1, "\x03", "\x1b[A", "0", "1", "2", "9", "a", "x", "\x1by"};
// 0 and 3 lie just outside the two choices, and y and N belong to the other kind of prompt.
// "\0331" is octal because "\x1b1" would be read as one longer hexadecimal escape.
const std::initializer_list<std::string_view> kKeysChoiceIgnores = {
    "\r", " ", fixture::kF1, "\x03", "\x1b[B", "0", "3", "9", "y", "N", "\0331"};

// With an empty echo this is the line while the program waits; with the key's echo it is the line
// once answered.
std::string QuestionLine(const Question& question, std::string_view echo) {
  return std::string(question.text).append(dialogue::kYesNo).append(echo);
}

// With the rule file's lines ending with CR LF, and with LF alone.
class SeveralManipulationsRun : public testing::TestWithParam<std::string_view> {};

TEST_P(SeveralManipulationsRun, WithMixedAnswers) {
  GameDirectory game;
  game.MakeGame(RuleFile(GetParam()));
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(session, "a"));
  session.Type(fixture::kF1);
  Lines expected = Concat({MenuScreen("A"), {"Select: F1", ""}});
  for (const Question& question : SeveralQuestions()) {
    const int line = static_cast<int>(expected.size());
    // Waiting for the unanswered question before typing ties each answer to its own prompt and
    // shows that no echo is there yet.
    ASSERT_TRUE(session.WaitForLine(line, QuestionLine(question, "")))
        << "no question \"" << question.text << "\"\n"
        << Transcript(session);
    if (line % 3 == 0) session.Type(kKeysYesNoIgnores);
    session.Type(question.answer_key);
    expected.push_back(QuestionLine(question, question.echo));
  }
  const pty::ExitResult result = session.WaitForExit();

  expected =
      Concat({expected,
              {"", "Manipulations done successfully!", "",
               "You'll have to start a new level or restart your current level to be able",
               "to use these little advantages you'll have now!",
               "To undo all manipulations or if you want to play the other party you'll have",
               "to reinstall the original RULES.INI."}});
  EXPECT_EQ(session.Lines(), expected);
  EXPECT_EQ(session.CursorLine(), static_cast<int>(expected.size()));
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(game.Read(kBackup), RuleFile(GetParam()));
  EXPECT_EQ(game.Read(kRuleFile), RuleFileAfter(&RuleRow::f1_allied));
}

// The parameter itself holds control characters, which a test name must not contain, so it is
// turned into a word.
INSTANTIATE_TEST_SUITE_P(LineEnds, SeveralManipulationsRun, testing::Values("\r\n", "\n"),
                         [](const testing::TestParamInfo<std::string_view>& info) {
                           return std::string(info.param == "\n" ? "LfOnly" : "Dos");
                         });

TEST(Modes, EscAtTheSeventhQuestionTouchesNoFile) {
  GameDirectory game;
  game.MakeGame(RuleFile());
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(session, "a"));
  session.Type(fixture::kF1);
  Lines expected = Concat({MenuScreen("A"), {"Select: F1", ""}});
  const std::vector<Question> questions = SeveralQuestions();
  // Guards the fixed indices 0 to 6 used below.
  ASSERT_GE(questions.size(), 7u);
  // Six answers are typed without waiting for their questions; the wait further down makes sure
  // that all were taken before the Esc goes out.
  for (int i = 0; i < 6; ++i) {
    session.Type(questions[i].answer_key);
    expected.push_back(QuestionLine(questions[i], questions[i].echo));
  }
  // No echo here, because the seventh question is still open when the Esc arrives.
  expected.push_back(QuestionLine(questions[6], ""));
  ASSERT_TRUE(session.WaitForLine(static_cast<int>(expected.size()) - 1, expected.back()))
      << Transcript(session);
  session.Type(kEsc);
  const pty::ExitResult result = session.WaitForExit();

  // The Esc ends the question's line and adds an empty one before the message.
  expected = Concat({expected, {"", std::string(fixture::kAborted)}});
  EXPECT_EQ(session.Lines(), expected);
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(fixture::StateOf(game), before);
}

// Takes the singular and forms the plural with an s, so "training tent" gives "training tents".
// The empty strings at both ends are the blank lines that set the text apart from the menu's echo
// above and the prompt below.
Lines CreditsExplanation(const std::string& building) {
  return {
      "",
      "The process to get 1 Mio credits is a bit difficult, but it works",
      "perfectly. The manipulators use the " + building + " to give you much, much",
      "credits. If you're going to build a new " + building + " you'll have to set the",
      "cost for this structure to zero. When you've built at least 2 " + building + "s",
      "you can save your game and set the costs to 1 million.",
      "After reloading your save game you only have to sell one " + building + ".",
      "Guess what the credits counter does????",
      "",
      " 1 - Set the cost for the " + building + "s to zero",
      " 2 - Set the cost for the " + building + "s to maximum",
      "",
  };
}

struct CreditsCase {
  const char* name;
  const char* side_key;
  const char* side_echo;
  const char* building;
  const char* choice;  // typed, then echoed; empty: Esc
  // Null for the aborted case, where it is not read: RuleFileAfter would apply a null member
  // pointer.
  Column after;
};

void PrintTo(const CreditsCase& c, std::ostream* out) { *out << c.name; }

class MillionCreditsRun : public testing::TestWithParam<CreditsCase> {};

TEST_P(MillionCreditsRun, ExplainsTheTrickAndSetsTheCost) {
  const CreditsCase& run = GetParam();
  GameDirectory game;
  game.MakeGame(RuleFile());
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(session, run.side_key));
  session.Type(fixture::kF2);
  Lines expected = Concat({MenuScreen(run.side_echo),
                           {"Select: F2"},
                           CreditsExplanation(run.building),
                           {std::string(kSelect)}});
  ASSERT_TRUE(session.WaitForLine(static_cast<int>(expected.size()) - 1, expected.back()))
      << Transcript(session);
  // Sent before the real choice, so a digit or letter wrongly accepted here would end the prompt
  // early and spoil the screen compared below.
  session.Type(kKeysChoiceIgnores);
  const bool aborted = *run.choice == '\0';
  session.Type(aborted ? kEsc : run.choice);
  const pty::ExitResult result = session.WaitForExit();

  // Turns the open prompt into its answered form, for example "Select: 2"; the empty choice of the
  // Esc case leaves it bare.
  expected.back() += run.choice;
  if (aborted) {
    expected = Concat({expected, {"", std::string(fixture::kAborted)}});
  } else {
    expected = Concat({expected, {"", "Manipulations done successfully!"}});
  }
  EXPECT_EQ(session.Lines(), expected);
  fixture::ExpectCleanEnd(session, result);
  if (aborted) {
    // Compares the whole directory, so that a backup made too early would be noticed as well as a
    // changed rule file.
    EXPECT_EQ(fixture::StateOf(game), before);
  } else {
    EXPECT_EQ(game.Read(kBackup), RuleFile());
    EXPECT_EQ(game.Read(kRuleFile), RuleFileAfter(run.after));
  }
}

// Maximum is tried for one side and zero for the other, so both choices and both buildings are
// covered by two runs, with the third for the Esc.
INSTANTIATE_TEST_SUITE_P(
    Modes, MillionCreditsRun,
    testing::Values(CreditsCase{"AlliedMaximum", "a", "A", "training tent", "2",
                                &RuleRow::f2_allied_maximum},
                    CreditsCase{"SovietZero", "s", "S", "barrack", "1", &RuleRow::f2_soviet_zero},
                    CreditsCase{"EscAtTheChoice", "A", "A", "training tent", "", nullptr}),
    [](const testing::TestParamInfo<CreditsCase>& info) { return info.param.name; });

}  // namespace
