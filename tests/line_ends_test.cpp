// A rule file saved with any line ends reads as the same lines through every mode, and is
// written with CR LF, as a DOS file is.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "modes/hidden_structures.h"
#include "modes/million_credits.h"
#include "modes/several_manipulations.h"
#include "tests/rule_test_helpers.h"

namespace {

using rule_tests::DosText;
using rules::Side;
using Lines = std::vector<std::string>;

// clang-format off
const Lines kRuleLines = {
    "[General]", "RepairDelay=.02", "BuildDelay=.1  ", "", "[1TNK]", "Cost=700", "Armor=light",
    "[TENT]", "Cost=400", "[BARR]", "Cost=300", "[BIO]", "Cost=1500", "TechLevel=-1",
    "Owner=allies,soviet", "[HOSP]", "  cost=800", "[V2RL]", "Cost=700", "Owner=soviet"};
// clang-format on

// The bytes a mode writes for `text`, read at most `chunk` bytes at a time, as a run does it.
using Run = std::function<std::string(const std::string& text, std::size_t chunk)>;

// One mode with its side and answers already bound into `run`, so the tests need to know nothing
// but text and read size. `written` holds bare lines, to which DosText adds the line ends; it
// stays empty where the input itself is the expected output.
struct ModeCase {
  std::string name;
  Run run;
  Lines written;  // for kRuleLines
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// The options are captured by value, because the tables below pass temporaries that are gone when
// a test calls the Run. Answers can add lines as well as replace them: with explodes, [1TNK] gains
// Explodes=yes and an empty line at its end, while heavy_armor needs an Armor line to replace, so
// [TENT] gets none.
Run SeveralManipulations(Side side, const modes::ManipulationOptions& options) {
  return [side, options](const std::string& text, std::size_t chunk) {
    return rule_tests::SeveralManipulationsOf(text, options, side, chunk);
  };
}

// A choice of '1' sets the cost to 0 and '2' to 2000000, in [TENT] for the Allied side and [BARR]
// for the Soviet side. The flag is made anew in each call, so no run starts inside a section where
// an earlier one ended.
Run MillionCredits(Side side, char cost_choice) {
  return [side, cost_choice](const std::string& text, std::size_t chunk) {
    bool in_own_section = false;
    return rule_tests::RewriteBytes(
        text, modes::MillionCreditsRule(side, cost_choice, in_own_section), chunk);
  };
}

// The mode takes no answers, just the side. It rewrites lines that are there and adds none: [BIO]
// has cost, level and owner lines and gets all three changed, while [HOSP] has a cost line alone
// and gets Cost=0 and nothing more.
Run HiddenStructures(Side side) {
  return [side](const std::string& text, std::size_t chunk) {
    bool in_own_section = false;
    return rule_tests::RewriteBytes(text, modes::HiddenStructuresRule(side, in_own_section), chunk);
  };
}

// clang-format off
const ModeCase kModes[] = {
    {"F1Allied", SeveralManipulations(Side::Allied, modes::ManipulationOptions{.no_computer_repair = true, .zero_cost = true, .heavy_armor = true, .explodes = true, .build_enemy_units = true}),
     {"[General]", "RepairDelay=999", "BuildDelay=.1", "", "[1TNK]", "Cost=0", "Armor=heavy",
      "Explodes=yes", "", "[TENT]", "Cost=0", "Explodes=yes", "", "[BARR]", "Cost=300", "[BIO]",
      "Cost=1500", "TechLevel=-1", "Owner=allies,soviet", "[HOSP]", "  cost=800", "[V2RL]",
      "Cost=700", "Owner=allies,soviet"}},
    {"F1Soviet", SeveralManipulations(Side::Soviet, modes::ManipulationOptions{.no_computer_rebuild = true, .zero_cost = true, .self_healing = true}),
     {"[General]", "RepairDelay=.02", "BuildDelay=999", "", "[1TNK]", "Cost=700",
      "Armor=light", "[TENT]", "Cost=400", "[BARR]", "Cost=0", "SelfHealing=yes", "", "[BIO]",
      "Cost=1500", "TechLevel=-1", "Owner=allies,soviet", "[HOSP]", "  cost=800", "[V2RL]",
      "Cost=0", "Owner=soviet"}},
    {"F2Allied", MillionCredits(Side::Allied, '1'),
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "", "[1TNK]", "Cost=700", "Armor=light",
      "[TENT]", "Cost=0", "[BARR]", "Cost=300", "[BIO]", "Cost=1500", "TechLevel=-1",
      "Owner=allies,soviet", "[HOSP]", "  cost=800", "[V2RL]", "Cost=700", "Owner=soviet"}},
    {"F2Soviet", MillionCredits(Side::Soviet, '2'),
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "", "[1TNK]", "Cost=700", "Armor=light",
      "[TENT]", "Cost=400", "[BARR]", "Cost=2000000", "[BIO]", "Cost=1500", "TechLevel=-1",
      "Owner=allies,soviet", "[HOSP]", "  cost=800", "[V2RL]", "Cost=700", "Owner=soviet"}},
    {"F3Allied", HiddenStructures(Side::Allied),
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "", "[1TNK]", "Cost=700", "Armor=light",
      "[TENT]", "Cost=400", "[BARR]", "Cost=300", "[BIO]", "Cost=0", "TechLevel=1",
      "Owner=allies", "[HOSP]", "Cost=0", "[V2RL]", "Cost=700", "Owner=soviet"}},
    {"F3Soviet", HiddenStructures(Side::Soviet),
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "", "[1TNK]", "Cost=700", "Armor=light",
      "[TENT]", "Cost=400", "[BARR]", "Cost=300", "[BIO]", "Cost=0", "TechLevel=1",
      "Owner=soviet", "[HOSP]", "Cost=0", "[V2RL]", "Cost=700", "Owner=soviet"}},
};
// clang-format on

