/*
 * Checks the section list that rules::LoadSectionList returns for each side: which names it holds,
 * in what order, and that Find accepts a name only in its exact form. The three tests run once for
 * each entry of kSides, and each loads its own list, so they share no changing state.
 */
#include "rules/section_lists.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using rules::Side;

struct SideCase {
  std::string name;
  Side side;
  // The order matters: a name's index here is the position Find must return.
  std::vector<std::string> names;  // typed from the game's unit tables
  std::string own_building;        // the side's training building
  std::string enemy_building;
};

void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const std::vector<SideCase> kSides = {
    {"Allied",
     Side::Allied,
     {"1TNK", "2TNK", "MGG",  "ARTY", "JEEP", "APC",  "DD",   "CA",   "PT",   "E3",
      "SPY",  "THF",  "E7",   "MEDI", "EINSTEIN",     "HELI", "ATEK", "PDOX", "SYRD",
      "PBOX", "HBOX", "GUN",  "AGUN", "GAP",  "TENT", "SBAG", "FACF", "WEAF", "SYRF",
      "DOMF"},
     "TENT",
     "BARR"},
    {"Soviet",
     Side::Soviet,
     {"V2RL", "3TNK", "4TNK", "SS",   "DOG",  "E2",   "E4",   "BADR", "U2",
      "MIG",  "YAK",  "HIND", "IRON", "FCOM", "SPEN", "TSLA", "FTUR", "SAM",
      "MSLO", "AFLD", "STEK", "BARR", "KENN", "FENC", "SPEF"},
     "BARR",
     "TENT"},
};
// clang-format on

class SectionLists : public testing::TestWithParam<SideCase> {};

TEST_P(SectionLists, HoldTheSidesNamesInOrder) {
  const SideCase& c = GetParam();
  const rules::SectionList list = rules::LoadSectionList(c.side);
  EXPECT_EQ(std::vector<std::string>(list.names.begin(), list.names.end()), c.names);
  // This also rules out repeated names, as Find could not return both positions.
  for (std::size_t at = 0; at < c.names.size(); ++at) EXPECT_EQ(list.Find(c.names[at]), at);
}

// "END", the word that closes a list, is no name of either side.
TEST_P(SectionLists, DoNotHoldEnd) {
  EXPECT_EQ(rules::LoadSectionList(GetParam().side).Find("END"), std::nullopt);
}

// The game looks sections up by their exact bytes.
TEST_P(SectionLists, FindOnlyTheExactName) {
  const SideCase& c = GetParam();
  const rules::SectionList list = rules::LoadSectionList(c.side);
  EXPECT_TRUE(list.Find(c.own_building));
  // Each side's building is in its own list only, so this would catch lists that were mixed up or
  // merged.
  EXPECT_FALSE(list.Find(c.enemy_building));
  const std::string first = c.names.front();
  std::string lower = first;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF. The first name must contain a letter, or the lowered copy would equal it and be
  // found.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // For "1TNK" these include "[1TNK]", "1TN" and "1TNK1TNK", so trimming, prefix matching or
  // ignoring case in Find would fail here.
  for (const std::string& near_miss :
       {"[" + first + "]", first + " ", " " + first, first + ";", lower, std::string("POWR"),
        std::string(""), first.substr(0, first.size() - 1), first + first})
    EXPECT_FALSE(list.Find(near_miss)) << testing::PrintToString(near_miss);
}

INSTANTIATE_TEST_SUITE_P(BothSides, SectionLists, testing::ValuesIn(kSides),
                         [](const testing::TestParamInfo<SideCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in this
                           // suffix, so a side's name must keep to them.
                           return info.param.name;
                         });

}  // namespace
