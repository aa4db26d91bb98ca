#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "modes/hidden_structures.h"
#include "modes/million_credits.h"
#include "modes/several_manipulations.h"
#include "rules/section_lists.h"
#include "tests/rule_test_helpers.h"

namespace {

using rules::Side;

// One difference between the demo rule file and what a rule makes of it: a line replaced,
// or (before == kInserted) a line written ahead of input line `line`.
struct Change {
  int line;
  std::string before;
  std::string after;
};

const std::string kInserted = "(inserted)";

std::string Listing(const std::vector<Change>& changes) {
  std::ostringstream text;
  for (const Change& change : changes) {
    if (change.before == kInserted) text << change.line << ": + \"" << change.after << "\"\n";
    else text << change.line << ": \"" << change.before << "\" -> \"" << change.after << "\"\n";
  }
  return text.str();
}

std::string DemoRuleFile() {
  std::ifstream file(DEMO_RULES, std::ios::binary);
  EXPECT_TRUE(file) << "cannot open " << DEMO_RULES;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

constexpr int kDemoLines = 149;

// Makes the rule under test; each pass gets a fresh section flag.
using RuleMaker = std::function<rules::LineRule(bool& in_own_section)>;

const rules::SectionList& Sections(Side side) {
  static const rules::SectionList allied = rules::LoadSectionList(Side::Allied);
  static const rules::SectionList soviet = rules::LoadSectionList(Side::Soviet);
  return side == Side::Allied ? allied : soviet;
}

RuleMaker SeveralManipulations(Side side, const modes::ManipulationOptions& options) {
  return [side, options](bool& in_own_section) {
    return modes::SeveralManipulationsRule(options, side, Sections(side), in_own_section);
  };
}

RuleMaker MillionCredits(Side side, char cost_choice) {
  return [side, cost_choice](bool& in_own_section) {
    return modes::MillionCreditsRule(side, cost_choice, in_own_section);
  };
}

RuleMaker HiddenStructures(Side side) {
  return [side](bool& in_own_section) { return modes::HiddenStructuresRule(side, in_own_section); };
}

struct DemoCase {
  std::string name;
  RuleMaker make_rule;
  std::vector<Change> changes;
};

void PrintTo(const DemoCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const std::vector<DemoCase> kDemoCases = {
    {"SeveralManipulationsAllied",
     // N Y Y N Y N Y Y Y N N Y: no repairs, zero cost, invulnerable, no power, no
     // prerequisites, explodes, enemy units.
     SeveralManipulations(Side::Allied, modes::ManipulationOptions{.no_computer_repair = true, .zero_cost = true, .invulnerable = true, .zero_power = true, .no_prerequisites = true, .explodes = true, .build_enemy_units = true}),
     {{6, "RepairDelay=.02         ; minutes between repairs", "RepairDelay=999"},
      {11, "RepairDelay=.05", "RepairDelay=999"},
      {17, "Prerequisite=weap", ""},
      {19, "Strength=300", "Strength=999999"},
      {25, "Cost=700                ; light tank", "Cost=0"},
      {28, kInserted, "Explodes=yes"},
      {28, kInserted, ""},
      {29, "Prerequisite=weap", ""},
      {31, "Strength=150", "Strength=999999"},
      {35, "Cost=600", "Cost=0"},
      {38, kInserted, "Explodes=yes"},
      {38, kInserted, ""},
      {39, "Prerequisite=tent", ""},
      {41, "Strength=45", "Strength=999999"},
      {45, "Cost=300", "Cost=0"},
      {49, kInserted, "Explodes=yes"},
      {49, kInserted, ""},
      {55, "Owner=soviet", "Owner=allies,soviet"},
      {65, "Owner=soviet", "Owner=allies,soviet"},
      {74, "Owner=Soviet", "Owner=allies,soviet"},
      {98, "Prerequisite=powr", ""},
      {99, "Strength=800", "Strength=999999"},
      {103, "Power=-20", "Power=0"},
      {104, "Cost=300                ; training tent", "Cost=0"},
      {106, kInserted, "Explodes=yes"},
      {106, kInserted, ""},
      {107, "Prerequisite=tent", ""},
      {108, "Strength=400", "Strength=999999"},
      {112, "Power=-15", "Power=0"},
      {113, "Cost=400", "Cost=0"},
      {117, kInserted, "Explodes=yes"},
      {117, kInserted, ""},
      {122, "Owner=soviet", "Owner=allies,soviet"},
      {131, "Owner=soviet", "Owner=allies,soviet"}}},
    {"SeveralManipulationsSoviet",
     // Y N N Y N Y N N N Y Y Y: no rebuilds, heavy armour, level 1, invisible,
     // self-healing, enemy units.
     SeveralManipulations(Side::Soviet, modes::ManipulationOptions{.no_computer_rebuild = true, .heavy_armor = true, .level_one = true, .invisible = true, .self_healing = true, .build_enemy_units = true}),
     {{7, "BuildDelay=.1           ; minutes between rebuilds", "BuildDelay=999"},
      {12, "BuildDelay=.2", "BuildDelay=999"},
      {24, "Owner=allies", "Owner=allies,soviet"},
      {34, "Owner=allies", "Owner=allies,soviet"},
      {44, "Owner=allies", "Owner=allies,soviet"},
      {54, "TechLevel=4", "TechLevel=1"},
      {59, kInserted, "Invisible=yes"},
      {59, kInserted, "SelfHealing=yes"},
      {59, kInserted, ""},
      {63, "Armor=light", "Armor=heavy"},
      {64, "TechLevel=4", "TechLevel=1"},
      {68, kInserted, "Invisible=yes"},
      {68, kInserted, "SelfHealing=yes"},
      {68, kInserted, ""},
      {72, "Armor=none", "Armor=heavy"},
      {73, "TechLevel=3", "TechLevel=1"},
      {79, kInserted, "Invisible=yes"},
      {79, kInserted, "SelfHealing=yes"},
      {79, kInserted, ""},
      {102, "Owner=allies", "Owner=allies,soviet"},
      {111, "Owner=allies", "Owner=allies,soviet"},
      {120, "Armor=wood", "Armor=heavy"},
      {126, kInserted, "Invisible=yes"},
      {126, kInserted, "SelfHealing=yes"},
      {126, kInserted, ""},
      {130, "TechLevel=7", "TechLevel=1"},
      {137, kInserted, "Invisible=yes"},
      {137, kInserted, "SelfHealing=yes"},
      {137, kInserted, ""}}},
    {"MillionCreditsAlliedZero", MillionCredits(Side::Allied, '1'),
     {{104, "Cost=300                ; training tent", "Cost=0"}}},
    {"MillionCreditsAlliedMaximum", MillionCredits(Side::Allied, '2'),
     {{104, "Cost=300                ; training tent", "Cost=2000000"}}},
    {"MillionCreditsSovietZero", MillionCredits(Side::Soviet, '1'),
     {{124, "Cost=300                ; barrack", "Cost=0"}}},
    {"MillionCreditsSovietMaximum", MillionCredits(Side::Soviet, '2'),
     {{124, "Cost=300                ; barrack", "Cost=2000000"}}},
    {"HiddenStructuresAllied", HiddenStructures(Side::Allied),
     {{140, "TechLevel=-1            ; never offered", "TechLevel=1"},
      {141, "Owner=allies,soviet", "Owner=allies"},
      {142, "Cost=1500", "Cost=0"},
      {147, "TechLevel=-1", "TechLevel=1"},
      {148, "Owner=allies,soviet", "Owner=allies"},
      {149, "Cost=1000", "Cost=0"}}},
    {"HiddenStructuresSoviet", HiddenStructures(Side::Soviet),
     {{140, "TechLevel=-1            ; never offered", "TechLevel=1"},
      {141, "Owner=allies,soviet", "Owner=soviet"},
      {142, "Cost=1500", "Cost=0"},
      {147, "TechLevel=-1", "TechLevel=1"},
      {148, "Owner=allies,soviet", "Owner=soviet"},
      {149, "Cost=1000", "Cost=0"}}},
};
// clang-format on

class DemoRules : public testing::TestWithParam<DemoCase> {};

// The rule runs inside a wrapper that sees what it replaces and what it writes ahead of
// each line; a second pass without the wrapper must write the same text.
TEST_P(DemoRules, ChangeExactlyTheListedLines) {
  const DemoCase& c = GetParam();
  const std::string demo = DemoRuleFile();
  ASSERT_FALSE(demo.empty());

  std::vector<Change> changes;
  int number = 0;
  bool in_own_section = false;
  const rules::LineRule rule = c.make_rule(in_own_section);
  const std::string watched = rule_tests::RewriteBytes(
      demo, [&](const rules::RuleLine& current, rules::LineWriter& output) {
        ++number;
        std::string ahead;
        rules::LineWriter capture(
            [&](const char* data, std::size_t size) { ahead.append(data, size); });
        const std::string_view written = rule(current, capture);
        capture.Flush();
        for (const std::string& line : rule_tests::SplitDosText(ahead)) {
          changes.push_back({number, kInserted, line});
          output.WriteLine(line);
        }
        if (written != current.line)
          changes.push_back({number, std::string(current.line), std::string(written)});
        return written;
      });
  EXPECT_EQ(number, kDemoLines);
  EXPECT_EQ(Listing(changes), Listing(c.changes));

  bool fresh_in_own_section = false;
  EXPECT_EQ(rule_tests::RewriteBytes(demo, c.make_rule(fresh_in_own_section)), watched);
}

INSTANTIATE_TEST_SUITE_P(AllModes, DemoRules, testing::ValuesIn(kDemoCases),
                         [](const testing::TestParamInfo<DemoCase>& info) {
                           return info.param.name;
                         });

// The demo is already a clean DOS text: a rule that changes nothing gives it back as it is.
TEST(DemoRuleFile, PassesThroughUnchanged) {
  const std::string demo = DemoRuleFile();
  EXPECT_EQ(rule_tests::RewriteBytes(demo, [](const rules::RuleLine& current,
                                              rules::LineWriter&) { return current.line; }),
            demo);
}

// Every set of answers for either side: the rule as the program runs it, inlined with its
// replacements copied in blocks, writes what the type-erased rule that the cases above test
// writes.
TEST(DemoRuleFile, SeveralManipulationsInlinedAsTested) {
  const std::string demo = DemoRuleFile();
  for (const Side side : {Side::Allied, Side::Soviet}) {
    for (unsigned answers = 0; answers < 1u << std::size(modes::kQuestions); ++answers) {
      modes::ManipulationOptions options;
      for (std::size_t at = 0; at < std::size(modes::kQuestions); ++at)
        options.*modes::kQuestions[at].flag = (answers >> at & 1) != 0;
      bool in_own_section = false;
      const std::string tested = rule_tests::RewriteBytes(
          demo, modes::SeveralManipulationsRule(options, side, Sections(side), in_own_section));
      in_own_section = false;
      ASSERT_EQ(
          rule_tests::RewriteBytesInline(
              demo, modes::SeveralManipulationsRule(options, side, Sections(side), in_own_section)),
          tested)
          << "answers " << answers << (side == Side::Allied ? ", allied" : ", soviet");
    }
  }
}

}  // namespace
