#include "rules/section_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using rules::Side;

struct SideCase {
  std::string name;
  Side side;
  std::vector<std::string> headers;  // typed from the game's unit tables
  std::string own_building;          // the side's training building
  std::string enemy_building;
};

void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const std::vector<SideCase> kSides = {
    {"Allied",
     Side::Allied,
     {"[1TNK]", "[2TNK]",     "[MGG]",  "[ARTY]", "[JEEP]", "[APC]",  "[DD]",   "[CA]",
      "[PT]",   "[E3]",       "[SPY]",  "[THF]",  "[E7]",   "[MEDI]", "[EINSTEIN]",
      "[HELI]", "[ATEK]",     "[PDOX]", "[SYRD]", "[PBOX]", "[HBOX]", "[GUN]",  "[AGUN]",
      "[GAP]",  "[TENT]",     "[SBAG]", "[FACF]", "[WEAF]", "[SYRF]", "[DOMF]"},
     "[TENT]",
     "[BARR]"},
    {"Soviet",
     Side::Soviet,
     {"[V2RL]", "[3TNK]", "[4TNK]", "[SS]",   "[DOG]",  "[E2]",   "[E4]",
      "[BADR]", "[U2]",   "[MIG]",  "[YAK]",  "[HIND]", "[IRON]", "[FCOM]",
      "[SPEN]", "[TSLA]", "[FTUR]", "[SAM]",  "[MSLO]", "[AFLD]", "[STEK]",
      "[BARR]", "[KENN]", "[FENC]", "[SPEF]"},
     "[BARR]",
     "[TENT]"},
};
// clang-format on

class SectionLists : public testing::TestWithParam<SideCase> {};

TEST_P(SectionLists, HoldTheSidesHeadersInOrder) {
  const SideCase& c = GetParam();
  const rules::SectionList list = rules::LoadSectionList(c.side);
  EXPECT_EQ(std::vector<std::string>(list.headers.begin(), list.headers.end()), c.headers);
}

// "END", the word that closes a list, is no header of either side.
TEST_P(SectionLists, DoNotHoldEnd) {
  const rules::SectionList list = rules::LoadSectionList(GetParam().side);
  EXPECT_EQ(std::count(list.headers.begin(), list.headers.end(), "END"), 0);
  EXPECT_FALSE(list.Contains("END"));
}

TEST_P(SectionLists, MatchExactlyAndOnlyTheSidesOwnHeaders) {
  const SideCase& c = GetParam();
  const rules::SectionList list = rules::LoadSectionList(c.side);
  for (const std::string& header : c.headers) EXPECT_TRUE(list.Contains(header)) << header;
  EXPECT_TRUE(list.Contains(c.own_building));
  EXPECT_FALSE(list.Contains(c.enemy_building));
  const std::string first = c.headers.front();
  const std::string name = first.substr(1, first.size() - 2);
  for (const std::string& near_miss : {name, first + " ", " " + first, first + ";",
                                       std::string("[POWR]"), std::string("[]"), std::string("")})
    EXPECT_FALSE(list.Contains(near_miss)) << testing::PrintToString(near_miss);
  std::string lower = first;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(list.Contains(lower)) << lower;
}

// Headers are compared in words that overlap: a difference in any one byte, or a header
// cut short or run on, has to show whichever word it falls in.
TEST_P(SectionLists, TellEveryByteOfAHeader) {
  const SideCase& c = GetParam();
  const rules::SectionList list = rules::LoadSectionList(c.side);
  const auto listed = [&c](const std::string& text) {
    return std::find(c.headers.begin(), c.headers.end(), text) != c.headers.end();
  };
  for (const std::string& header : c.headers) {
    for (std::size_t at = 0; at < header.size(); ++at) {
      std::string changed = header;
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      EXPECT_EQ(list.Contains(changed), listed(changed)) << changed;
      EXPECT_EQ(list.Contains(header.substr(0, at)), listed(header.substr(0, at))) << at;
    }
    for (const std::string& longer : {header + "]", header + header, "[" + header})
      EXPECT_EQ(list.Contains(longer), listed(longer)) << longer;
  }
}

INSTANTIATE_TEST_SUITE_P(BothSides, SectionLists, testing::ValuesIn(kSides),
                         [](const testing::TestParamInfo<SideCase>& info) {
                           return info.param.name;
                         });

}  // namespace
