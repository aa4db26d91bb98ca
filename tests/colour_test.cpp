/*
 * Checks the escape sequence for each pairing of sixteen foreground and sixteen background colours
 * against text built from two tables indexed by colour number, and two of the pairs also against
 * literal strings that depend on neither table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal_codes.h"

namespace {

// SGR codes for PC colours 0-15 in PC order: black, blue, green, cyan, red, magenta, brown,
// light grey, then their bright forms.
const std::vector<int> kForegroundCodes = {30, 34, 32, 36, 31, 35, 33, 37,
                                           90, 94, 92, 96, 91, 95, 93, 97};
// Each entry is the foreground code at the same index plus 10: colour 4 is 31 there and 41 here.
const std::vector<int> kBackgroundCodes = {40,  44,  42,  46,  41,  45,  43,  47,
                                           100, 104, 102, 106, 101, 105, 103, 107};

struct ColourPair {
  int foreground;
  int background;
};

std::vector<ColourPair> AllPairs() {
  std::vector<ColourPair> pairs;
  for (int foreground = 0; foreground < 16; ++foreground)
    for (int background = 0; background < 16; ++background)
      pairs.push_back({foreground, background});
  return pairs;
}

class ColourMapping : public testing::TestWithParam<ColourPair> {};

TEST_P(ColourMapping, GivesTheSgrCodesOfBothColours) {
  const auto [foreground, background] = GetParam();
  // Light grey on black is expected as a plain reset, not as 37;40, so this one pair bypasses the
  // tables.
  const std::string expected = foreground == 7 && background == 0
                                   ? "\x1b[0m"
                                   : "\x1b[" + std::to_string(kForegroundCodes[foreground]) + ";" +
                                         std::to_string(kBackgroundCodes[background]) + "m";
  EXPECT_EQ(platform::ColourSequence(foreground, background), expected);
}

INSTANTIATE_TEST_SUITE_P(PcColours, ColourMapping, testing::ValuesIn(AllPairs()),
                         [](const testing::TestParamInfo<ColourPair>& info) {
                           // Test names must be unique within the suite: "On" keeps 1 on 11 apart
                           // from 11 on 1, which would both read 111 without it.
                           return std::to_string(info.param.foreground) + "On" +
                                  std::to_string(info.param.background);
                         });

// The two pairs the program uses, written out.
TEST(ColourMappingInUse, BannerIsBrightWhiteOnRed) {
  EXPECT_EQ(platform::ColourSequence(15, 4), "\x1b[97;41m");
}

TEST(ColourMappingInUse, LightGreyOnBlackIsTheTerminalsOwnColour) {
  EXPECT_EQ(platform::ColourSequence(7, 0), "\x1b[0m");
}

}  // namespace
