/*
 * Checks the rule that sets the cost of one side's training building, [TENT] for the Allied side
 * and [BARR] for the Soviet side, to 0 or 2000000. Each case gives a side, a choice, the lines
 * that go in and the lines that must come out, and one parameterized test runs them all through
 * the rule. Besides the plain cases, the table settles where a section begins and ends and which
 * lines count as its cost.
 */
#include "modes/million_credits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rule_test_helpers.h"

namespace {

using rules::Side;

struct CreditsCase {
  std::string name;
  Side side;
  char cost_choice;
  std::vector<std::string> input;
  std::vector<std::string> output;
};

void PrintTo(const CreditsCase& c, std::ostream* os) { *os << c.name; }

// Both training buildings, so each case shows the other side's one left alone.
// clang-format off
const std::vector<std::string> kBothBuildings = {
    "[TENT]", "Strength=800", "Cost=300 ; training tent", "Owner=allies", "",
    "[BARR]", "Strength=800", "Cost=300 ; barrack",       "Owner=soviet", "",
    "[HARV]", "Cost=1400"};

// The later cases fix how lines are read. Blanks and tabs around the key are ignored, so "COST =
// 3" is a cost line, but Costs=4 is another key. A header may be indented, in lower case or
// followed by a comment, and any closed header ends the section before it; "[KENN" has no closing
// bracket, so the cost below it still belongs to [BARR]. Trailing spaces go, as in "[BARR]   ",
// while a trailing tab stays.
const std::vector<CreditsCase> kCreditsCases = {
    {"AlliedZero", Side::Allied, '1', kBothBuildings,
     {"[TENT]", "Strength=800", "Cost=0", "Owner=allies", "",
      "[BARR]", "Strength=800", "Cost=300 ; barrack", "Owner=soviet", "",
      "[HARV]", "Cost=1400"}},
    {"AlliedMaximum", Side::Allied, '2', kBothBuildings,
     {"[TENT]", "Strength=800", "Cost=2000000", "Owner=allies", "",
      "[BARR]", "Strength=800", "Cost=300 ; barrack", "Owner=soviet", "",
      "[HARV]", "Cost=1400"}},
    {"SovietZero", Side::Soviet, '1', kBothBuildings,
     {"[TENT]", "Strength=800", "Cost=300 ; training tent", "Owner=allies", "",
      "[BARR]", "Strength=800", "Cost=0", "Owner=soviet", "",
      "[HARV]", "Cost=1400"}},
    {"SovietMaximum", Side::Soviet, '2', kBothBuildings,
     {"[TENT]", "Strength=800", "Cost=300 ; training tent", "Owner=allies", "",
      "[BARR]", "Strength=800", "Cost=2000000", "Owner=soviet", "",
      "[HARV]", "Cost=1400"}},
    {"LowerCaseHeaderIsTheTarget", Side::Allied, '2',
     {"[tent]", "cost=300", "[Barr]", "Cost=300"},
     {"[tent]", "Cost=2000000", "[Barr]", "Cost=300"}},
    {"EveryCostLineOfTheSection", Side::Soviet, '2',
     {"[BARR]", "Cost=1", "  COST=2", "Cost=", "COST = 3", "\tcost\t=4", "Costs=4", "Power=-20"},
     {"[BARR]", "Cost=2000000", "Cost=2000000", "Cost=2000000", "Cost=2000000", "Cost=2000000",
      "Costs=4", "Power=-20"}},
    {"IndentedHeaderIsTheTarget", Side::Allied, '1',
     {"[PBOX]", "Cost=400", "  [TENT]", "Cost=300", "[BARR]", "Cost=300", "  [PBOX]",
      "Cost=400"},
     {"[PBOX]", "Cost=400", "  [TENT]", "Cost=0", "[BARR]", "Cost=300", "  [PBOX]",
      "Cost=400"}},
    {"IndentedOtherHeaderEndsTheTarget", Side::Allied, '1',
     {"[TENT]", "Cost=300", "  [PBOX]", "Cost=400", "\t[SBAG]", "Cost=25"},
     {"[TENT]", "Cost=0", "  [PBOX]", "Cost=400", "\t[SBAG]", "Cost=25"}},
    {"HeaderWithCommentOrTabIsTheTarget", Side::Soviet, '1',
     {"[BARR] ; soviet", "Cost=300", "[BARR]   ", "Cost=300   ", "[BARR]\t", "Cost=300",
      "[KENN]", "Cost=200"},
     {"[BARR] ; soviet", "Cost=0", "[BARR]", "Cost=0", "[BARR]\t", "Cost=0", "[KENN]",
      "Cost=200"}},
    {"UnclosedBracketEndsNothing", Side::Soviet, '1',
     {"[BARR]", "Cost=300", "[KENN", "Cost=200"},
     {"[BARR]", "Cost=0", "[KENN", "Cost=0"}},
    {"NoTargetSection", Side::Soviet, '2',
     {"[TENT]", "Cost=300", "Cost=2000000x"},
     {"[TENT]", "Cost=300", "Cost=2000000x"}},
};
// clang-format on

class MillionCredits : public testing::TestWithParam<CreditsCase> {};

TEST_P(MillionCredits, SetsTheCostOfTheSidesTrainingBuildingOnly) {
  const CreditsCase& c = GetParam();
  // Starts as false because no header has been read yet: lines ahead of the first one belong to no
  // section. It is declared out here so that it outlives the rule.
  bool in_own_section = false;
  EXPECT_EQ(rule_tests::RunRule(modes::MillionCreditsRule(c.side, c.cost_choice, in_own_section),
                                c.input),
            c.output);
}

INSTANTIATE_TEST_SUITE_P(Lines, MillionCredits, testing::ValuesIn(kCreditsCases),
                         [](const testing::TestParamInfo<CreditsCase>& info) {
                           // The case names become part of the test names, so they must be unique
                           // and without blanks.
                           return info.param.name;
                         });

}  // namespace
