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
#include "rules/section_lists.h"
#include "tests/rule_test_helpers.h"

namespace {

using rule_tests::DosText;
using rules::Side;
using Lines = std::vector<std::string>;

// clang-format off
const Lines kRuleLines = {
    "[General]", "RepairDelay=.02", "BuildDelay=.1  ", "", "[1TNK]", "Cost=700", "Armor=light",
    "Owner=soviet", "[TENT]", "Cost=400", "[BARR]", "Cost=300", "[BIO]", "Cost=1500",
    "TechLevel=-1", "Owner=allies,soviet", "[HOSP]", "  cost=800", "[V2RL]", "Cost=700"};
// clang-format on

const rules::SectionList& Sections(Side side) {
  static const rules::SectionList allied = rules::LoadSectionList(Side::Allied);
  static const rules::SectionList soviet = rules::LoadSectionList(Side::Soviet);
  return side == Side::Allied ? allied : soviet;
}

// The bytes a mode writes for `text`, its rule inlined as the program runs it.
using Run = std::function<std::string(const std::string& text, std::size_t buffer)>;

struct ModeCase {
  std::string name;
  Run run;
  Lines written;  // for kRuleLines
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

Run SeveralManipulations(Side side, const modes::ManipulationOptions& options) {
  return [side, options](const std::string& text, std::size_t buffer) {
    bool in_own_section = false;
    return rule_tests::RewriteBytesInline(
        text, modes::SeveralManipulationsRule(options, side, Sections(side), in_own_section),
        buffer, buffer);
  };
}

Run MillionCredits(Side side, char cost_choice) {
  return [side, cost_choice](const std::string& text, std::size_t buffer) {
    bool in_own_section = false;
    return rule_tests::RewriteBytesInline(
        text, modes::MillionCreditsRule(side, cost_choice, in_own_section), buffer, buffer);
  };
}

Run HiddenStructures(Side side) {
  return [side](const std::string& text, std::size_t buffer) {
    bool in_own_section = false;
    return rule_tests::RewriteBytesInline(text, modes::HiddenStructuresRule(side, in_own_section),
                                          buffer, buffer);
  };
}

// clang-format off
const ModeCase kModes[] = {
    {"F1Allied", SeveralManipulations(Side::Allied, modes::ManipulationOptions{.no_computer_repair = true, .zero_cost = true, .heavy_armor = true, .explodes = true, .build_enemy_units = true}),
     {"[General]", "RepairDelay=999", "BuildDelay=.1", "", "[1TNK]", "Cost=0", "Armor=heavy",
      "Owner=allies,soviet", "Explodes=yes", "", "[TENT]", "Cost=0", "Explodes=yes", "",
      "[BARR]", "Cost=300", "[BIO]", "Cost=1500", "TechLevel=-1", "Owner=allies,soviet",
      "[HOSP]", "  cost=800", "[V2RL]", "Cost=700"}},
    {"F1Soviet", SeveralManipulations(Side::Soviet, modes::ManipulationOptions{.no_computer_rebuild = true, .zero_cost = true, .self_healing = true}),
     {"[General]", "RepairDelay=.02", "BuildDelay=999", "", "[1TNK]", "Cost=700",
      "Armor=light", "Owner=soviet", "[TENT]", "Cost=400", "[BARR]", "Cost=0",
      "SelfHealing=yes", "", "[BIO]", "Cost=1500", "TechLevel=-1", "Owner=allies,soviet",
      "[HOSP]", "  cost=800", "[V2RL]", "Cost=0"}},
    {"F2Allied", MillionCredits(Side::Allied, '1'),
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "", "[1TNK]", "Cost=700", "Armor=light",
      "Owner=soviet", "[TENT]", "Cost=0", "[BARR]", "Cost=300", "[BIO]", "Cost=1500",
      "TechLevel=-1", "Owner=allies,soviet", "[HOSP]", "  cost=800", "[V2RL]", "Cost=700"}},
    {"F2Soviet", MillionCredits(Side::Soviet, '2'),
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "", "[1TNK]", "Cost=700", "Armor=light",
      "Owner=soviet", "[TENT]", "Cost=400", "[BARR]", "Cost=2000000", "[BIO]", "Cost=1500",
      "TechLevel=-1", "Owner=allies,soviet", "[HOSP]", "  cost=800", "[V2RL]", "Cost=700"}},
    {"F3Allied", HiddenStructures(Side::Allied),
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "", "[1TNK]", "Cost=700", "Armor=light",
      "Owner=soviet", "[TENT]", "Cost=400", "[BARR]", "Cost=300", "[BIO]", "Cost=0",
      "TechLevel=1", "Owner=allies", "[HOSP]", "Cost=0", "[V2RL]", "Cost=700"}},
    {"F3Soviet", HiddenStructures(Side::Soviet),
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "", "[1TNK]", "Cost=700", "Armor=light",
      "Owner=soviet", "[TENT]", "Cost=400", "[BARR]", "Cost=300", "[BIO]", "Cost=0",
      "TechLevel=1", "Owner=soviet", "[HOSP]", "Cost=0", "[V2RL]", "Cost=700"}},
};
// clang-format on

// The line end written after line `index` of a file saved in some way; the last line may
// have none.
struct LineEnds {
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
    if (ends.last_line_ended || index + 1 < lines.size()) text += ends.after(index);
  }
  return text;
}

class LineEndsThroughEveryMode : public testing::TestWithParam<std::tuple<ModeCase, LineEnds>> {};

// With buffers small enough for line ends to fall across reads and for the writer to fill.
TEST_P(LineEndsThroughEveryMode, GiveTheLinesOfTheDosFileAndItsOutput) {
  const auto& [mode, ends] = GetParam();
  for (const std::size_t buffer : {std::size_t{3}, std::size_t{16}, rules::kBufferSize})
    EXPECT_EQ(mode.run(Saved(kRuleLines, ends), buffer), DosText(mode.written))
        << "buffers of " << buffer;
}

INSTANTIATE_TEST_SUITE_P(Files, LineEndsThroughEveryMode,
                         testing::Combine(testing::ValuesIn(kModes), testing::ValuesIn(kLineEnds)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// A DOS file in which a mode finds nothing to change is written back byte for byte.
class DosFileWithNothingToChange : public testing::TestWithParam<ModeCase> {};

TEST_P(DosFileWithNothingToChange, IsWrittenBackByteForByte) {
  const std::string text =
      DosText({"; no side's own section", "[General]", "RepairDelay=.02", "", "[POWR]", "Cost=300",
               "\tOwner=allies,soviet\t", "Name=\x8e\xe4 Kraftwerk", "", "[HARV]", "Cost=1400"});
  for (const std::size_t buffer : {std::size_t{3}, rules::kBufferSize})
    EXPECT_EQ(GetParam().run(text, buffer), text) << "buffers of " << buffer;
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
