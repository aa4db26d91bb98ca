#include "modes/several_manipulations.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rules/section_lists.h"
#include "tests/rule_test_helpers.h"

namespace {

using modes::ManipulationOptions;
using rule_tests::EveryAnswer;
using rule_tests::EveryChange;
using rule_tests::OptionsFromAnswers;
using rules::Side;

// Answers that change nothing but what is named: delays kept, no own-section change.
const modes::ManipulationOptions kOnlyCost = {.zero_cost = true};
const modes::ManipulationOptions kOnlyExplodes = {.explodes = true};
const modes::ManipulationOptions kOnlyCostAndExplodes = {.zero_cost = true, .explodes = true};
const modes::ManipulationOptions kOnlyPrerequisites = {.no_prerequisites = true};
const modes::ManipulationOptions kOnlyEnemyUnits = {.build_enemy_units = true};

struct ManipulationCase {
  std::string name;
  Side side;
  modes::ManipulationOptions options;
  std::vector<std::string> input;
  std::vector<std::string> output;
};

void PrintTo(const ManipulationCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const std::vector<ManipulationCase> kManipulationCases = {
    {"WorkedExample", Side::Allied, {.zero_cost = true, .heavy_armor = true, .explodes = true},
     {"[1TNK]", "Cost=700", "Armor=light", "", "[SS]", "Cost=950", "Owner=soviet"},
     {"[1TNK]", "Cost=0", "Armor=heavy", "", "Explodes=yes", "", "[SS]", "Cost=950",
      "Owner=soviet"}},
    {"WorkedExampleRunAgainAddsTheTrailerAgain", Side::Allied, {.zero_cost = true, .heavy_armor = true, .explodes = true},
     {"[1TNK]", "Cost=0", "Armor=heavy", "", "Explodes=yes", "", "[SS]", "Cost=950",
      "Owner=soviet"},
     {"[1TNK]", "Cost=0", "Armor=heavy", "", "Explodes=yes", "", "Explodes=yes", "", "[SS]",
      "Cost=950", "Owner=soviet"}},
    {"AllNoStillChangesDelaysAndAddsEmptyLines", Side::Allied, OptionsFromAnswers(EveryAnswer('N')),
     {"[General]", "RepairDelay=.02 ; minutes", "BuildDelay=.1", "  repairdelay=3",
      "builddelay=", "RepairDelay = 1", "[1TNK]", "Cost=700", "Prerequisite=weap",
      "Owner=soviet", "RepairDelay=.5", "[2TNK]", "Armor=heavy", "[HARV]", "Cost=1400",
      "[JEEP]", "Cost=600"},
     {"[General]", "RepairDelay=999", "BuildDelay=999", "RepairDelay=999", "BuildDelay=999",
      "RepairDelay = 1", "[1TNK]", "Cost=700", "Prerequisite=weap", "Owner=soviet",
      "RepairDelay=999", "", "[2TNK]", "Armor=heavy", "", "[HARV]", "Cost=1400", "[JEEP]",
      "Cost=600"}},
    {"AllYesLeavesDelaysAndChangesEverythingElse", Side::Allied, OptionsFromAnswers(EveryAnswer('Y')),
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "Owner=soviet", "[1TNK]",
      "Prerequisite=weap", "Primary=75mm", "Strength=300", "Armor=light", "TechLevel=4",
      "Power=10", "Owner=soviet", "Cost=700 ; light tank", "RepairDelay=.5", "",
      "[3TNK]", "Prerequisite=weap", "Strength=400", "Armor=light", "TechLevel=4",
      "Owner=soviet", "Owner=allies", "Cost=950"},
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "Owner=allies,soviet", "[1TNK]", "",
      "Primary=75mm", "Strength=999999", "Armor=heavy", "TechLevel=1", "Power=0",
      "Owner=allies,soviet", "Cost=0", "RepairDelay=.5", "", "Explodes=yes",
      "Invisible=yes", "SelfHealing=yes", "", "[3TNK]", "Prerequisite=weap", "Strength=400",
      "Armor=light", "TechLevel=4", "Owner=allies,soviet", "Owner=allies", "Cost=950"}},
    {"EachOwnSectionChangeOnItsOwn", Side::Soviet, {.zero_power = true},
     {"[TSLA]", "Power=-150", "  power=1", "Power = 1", "PowerX=1", "Cost=1500",
      "Strength=400"},
     {"[TSLA]", "Power=0", "Power=0", "Power = 1", "PowerX=1", "Cost=1500", "Strength=400"}},
    {"LevelOneOnly", Side::Soviet, {.level_one = true},
     {"[3TNK]", "TechLevel=4", "techlevel=-1", "Cost=950", "[POWR]", "TechLevel=1"},
     {"[3TNK]", "TechLevel=1", "TechLevel=1", "Cost=950", "", "[POWR]", "TechLevel=1"}},
    {"InvulnerableAndHeavyArmorOnly", Side::Allied, {.heavy_armor = true, .invulnerable = true},
     {"[PBOX]", "Strength=400", "Armor=wood", "armor=none ; x", "Cost=400"},
     {"[PBOX]", "Strength=999999", "Armor=heavy", "Armor=heavy", "Cost=400"}},
    {"TrailerLinesInOrder", Side::Soviet, {.explodes = true, .invisible = true, .self_healing = true},
     {"[V2RL]", "Cost=700", "[DOG]", "Cost=200"},
     {"[V2RL]", "Cost=700", "Explodes=yes", "Invisible=yes", "SelfHealing=yes", "", "[DOG]",
      "Cost=200"}},
    {"InvisibleAloneTrailer", Side::Allied, {.invisible = true},
     {"[E3]", "Cost=300", "[E7]"},
     {"[E3]", "Cost=300", "Invisible=yes", "", "[E7]"}},
    // Headers: only the exact text opens an own section; only a line starting with '['
    // ends one.
    {"ExactHeaderOpensOwnSection", Side::Allied, kOnlyCostAndExplodes,
     {"[HARV]", "Cost=1400", "[1TNK]", "Cost=700", "[HARV]"},
     {"[HARV]", "Cost=1400", "[1TNK]", "Cost=0", "Explodes=yes", "", "[HARV]"}},
    {"LowerCaseHeaderEndsButOpensNothing", Side::Allied, kOnlyCostAndExplodes,
     {"[2TNK]", "Cost=800", "[1tnk]", "Cost=700", "[HARV]"},
     {"[2TNK]", "Cost=0", "Explodes=yes", "", "[1tnk]", "Cost=700", "[HARV]"}},
    {"HeaderWithCommentEndsButOpensNothing", Side::Allied, kOnlyCostAndExplodes,
     {"[2TNK]", "Cost=800", "[1TNK] ; comment", "Cost=700", "[HARV]"},
     {"[2TNK]", "Cost=0", "Explodes=yes", "", "[1TNK] ; comment", "Cost=700", "[HARV]"}},
    {"IndentedHeaderNeitherEndsNorOpens", Side::Allied, kOnlyCostAndExplodes,
     {"[2TNK]", "Cost=800", "  [1TNK]", "Cost=700", "[HARV]", "Cost=1400", "  [1TNK]",
      "Cost=700"},
     {"[2TNK]", "Cost=0", "  [1TNK]", "Cost=0", "Explodes=yes", "", "[HARV]", "Cost=1400",
      "  [1TNK]", "Cost=700"}},
    {"HeaderWithTrailingBlanksOpensAndIsWrittenWithout", Side::Allied, kOnlyCostAndExplodes,
     {"[1TNK]   ", "Cost=700   ", "[HARV]  "},
     {"[1TNK]", "Cost=0", "Explodes=yes", "", "[HARV]"}},
    {"OtherSidesHeaderIsNotOwn", Side::Allied, kOnlyCostAndExplodes,
     {"[3TNK]", "Cost=950", "[BARR]", "Cost=300", "[TENT]", "Cost=300", "[END]", "END",
      "[]", "Cost=1"},
     {"[3TNK]", "Cost=950", "[BARR]", "Cost=300", "[TENT]", "Cost=0", "Explodes=yes", "",
      "[END]", "END", "[]", "Cost=1"}},
    {"SovietSidesOwnSections", Side::Soviet, kOnlyCostAndExplodes,
     {"[1TNK]", "Cost=700", "[V2RL]", "Cost=700", "[SPEF]", "Cost=20", "[TENT]", "Cost=300",
      "[BARR]", "Cost=300"},
     {"[1TNK]", "Cost=700", "[V2RL]", "Cost=0", "Explodes=yes", "", "[SPEF]", "Cost=0",
      "Explodes=yes", "", "[TENT]", "Cost=300", "[BARR]", "Cost=0"}},
    {"LastAndFirstOfTheAlliedList", Side::Allied, kOnlyCost,
     {"[DOMF]", "Cost=1", "[1TNK]", "Cost=2", "[EINSTEIN]", "Cost=3"},
     {"[DOMF]", "Cost=0", "", "[1TNK]", "Cost=0", "", "[EINSTEIN]", "Cost=0"}},
    // The enemy's owner lines, anywhere in the file.
    {"AlliedTakesSovietOwnerLines", Side::Allied, kOnlyEnemyUnits,
     {"[3TNK]", "Owner=soviet", "OWNER=SOVIET", "owner=Soviet", "   Owner=soviet",
      "Owner=soviet   ", "Owner=soviet,allies", "Owner = soviet", "Owner=allies",
      "Owner=soviet ; comment", "Owner=sovietx", "[1TNK]", "Owner=soviet"},
     {"[3TNK]", "Owner=allies,soviet", "Owner=allies,soviet", "Owner=allies,soviet",
      "Owner=allies,soviet", "Owner=allies,soviet", "Owner=soviet,allies", "Owner = soviet",
      "Owner=allies", "Owner=soviet ; comment", "Owner=sovietx", "[1TNK]",
      "Owner=allies,soviet"}},
    {"SovietTakesAlliedOwnerLines", Side::Soviet, kOnlyEnemyUnits,
     {"[TENT]", "OWNER=ALLIES", "owner=allies", "  Owner=Allies", "Owner=soviet",
      "Owner=allies,soviet"},
     {"[TENT]", "Owner=allies,soviet", "Owner=allies,soviet", "Owner=allies,soviet",
      "Owner=soviet", "Owner=allies,soviet"}},
    {"OwnerLinesKeptWithoutTheAnswer", Side::Allied, EveryChange(&ManipulationOptions::build_enemy_units),
     {"[HARV]", "Owner=soviet", "[3TNK]", "Owner=soviet"},
     {"[HARV]", "Owner=soviet", "[3TNK]", "Owner=soviet"}},
    // Line count and the end of the file.
    {"PrerequisiteBecomesAnEmptyLine", Side::Allied, kOnlyPrerequisites,
     {"[1TNK]", "Prerequisite=weap", "  prerequisite=tent", "Prerequisite = x", "Cost=700",
      "[HARV]", "Prerequisite=proc"},
     {"[1TNK]", "", "", "Prerequisite = x", "Cost=700", "", "[HARV]", "Prerequisite=proc"}},
    {"FileEndingInsideAnOwnSectionGetsNoTrailer", Side::Allied, {.explodes = true, .invisible = true, .self_healing = true},
     {"[HARV]", "Cost=1400", "", "[1TNK]", "Cost=700", ""},
     {"[HARV]", "Cost=1400", "", "[1TNK]", "Cost=700", ""}},
    {"TrailerAfterTheInputsOwnEmptyLines", Side::Allied, {.explodes = true, .invisible = true},
     {"[1TNK]", "Cost=700", "", "; ---- soviet units ----", "", "[3TNK]"},
     {"[1TNK]", "Cost=700", "", "; ---- soviet units ----", "", "Explodes=yes",
      "Invisible=yes", "", "[3TNK]"}},
    {"ConsecutiveOwnSectionsEachGetATrailer", Side::Allied, kOnlyExplodes,
     {"[1TNK]", "[2TNK]", "", "[MGG]", "[HARV]", "[ARTY]"},
     {"[1TNK]", "Explodes=yes", "", "[2TNK]", "", "Explodes=yes", "", "[MGG]",
      "Explodes=yes", "", "[HARV]", "[ARTY]"}},
};
// clang-format on

