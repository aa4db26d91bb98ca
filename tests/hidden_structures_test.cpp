#include "modes/hidden_structures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rule_test_helpers.h"

namespace {

using rules::Side;

struct HiddenCase {
  std::string name;
  Side side;
  std::vector<std::string> input;
  std::vector<std::string> output;
};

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
    {"IndentedHeaderDoesNotEndTheSection",
     Side::Allied,
     {"[BIO]", "Cost=1500", "  [TENT]", "Cost=300", "TechLevel=5", "[TENT]", "Cost=300"},
     {"[BIO]", "Cost=0", "  [TENT]", "Cost=0", "TechLevel=1", "[TENT]", "Cost=300"}},
    {"HeaderWithTrailingBlanks",
     Side::Allied,
     {"[BIO]    ", "Cost=1500   "},
     {"[BIO]", "Cost=0"}},
    {"HeaderWithCommentIsNoTarget",
     Side::Allied,
     {"[BIO] ; hidden", "Cost=1500", "[BIOX]", "Cost=1", "[HOSPITAL]", "Cost=2"},
     {"[BIO] ; hidden", "Cost=1500", "[BIOX]", "Cost=1", "[HOSPITAL]", "Cost=2"}},
    {"KeysMatchedOnTheirUpperCasedStart",
     Side::Soviet,
     {"[BIO]", "cost=100", "COST = 100", "  Cost=100", "Cost", "CostX=1", "techlevel=3",
      "TechLevel =3", "oWnEr=allies", "Owner", "Owner="},
     {"[BIO]", "Cost=0", "COST = 100", "Cost=0", "Cost", "CostX=1", "TechLevel=1",
      "TechLevel =3", "Owner=soviet", "Owner", "Owner=soviet"}},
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
  bool in_own_section = false;
  EXPECT_EQ(rule_tests::RunRule(modes::HiddenStructuresRule(c.side, in_own_section), c.input),
            c.output);
}

INSTANTIATE_TEST_SUITE_P(Lines, HiddenStructures, testing::ValuesIn(kHiddenCases),
                         [](const testing::TestParamInfo<HiddenCase>& info) {
                           return info.param.name;
                         });

}  // namespace