// The line end written after line `index` of a file saved in some way; the last line may
// have none.
struct LineEnds {
  // A way of saving a file. `after` is given the line's index so that one file can mix its line
  // ends, and `last_line_ended` set to false leaves the file without an end after its last line.
  std::string name;
  std::function<std::string_view(std::size_t index)> after;
  bool last_line_ended = true;
};

void PrintTo(const LineEnds& e, std::ostream* os) { *os << e.name; }

const LineEnds kLineEnds[] = {
    {"Dos", [](std::size_t) { return "\r\n"; }},
    {"DosWithoutLastLineEnd", [](std::size_t) { return "\r\n"; }, false},
    {"LfOnly", [](std::size_t) { return "\n"; }},
    {"LfOnlyWithoutLastLineEnd", [](std::size_t) { return "\n"; }, false},
    {"CrOnly", [](std::size_t) { return "\r"; }},
    {"Mixed",
     [](std::size_t index) -> std::string_view {
       constexpr std::string_view kEnds[] = {"\r\n", "\n", "\r"};
       return kEnds[index % std::size(kEnds)];
     }},
};

std::string Saved(const Lines& lines, const LineEnds& ends) {
  std::string text;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    text += lines[index];
    // Of 20 lines, index 19 is the one that can go without an end, since 19 + 1 is not below 20.
    // Adding to the index, not subtracting from the size, avoids wrapping round below zero.
    if (ends.last_line_ended || index + 1 < lines.size()) text += ends.after(index);
  }
  return text;
}

class LineEndsThroughEveryMode : public testing::TestWithParam<std::tuple<ModeCase, LineEnds>> {};

// With reads small enough for line ends to fall across them.
TEST_P(LineEndsThroughEveryMode, GiveTheLinesOfTheDosFileAndItsOutput) {
  const auto& [mode, ends] = GetParam();
  // The expected bytes are the same for all six ways of saving, so a missing last line end must
  // make no difference to the output either. Reads of 3 bytes can part a CR from its LF, which
  // must still count as one line end.
  for (const std::size_t chunk : {std::size_t{3}, std::size_t{16}, std::size_t{0}})
    EXPECT_EQ(mode.run(Saved(kRuleLines, ends), chunk), DosText(mode.written))
        << "reads of " << chunk;
}

INSTANTIATE_TEST_SUITE_P(Files, LineEndsThroughEveryMode,
                         testing::Combine(testing::ValuesIn(kModes), testing::ValuesIn(kLineEnds)),
                         [](const auto& info) {
                           // Gives names such as F1Allied_Mixed. GoogleTest needs them unique and
                           // made of letters, digits and underscores.
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// A DOS file in which a mode finds nothing to change is written back byte for byte.
class DosFileWithNothingToChange : public testing::TestWithParam<ModeCase> {};

TEST_P(DosFileWithNothingToChange, IsWrittenBackByteForByte) {
  // The text holds what a careless rewrite would spoil: tabs around a key, bytes above 0x7f in a
  // name, empty lines and a comment. Trailing spaces are left out on purpose, because the modes
  // drop them even from lines they do not change, as BuildDelay shows above. The sections belong
  // to neither side, so Cost=300 stays although zero_cost is on.
  const std::string text =
      DosText({"; no side's own section", "[General]", "RepairDelay=.02", "", "[POWR]", "Cost=300",
               "\tOwner=allies,soviet\t", "Name=\x8e\xe4 Kraftwerk", "", "[HARV]", "Cost=1400"});
  for (const std::size_t chunk : {std::size_t{3}, std::size_t{0}})
    EXPECT_EQ(GetParam().run(text, chunk), text) << "reads of " << chunk;
}

// Answers that change nothing outside the side's own sections.
INSTANTIATE_TEST_SUITE_P(Modes, DosFileWithNothingToChange,
                         testing::Values(ModeCase{"F1",
                                                  SeveralManipulations(Side::Allied,
                                                                       modes::ManipulationOptions{
                                                                           .zero_cost = true,
                                                                           .heavy_armor = true,
                                                                           .invulnerable = true,
                                                                           .level_one = true,
                                                                           .zero_power = true,
                                                                           .no_prerequisites = true,
                                                                           .explodes = true,
                                                                           .invisible = true,
                                                                           .self_healing = true}),
                                                  {}},
                                         ModeCase{"F2", MillionCredits(Side::Soviet, '1'), {}},
                                         ModeCase{"F3", HiddenStructures(Side::Allied), {}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
