// The picture of a screen: where the backgrounds and the characters land on the grid, in
// which colours, and that the text stays well-formed XML.

#include "tests/screen_svg.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using screenshot::kCellWidth;
using screenshot::kDefaultBackground;
using screenshot::kDefaultForeground;
using screenshot::kMargin;
using screenshot::kRowHeight;

constexpr pty::Colour kRed{false, 1, 0xe0, 0x00, 0x00};
constexpr pty::Colour kBrightWhite{false, 15, 0xff, 0xff, 0xff};
// Left at its initial values, which the cases below expect to be drawn in kDefaultForeground or
// kDefaultBackground.
constexpr pty::Colour kDefault{};

// Colours laid over columns [begin, end) of a row.
struct Paint {
  int row, begin, end;
  pty::Colour foreground, background;
  bool reverse = false;
  bool bold = false;
};

// What the picture should hold, in cells.
struct Block {
  // The width is given in cells and multiplied by kCellWidth in Describe, so 9 cells become 54
  // units.
  int row, column, cells;
  std::string fill;
};
struct Letters {
  int row, column;
  std::string text;  // as escaped in the picture; one character to a cell
  std::string fill;
  bool bold = false;
};

// One screen and the picture expected of it. Blocks and letters are compared as ordered lists, so
// they must be given in drawing order: rows from the top down, and runs from left to right within
// a row.
struct PictureCase {
  const char* name;
  std::vector<std::string> rows;
  std::vector<Paint> paints;
  int shown_rows;
  std::vector<Block> blocks;
  std::vector<Letters> letters;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its
// messages.
void PrintTo(const PictureCase& picture, std::ostream* out) { *out << picture.name; }

std::string X(int column) { return std::to_string(kMargin + column * kCellWidth); }

std::string Describe(const Block& block) {
  return "rect x=" + X(block.column) + " row=" + std::to_string(block.row) +
         " width=" + std::to_string(block.cells * kCellWidth) + " " + block.fill;
}

// Works out the x position of each character from the first column. An escaped character such as
// "&amp;" takes one cell, so "C&amp;C" starting in column 1 gives "14 20 26".
std::string Describe(const Letters& letters) {
  std::string x;
  int cells = 0;
  for (std::size_t at = 0; at < letters.text.size(); ++cells) {
    if (cells != 0) x += ' ';
    x += X(letters.column + cells);
    // Steps over a whole entity or a single character. Each '&' in the text must start an entity
    // closed by ';': if find returned npos, adding 1 would wrap to 0 and the loop would start
    // over.
    at = letters.text[at] == '&' ? letters.text.find(';', at) + 1 : at + 1;
  }
  return "text x=" + x + " row=" + std::to_string(letters.row) + " " + letters.fill +
         (letters.bold ? " bold" : "") + " [" + letters.text + "]";
}

// The width of each test row. Row texts and paint ranges must stay within it, since ScreenOf
// indexes the cells unchecked.
constexpr int kColumns = 20;

std::vector<pty::CellRow> ScreenOf(const PictureCase& picture) {
  std::vector<pty::CellRow> screen;
  for (const std::string& text : picture.rows) {
    pty::CellRow cells(kColumns);
    // One byte goes into each cell, so the row texts must be plain ASCII. Cells past the end of
    // the text keep their initial state.
    for (std::size_t column = 0; column < text.size(); ++column)
      cells[column].text = std::string(1, text[column]);
    screen.push_back(cells);
  }
  // A paint replaces both colours and both flags of a cell, so where two paints overlap the later
  // one wins entirely.
  for (const Paint& paint : picture.paints)
    for (int column = paint.begin; column < paint.end; ++column) {
      pty::Cell& cell = screen[static_cast<std::size_t>(paint.row)][column];
      cell.foreground = paint.foreground;
      cell.background = paint.background;
      cell.reverse = paint.reverse;
      cell.bold = paint.bold;
    }
  return screen;
}

// The row a y coordinate falls in; fails unless every baseline sits at the same height in
// its row.
int RowOf(const std::string& y, std::set<int>& offsets) {
  // The offset is only recorded here; the test checks the set once all elements are read. A
  // baseline at y 29 is 21 below the margin, which gives row 1 and offset 9.
  const int from_top = std::stoi(y) - kMargin;
  offsets.insert(from_top % kRowHeight);
  return from_top / kRowHeight;
}

class Picture : public testing::TestWithParam<PictureCase> {};

// Reduces the SVG to lines in the same form as Describe produces and compares the two lists, so a
// missing, extra, misplaced or reordered element fails. The whole SVG is printed with most
// failures, as the lists alone don't show the markup around them.
TEST_P(Picture, PlacesBackgroundsAndCharactersOnTheGrid) {
  const PictureCase& picture = GetParam();
  const std::string svg = screenshot::ScreenSvg(ScreenOf(picture));

  const int width = 2 * kMargin + kColumns * kCellWidth;
  const int height = 2 * kMargin + picture.shown_rows * kRowHeight;
  EXPECT_NE(
      svg.find("viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) + "\""),
      std::string::npos)
      << svg;
  // The page itself, in the default background.
  EXPECT_NE(svg.find("fill=\"" + std::string(kDefaultBackground) + "\"/>"), std::string::npos);

  std::vector<std::string> expected_blocks;
  for (const Block& block : picture.blocks) expected_blocks.push_back(Describe(block));
  std::vector<std::string> blocks;
  // The page's rectangle has no x or y attribute, so this pattern passes over it and finds only
  // the backgrounds of runs. The attributes must be written in exactly this order to match.
  const std::regex rect(
      "<rect x=\"(\\d+)\" y=\"(\\d+)\" width=\"(\\d+)\" height=\"(\\d+)\" fill=\"([^\"]*)\"/>");
  std::set<int> rect_offsets;
  for (std::sregex_iterator at(svg.begin(), svg.end(), rect), end; at != end; ++at) {
    const std::smatch& found = *at;
    EXPECT_EQ(found[4], std::to_string(kRowHeight)) << found[0];
    blocks.push_back("rect x=" + found[1].str() +
                     " row=" + std::to_string(RowOf(found[2], rect_offsets)) +
                     " width=" + found[3].str() + " " + found[5].str());
  }
  EXPECT_EQ(blocks, expected_blocks) << svg;
  if (!blocks.empty()) {
    // A background has to start exactly at the top of its row. With no blocks the set is empty,
    // hence the condition.
    EXPECT_EQ(rect_offsets, std::set<int>{0});
  }

  std::vector<std::string> expected_letters;
  for (const Letters& letters : picture.letters) expected_letters.push_back(Describe(letters));
  std::vector<std::string> letters;
  // The text may hold no '<', so an unescaped one would keep the element from matching and show up
  // as missing letters.
  const std::regex text(
      "<text x=\"([\\d ]+)\" y=\"(\\d+)\" fill=\"([^\"]*)\"( font-weight=\"bold\")?>([^<]*)"
      "</text>");
  std::set<int> baselines;
  for (std::sregex_iterator at(svg.begin(), svg.end(), text), end; at != end; ++at) {
    const std::smatch& found = *at;
    letters.push_back("text x=" + found[1].str() +
                      " row=" + std::to_string(RowOf(found[2], baselines)) + " " + found[3].str() +
                      (found[4].matched ? " bold" : "") + " [" + found[5].str() + "]");
  }
  EXPECT_EQ(letters, expected_letters) << svg;
  // Where the baseline sits within a row is left open, but it must be the same in all rows. A
  // picture without text would leave the set empty.
  EXPECT_LE(baselines.size(), 1u);
  // Without this attribute a renderer may collapse the blanks inside a run, and the characters
  // after them would take the wrong x positions.
  EXPECT_TRUE(std::regex_search(svg, std::regex("xml:space=\"preserve\"")));
  // Each ampersand must begin one of the three entities that AppendEscaped writes.
  EXPECT_FALSE(std::regex_search(svg, std::regex("&(?!amp;|lt;|gt;)"))) << svg;
}

// These must match kRed and kBrightWhite as lower-case hex digits.
const std::string kRedFill = "#e00000";
const std::string kWhiteFill = "#ffffff";

// In the banner the paint covers all 9 cells, but the text starts in column 1 because blanks at
// the ends of a run are trimmed. The same trimming puts the second "ok" in column 7, though its
// run begins with the blank in column 6. In the reversed case the rectangle spans two cells while
// only "x" is drawn. The names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Screens, Picture,
    testing::Values(PictureCase{"BannerWithMarkupCharacters",
                                {" C&C <x> ", "plain"},
                                {{0, 0, 9, kBrightWhite, kRed}},
                                2,
                                {{0, 0, 9, kRedFill}},
                                {{0, 1, "C&amp;C &lt;x&gt;", kWhiteFill},
                                 {1, 0, "plain", kDefaultForeground}}},
                    PictureCase{"BlanksInsideARunKeepTheirCells",
                                {"ab   cd"},
                                {},
                                1,
                                {},
                                {{0, 0, "ab   cd", kDefaultForeground}}},
                    PictureCase{"ColoursChangeInsideARow",
                                {"ok RED ok BOLD"},
                                {{0, 3, 6, kRed, kDefault, false, true},
                                 {0, 10, 14, kDefault, kDefault, false, true}},
                                1,
                                {},
                                {{0, 0, "ok", kDefaultForeground},
                                 {0, 3, "RED", kRedFill, true},
                                 {0, 7, "ok", kDefaultForeground},
                                 {0, 10, "BOLD", kDefaultForeground, true}}},
                    PictureCase{"EmptyRowsKeptBetweenDroppedBelow",
                                {"a", "", "b", "", ""},
                                {},
                                3,
                                {},
                                {{0, 0, "a", kDefaultForeground}, {2, 0, "b", kDefaultForeground}}},
                    PictureCase{"ReverseSwapsTheDefaultColours",
                                {"", "x"},
                                {{1, 0, 2, kDefault, kDefault, true}},
                                2,
                                {{1, 0, 2, kDefaultForeground}},
                                {{1, 0, "x", kDefaultBackground}}},
                    PictureCase{"ABlankRowWithABackgroundIsShown",
                                {"top", ""},
                                {{1, 3, 5, kDefault, kRed}},
                                2,
                                {{1, 3, 2, kRedFill}},
                                {{0, 0, "top", kDefaultForeground}}}),
    [](const testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

}  // namespace
