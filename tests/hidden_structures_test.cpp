/*
 * Feeds lists of rule lines through the hidden structures rule for one side and compares the
 * resulting lines exactly. Each row of the table brings its own side, input and output, and one
 * parameterized test runs them all, each with a fresh flag, so no row depends on another. The
 * expected lines set the contract: inside BIO and HOSP a Cost=, TechLevel= or Owner= line is
 * replaced whole, while other lines pass with only their trailing spaces gone.
 */
#include "modes/hidden_structures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rule_test_helpers.h"

namespace {

using rules::Side;

// One row of the table. Input and output are whole texts, one string per line without line ends,
// so a line that is dropped, added or moved fails the row just as a wrong value does.
struct HiddenCase {
  std::string name;
  Side side;
  std::vector<std::string> input;
  std::vector<std::string> output;
};

// Lets googletest print a failing row by its name instead of its bytes.
void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const std::vector<HiddenCase> kHiddenCases = {
    {"BioForSoviet",
     Side::Soviet,
     {"[BIO]", "Strength=600", "Cost=1500", "TechLevel=-1", "Owner=allies,soviet", "Armor=wood"},
     {"[BIO]", "Strength=600", "Cost=0", "TechLevel=1", "Owner=soviet", "Armor=wood"}},
    {"BioForAllied",
     Side::Allied,
     {"[BIO]", "Cost=1500", "TechLevel=-1", "Owner=allies,soviet"},
     {"[BIO]", "Cost=0", "TechLevel=1", "Owner=allies"}},
    {"HospForBothSidesInTurn",
     Side::Allied,
     {"[HOSP]", "TechLevel=-1", "Owner=soviet", "Cost=1000", "", "[BIO]", "Owner=soviet"},
     {"[HOSP]", "TechLevel=1", "Owner=allies", "Cost=0", "", "[BIO]", "Owner=allies"}},
    {"OtherSectionsCopied",
     Side::Soviet,
     {"[TENT]", "Cost=300", "Owner=allies", "TechLevel=1", "[BIO]", "Cost=1", "[HARV]",
      "Cost=1400", "TechLevel=2", "Owner=allies,soviet"},
     {"[TENT]", "Cost=300", "Owner=allies", "TechLevel=1", "[BIO]", "Cost=0", "[HARV]",
      "Cost=1400", "TechLevel=2", "Owner=allies,soviet"}},
    {"LinesBeforeAnyHeaderCopied",
     Side::Allied,
     {"Cost=5", "TechLevel=9", "Owner=soviet", "[BIO]", "Cost=5"},
     {"Cost=5", "TechLevel=9", "Owner=soviet", "[BIO]", "Cost=0"}},
    {"HeaderInLowerCase",
     Side::Soviet,
     {"[hosp]", "cost=1000", "[Bio]", "Cost=1500"},
     {"[hosp]", "Cost=0", "[Bio]", "Cost=0"}},
    {"IndentedHeaderIsATarget",
     Side::Soviet,
     {"[TENT]", "Cost=300", "  [bio]", "Cost=1500", "Owner=allies"},
     {"[TENT]", "Cost=300", "  [bio]", "Cost=0", "Owner=soviet"}},
    // The game reads [E1] here, so the hospital's lines end before it.
    {"IndentedHeaderEndsTheSection",
     Side::Allied,
     {"[HOSP]", "Cost=1000", "  [E1]", "Cost=100", "Owner=soviet", "\t[TENT]", "TechLevel=5"},
     {"[HOSP]", "Cost=0", "  [E1]", "Cost=100", "Owner=soviet", "\t[TENT]", "TechLevel=5"}},
    {"HeaderWithTrailingBlanks",
     Side::Allied,
     {"[BIO]    ", "Cost=1500   "},
     {"[BIO]", "Cost=0"}},
    {"HeaderWithCommentOrTabIsATarget",
     Side::Allied,
     {"[BIO] ; hidden", "Cost=1500", "[HOSP]\t", "Cost=1000", "[ HOSP ]", "TechLevel=-1"},
     {"[BIO] ; hidden", "Cost=0", "[HOSP]\t", "Cost=0", "[ HOSP ]", "TechLevel=1"}},
    {"OtherNamesAreNoTarget",
     Side::Allied,
     {"[BIO]", "Cost=1", "[BIOX]", "Cost=1", "[HOSPITAL]", "Cost=2", "[B IO]", "Cost=3"},
     {"[BIO]", "Cost=0", "[BIOX]", "Cost=1", "[HOSPITAL]", "Cost=2", "[B IO]", "Cost=3"}},
    // Without its ']' a line opens no section for the game, and ends none.
    {"UnclosedBracketIsNoSectionLine",
     Side::Soviet,
     {"[BIO]", "Cost=1", "[HOSP", "Cost=2", "[TENT", "TechLevel=3"},
     {"[BIO]", "Cost=0", "[HOSP", "Cost=0", "[TENT", "TechLevel=1"}},
    {"KeysMatchedTrimmedInEitherCase",
     Side::Soviet,
     {"[BIO]", "cost=100", "COST = 100", "  Cost=100", "\tCost=100", "Cost\t=\t5", "Cost", "CostX=1",
      "Co st=1", ";Cost=1", "Cost;=1", "techlevel=3", "TechLevel =3", "oWnEr=allies", "Owner",
      "Owner="},
     {"[BIO]", "Cost=0", "Cost=0", "Cost=0", "Cost=0", "Cost=0", "Cost", "CostX=1", "Co st=1",
      ";Cost=1", "Cost;=1", "TechLevel=1", "TechLevel=1", "Owner=soviet", "Owner",
      "Owner=soviet"}},
    {"ValueAndCommentDropped",
     Side::Allied,
     {"[HOSP]", "Cost=1000          ; cheap", "TechLevel=-1 ; never", "Owner=soviet ; theirs"},
     {"[HOSP]", "Cost=0", "TechLevel=1", "Owner=allies"}},
    {"MissingKeysNotAdded",
     Side::Allied,
     {"[BIO]", "Strength=600", "", "[HOSP]"},
     {"[BIO]", "Strength=600", "", "[HOSP]"}},
    {"NeitherSectionPresent",
     Side::Soviet,
     {"; rules", "[TENT]  ", "Cost=300", "   ", "  Owner=allies  ", "TechLevel=1"},
     {"; rules", "[TENT]", "Cost=300", "", "  Owner=allies", "TechLevel=1"}},
};
// clang-format on

class HiddenStructures : public testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenStructures, RewritesOnlyBioAndHosp) {
  const HiddenCase& c = GetParam();
  // False because a text begins outside any section. In LinesBeforeAnyHeaderCopied the first
  // "Cost=5" must therefore stay, while the same line after [BIO] becomes "Cost=0".
  bool in_own_section = false;
  EXPECT_EQ(rule_tests::RunRule(modes::HiddenStructuresRule(c.side, in_own_section), c.input),
            c.output);
}

// ValuesIn copies the table during static initialization, and objects at namespace scope in one
// file are initialized in order, so kHiddenCases has to be defined above this point.
INSTANTIATE_TEST_SUITE_P(Lines, HiddenStructures, testing::ValuesIn(kHiddenCases),
                         [](const testing::TestParamInfo<HiddenCase>& info) {
                           // Used as the end of the test's name, which googletest accepts only if
                           // it is unique and made of letters, digits and underscores.
                           return info.param.name;
                         });

}  // namespace