class SeveralManipulations : public testing::TestWithParam<ManipulationCase> {};

TEST_P(SeveralManipulations, RewritesTheChosenLines) {
  const ManipulationCase& c = GetParam();
  const rules::SectionList sections = rules::LoadSectionList(c.side);
  bool in_own_section = false;
  EXPECT_EQ(
      rule_tests::RunRule(
          modes::SeveralManipulationsRule(c.options, c.side, sections, in_own_section), c.input),
      c.output);
  // As the program runs it: inlined, its replacements copied in blocks, here with buffers
  // small enough for lines to cross refills and a full writer.
  for (const std::size_t buffer : {std::size_t{3}, std::size_t{16}, rules::kBufferSize}) {
    in_own_section = false;
    EXPECT_EQ(rule_tests::RewriteBytesInline(
                  rule_tests::DosText(c.input),
                  modes::SeveralManipulationsRule(c.options, c.side, sections, in_own_section),
                  buffer, buffer),
              rule_tests::DosText(c.output))
        << "buffers of " << buffer;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, SeveralManipulations, testing::ValuesIn(kManipulationCases),
                         [](const testing::TestParamInfo<ManipulationCase>& info) {
                           return info.param.name;
                         });

// Its own output run through the rule again gets every trailer a second time.
TEST(SeveralManipulationsTwice, AddsTheTrailersAgain) {
  const rules::SectionList sections = rules::LoadSectionList(Side::Soviet);
  const modes::ManipulationOptions options = EveryChange();
  const std::vector<std::string> input = {"[SS]", "Cost=950", "RepairDelay=3", "[HARV]",
                                          "Owner=allies"};
  const std::vector<std::string> once = {
      "[SS]", "Cost=0", "RepairDelay=999",    "Explodes=yes", "Invisible=yes", "SelfHealing=yes",
      "",     "[HARV]", "Owner=allies,soviet"};
  const std::vector<std::string> twice = {"[SS]",
                                          "Cost=0",
                                          "RepairDelay=999",
                                          "Explodes=yes",
                                          "Invisible=yes",
                                          "SelfHealing=yes",
                                          "",
                                          "Explodes=yes",
                                          "Invisible=yes",
                                          "SelfHealing=yes",
                                          "",
                                          "[HARV]",
                                          "Owner=allies,soviet"};
  bool in_own_section = false;
  const std::vector<std::string> first = rule_tests::RunRule(
      SeveralManipulationsRule(options, Side::Soviet, sections, in_own_section), input);
  EXPECT_EQ(first, once);
  in_own_section = false;
  EXPECT_EQ(rule_tests::RunRule(
                SeveralManipulationsRule(options, Side::Soviet, sections, in_own_section), first),
            twice);
}

// Each key the trailer adds, already in an own section in some form, per answer: the line
// takes the trailer's value when the answer is yes, so that no section holds the key twice
// with two values; elsewhere, and in a section without it, nothing changes but the trailer.
struct TrailerKeyCase {
  std::string name;
  ManipulationOptions options;
  std::string line;    // in an own section and in another one
  std::string chosen;  // the line and the trailer when the answer is yes, else ""
};

void PrintTo(const TrailerKeyCase& c, std::ostream* os) { *os << c.name; }

std::vector<TrailerKeyCase> TrailerKeyCases() {
  struct Key {
    std::string name;
    bool ManipulationOptions::*flag;
  };
  const Key keys[] = {{"Explodes", &ManipulationOptions::explodes},
                      {"Invisible", &ManipulationOptions::invisible},
                      {"SelfHealing", &ManipulationOptions::self_healing}};
  std::vector<TrailerKeyCase> cases;
  for (const Key& key : keys) {
    std::string lower = key.name, upper = key.name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::pair<std::string, std::string> forms[] = {
        {"No", key.name + "=no"},
        {"Yes", key.name + "=yes"},
        {"LowerCase", lower + "=No"},
        {"UpperCaseIndented", "  " + upper + "=no ; x"}};
    for (const auto& [form, line] : forms) {
      for (const bool yes : {true, false}) {
        ManipulationOptions options;
        options.*key.flag = yes;
        cases.push_back({key.name + form + (yes ? "AnsweredYes" : "AnsweredNo"), options, line,
                         yes ? key.name + "=yes" : ""});
      }
    }
  }
  return cases;
}

// The keys of `lines` that one section holds with two values, as "[SECTION] KEY".
std::vector<std::string> KeysWithTwoValues(const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  std::map<std::string, std::set<std::string>> values;
  std::string section;
  const auto check = [&] {
    for (const auto& [key, seen] : values)
      if (seen.size() > 1) found.push_back(section + " " + key);
    values.clear();
  };
  for (const std::string& line : lines) {
    if (line.starts_with('[')) {
      check();
      section = line;
    }
    const std::string key = rule_tests::MakeKey(line);
    const std::size_t equals = key.find('=');
    if (equals == std::string::npos) continue;
    const std::string value = line.substr(line.size() - key.size() + equals + 1);
    values[key.substr(0, equals)].insert(value.substr(0, value.find(" ;")));
  }
  check();
  return found;
}

class SeveralManipulationsTrailerKeys : public testing::TestWithParam<TrailerKeyCase> {};

TEST_P(SeveralManipulationsTrailerKeys, HoldEachKeyWithOneValue) {
  const TrailerKeyCase& c = GetParam();
  const std::vector<std::string> input = {"[1TNK]", "Cost=700", c.line,     "Armor=light", "[HARV]",
                                          c.line,   "[2TNK]",   "Cost=800", "[SS]"};
  std::vector<std::string> expected = {"[1TNK]", "Cost=700", c.line, "Armor=light"};
  if (!c.chosen.empty()) expected[2] = c.chosen;
  if (!c.chosen.empty()) expected.push_back(c.chosen);
  for (const std::string& line : {std::string(""), std::string("[HARV]"), c.line,
                                  std::string("[2TNK]"), std::string("Cost=800")})
    expected.push_back(line);
  if (!c.chosen.empty()) expected.push_back(c.chosen);
  expected.push_back("");
  expected.push_back("[SS]");
  const rules::SectionList sections = rules::LoadSectionList(Side::Allied);
  bool in_own_section = false;
  const std::string written = rule_tests::RewriteBytesInline(
      rule_tests::DosText(input),
      modes::SeveralManipulationsRule(c.options, Side::Allied, sections, in_own_section));
  const std::vector<std::string> lines = rule_tests::SplitDosText(written);
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(KeysWithTwoValues(lines), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Lines, SeveralManipulationsTrailerKeys,
                         testing::ValuesIn(TrailerKeyCases()),
                         [](const testing::TestParamInfo<TrailerKeyCase>& info) {
                           return info.param.name;
                         });

// All three at once, the keys in any order and case, with every answer yes.
TEST(SeveralManipulationsTrailerKeys, AllThreeAnsweredYesHoldOneValueEach) {
  const rules::SectionList sections = rules::LoadSectionList(Side::Soviet);
  bool in_own_section = false;
  const std::vector<std::string> written = rule_tests::RunRule(
      modes::SeveralManipulationsRule(OptionsFromAnswers(EveryAnswer('Y')), Side::Soviet, sections,
                                      in_own_section),
      {"[FTUR]", "selfhealing=no", "Explodes=no", "INVISIBLE=NO", "Cost=600", "[POWR]"});
  EXPECT_EQ(written, (std::vector<std::string>{"[FTUR]", "SelfHealing=yes", "Explodes=yes",
                                               "Invisible=yes", "Cost=0", "Explodes=yes",
                                               "Invisible=yes", "SelfHealing=yes", "", "[POWR]"}));
  EXPECT_EQ(KeysWithTwoValues(written), std::vector<std::string>{});
}

}  // namespace
