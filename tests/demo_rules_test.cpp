#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/generate_rules.h"
#include "modes/hidden_structures.h"
#include "modes/million_credits.h"
#include "modes/several_manipulations.h"
#include "tests/rule_test_helpers.h"

namespace {

using rules::Side;

// One difference between the demo rule file and what a mode makes of it: a line replaced,
// or (before == kInserted) a line written ahead of input line `line`.
struct Change {
  int line;
  std::string before;
  std::string after;
};

const std::string kInserted = "(inserted)";

std::string WholeFile(const char* name) {
  std::ifstream file(name, std::ios::binary);
  EXPECT_TRUE(file) << "cannot open " << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string DemoRuleFile() { return WholeFile(DEMO_RULES); }

constexpr int kDemoLines = 149;

// The lines of `original` with `changes` made, which must name its lines as they stand.
std::vector<std::string> Changed(const std::vector<std::string>& original,
                                 const std::vector<Change>& changes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < original.size(); ++at) {
    const int number = static_cast<int>(at) + 1;
    std::string line = original[at];
    for (const Change& change : changes) {
      if (change.line != number) continue;
      if (change.before == kInserted) {
        lines.push_back(change.after);
      } else {
        EXPECT_EQ(change.before, line) << "line " << number;
        line = change.after;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// What a mode writes for a text, as a run makes it.
using Mode = std::function<std::string(const std::string& text)>;

Mode SeveralManipulations(Side side, const modes::ManipulationOptions& options) {
  return [side, options](const std::string& text) {
    return rule_tests::SeveralManipulationsOf(text, options, side);
  };
}

Mode MillionCredits(Side side, char cost_choice) {
  return [side, cost_choice](const std::string& text) {
    bool in_own_section = false;
    return rule_tests::RewriteBytes(text,
                                    modes::MillionCreditsRule(side, cost_choice, in_own_section));
  };
}

Mode HiddenStructures(Side side) {
  return [side](const std::string& text) {
    bool in_own_section = false;
    return rule_tests::RewriteBytes(text, modes::HiddenStructuresRule(side, in_own_section));
  };
}

struct DemoCase {
  std::string name;
  Mode mode;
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

TEST_P(DemoRules, ChangeExactlyTheListedLines) {
  const DemoCase& c = GetParam();
  const std::string demo = DemoRuleFile();
  const std::vector<std::string> original = rule_tests::SplitDosText(demo);
  ASSERT_EQ(original.size(), static_cast<std::size_t>(kDemoLines));
  EXPECT_EQ(rule_tests::SplitDosText(c.mode(demo)), Changed(original, c.changes));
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

// Rule files without lines that the game and earlier versions of this program read apart (an
// indented or commented header, a key with blanks or tabs around it, a value with a comment
// on an owner line, a listed section that names a house of the other side): every mode writes
// them byte for byte as the program did before it read them as the game does. The digests
// are of what the tree at c5d1b31 wrote for the same texts, each mode's outputs for one side
// taken in turn: F1 for every set of answers (bit i the flag of question i+1) on the small
// files and for none, all, 0x555 and 0xAAA on the generated ones, F2 for '1' then '2', F3.
// A change to any of these texts needs its digests made again by that tree.
struct Baseline {
  std::string file;
  Side side;
  std::uint64_t several_manipulations;
  std::uint64_t million_credits;
  std::uint64_t hidden_structures;
};

void PrintTo(const Baseline& b, std::ostream* os) {
  *os << b.file << (b.side == Side::Allied ? " allied" : " soviet");
}

// clang-format off
const Baseline kBaselines[] = {
    {"demo", Side::Allied, 0x1ef886d1929a07c5u, 0xe8c8fd678f19e265u, 0x408768ed99e53652u},
    {"demo", Side::Soviet, 0xcd5087e57b28d625u, 0x31eb3266da827a53u, 0x58f316b2498348dau},
    {"stock", Side::Allied, 0xff0ff7b7c6551a05u, 0xdc26934a2e302211u, 0x429d0ea57e5dc286u},
    {"stock", Side::Soviet, 0x578f49969097e625u, 0x26b9e045a8307c37u, 0x48f7ca731eddd1c6u},
    {"stock_lf", Side::Allied, 0xff0ff7b7c6551a05u, 0xdc26934a2e302211u, 0x429d0ea57e5dc286u},
    {"stock_lf", Side::Soviet, 0x578f49969097e625u, 0x26b9e045a8307c37u, 0x48f7ca731eddd1c6u},
    {"generated", Side::Allied, 0x5502ef9236800783u, 0x7fc94c526175d29fu, 0x24493a898b4d65aau},
    {"generated", Side::Soviet, 0x8818ffed173ed0a9u, 0xb08a323f7ca83fd1u, 0x3ac252d84461bedau},
    {"generated_long", Side::Allied, 0x28523a7f0a9c8ce7u, 0x354d21c905e6893bu, 0x1bfa4ac86c008fffu},
    {"generated_long", Side::Soviet, 0x06e019dafbe5191du, 0xaf4dd5b1b79a64ddu, 0x9fd6ac9e265354f7u},
};
// clang-format on

const std::string& BaselineText(const std::string& file) {
  static const std::string demo = DemoRuleFile();
  static const std::string stock = WholeFile(STOCK_LIKE_RULES);
  static const std::string stock_lf = [] {
    std::string text = stock;
    std::erase(text, '\r');
    return text;
  }();
  static const std::string generated =
      bench::GenerateRules(1 << 20, bench::SectionMix::Mixed, bench::LineLengths::Short);
  static const std::string generated_long =
      bench::GenerateRules(1 << 20, bench::SectionMix::Mixed, bench::LineLengths::Realistic);
  if (file == "demo") return demo;
  if (file == "stock") return stock;
  if (file == "stock_lf") return stock_lf;
  if (file == "generated") return generated;
  return generated_long;
}

class FileWithoutLinesReadApart : public testing::TestWithParam<Baseline> {};

TEST_P(FileWithoutLinesReadApart, ComesOutAsBefore) {
  const Baseline& b = GetParam();
  const std::string& text = BaselineText(b.file);
  ASSERT_FALSE(text.empty());
  const bool small = b.file.starts_with("demo") || b.file.starts_with("stock");
  std::vector<unsigned> answer_sets = {0, 0xFFF, 0x555, 0xAAA};
  if (small) {
    answer_sets.clear();
    for (unsigned answers = 0; answers < 1u << std::size(modes::kQuestions); ++answers)
      answer_sets.push_back(answers);
  }
  std::uint64_t digest = rule_tests::kNoBytesDigest;
  for (const unsigned answers : answer_sets) {
    modes::ManipulationOptions options;
    for (std::size_t at = 0; at < std::size(modes::kQuestions); ++at)
      options.*modes::kQuestions[at].flag = (answers >> at & 1) != 0;
    digest = rule_tests::Digest(rule_tests::SeveralManipulationsOf(text, options, b.side), digest);
  }
  EXPECT_EQ(digest, b.several_manipulations);
  digest = rule_tests::kNoBytesDigest;
  for (const char cost_choice : {'1', '2'})
    digest = rule_tests::Digest(MillionCredits(b.side, cost_choice)(text), digest);
  EXPECT_EQ(digest, b.million_credits);
  EXPECT_EQ(rule_tests::Digest(HiddenStructures(b.side)(text)), b.hidden_structures);
}

INSTANTIATE_TEST_SUITE_P(Files, FileWithoutLinesReadApart, testing::ValuesIn(kBaselines),
                         [](const testing::TestParamInfo<Baseline>& info) {
                           return info.param.file +
                                  (info.param.side == Side::Allied ? "Allied" : "Soviet");
                         });

}  // namespace
