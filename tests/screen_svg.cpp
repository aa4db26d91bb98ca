/*
 * Turns rows of terminal cells into one SVG string. ScreenSvg sizes the picture, paints the page,
 * then has AppendRow add each kept row to the same string. Cells are first resolved into a Look,
 * and ForEachRun groups neighbouring columns that agree in what is being drawn, so one element
 * covers a whole run. Backgrounds go in before text, because later SVG elements cover earlier
 * ones.
 */
#include "tests/screen_svg.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace screenshot {
namespace {

// How one cell looks, colours as "#rrggbb".
struct Look {
  std::string foreground;
  std::string background;
  bool bold = false;
  bool operator==(const Look&) const = default;
};

std::string Shown(const pty::Colour& colour, const char* when_default) {
  if (colour.is_default) return when_default;
  // Room for "#rrggbb" and its terminating null, which holds as long as each component is at most
  // 255.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text;
}

Look LookOf(const pty::Cell& cell) {
  Look look{Shown(cell.foreground, kDefaultForeground), Shown(cell.background, kDefaultBackground),
            cell.bold};
  // Swapped after the defaults are resolved, so a reversed cell in default colours gets the light
  // default foreground as its background and needs a rectangle of its own.
  if (cell.reverse) std::swap(look.foreground, look.background);
  return look;
}

bool IsBlank(const pty::Cell& cell) { return cell.text.empty() || cell.text == " "; }

// A blank cell counts as something to see when its final background differs from the page, so a
// reversed blank keeps its row. A row with no cells is empty too, as all_of holds for an empty
// range.
bool IsEmpty(const pty::CellRow& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const pty::Cell& cell) {
    return IsBlank(cell) && LookOf(cell).background == kDefaultBackground;
  });
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

// Calls `draw(begin, end)` for each stretch of columns whose looks `alike` finds the same.
template <typename Alike, typename Draw>
void ForEachRun(const std::vector<Look>& looks, Alike alike, Draw draw) {
  for (std::size_t begin = 0, end = 0; begin < looks.size(); begin = end) {
    // Starting one past begin gives each run at least one column, so the outer loop moves forward.
    for (end = begin + 1; end < looks.size() && alike(looks[begin], looks[end]);) ++end;
    draw(begin, end);
  }
}

int ColumnX(std::size_t column) { return kMargin + static_cast<int>(column) * kCellWidth; }

void AppendRow(std::string& svg, const pty::CellRow& cells, int row) {
  std::vector<Look> looks;
  for (const pty::Cell& cell : cells) looks.push_back(LookOf(cell));
  const int top = kMargin + row * kRowHeight;
  // With a row height of 12 this is 9 below the top, so row 0 has its baseline at y 17.
  const int baseline = top + kRowHeight * 3 / 4;  // centres a line of capitals and descenders

  ForEachRun(
      looks, [](const Look& a, const Look& b) { return a.background == b.background; },
      [&](std::size_t begin, std::size_t end) {
        // The page rectangle already shows this colour.
        if (looks[begin].background == kDefaultBackground) return;
        svg += "<rect x=\"" + std::to_string(ColumnX(begin)) + "\" y=\"" + std::to_string(top) +
               "\" width=\"" + std::to_string(static_cast<int>(end - begin) * kCellWidth) +
               "\" height=\"" + std::to_string(kRowHeight) + "\" fill=\"" +
               looks[begin].background + "\"/>\n";
      });

  ForEachRun(
      looks,
      [](const Look& a, const Look& b) { return a.foreground == b.foreground && a.bold == b.bold; },
      [&](std::size_t begin, std::size_t end) {
        while (begin < end && IsBlank(cells[begin])) ++begin;
        while (end > begin && IsBlank(cells[end - 1])) --end;
        // A run of blanks needs no text element; its background was drawn above.
        if (begin == end) return;
        // A position for every character: no drift when the font's advance is not 0.6 em.
        std::string x;
        std::string text;
        for (std::size_t column = begin; column < end; ++column) {
          if (column != begin) x += ' ';
          x += std::to_string(ColumnX(column));
          // An empty cell still adds a space, so that the characters stay in step with the list of
          // x positions.
          AppendEscaped(text, IsBlank(cells[column]) ? " " : cells[column].text);
        }
        svg += "<text x=\"" + x + "\" y=\"" + std::to_string(baseline) + "\" fill=\"" +
               looks[begin].foreground + "\"" + (looks[begin].bold ? " font-weight=\"bold\"" : "") +
               ">" + text + "</text>\n";
      });
}

}  // namespace

std::string ScreenSvg(const std::vector<pty::CellRow>& rows) {
  std::size_t shown_rows = rows.size();
  while (shown_rows > 0 && IsEmpty(rows[shown_rows - 1])) --shown_rows;
  std::size_t columns = 0;
  // Dropped rows count here as well, so the width does not depend on where the text ends.
  for (const pty::CellRow& cells : rows) columns = std::max(columns, cells.size());

  const int width = 2 * kMargin + static_cast<int>(columns) * kCellWidth;
  const int height = 2 * kMargin + static_cast<int>(shown_rows) * kRowHeight;
  // Only the displayed size is scaled, cut to a whole number; the viewBox stays in grid units. For
  // 20 columns the width is 136 and is displayed as 204.
  const auto scaled = [](int size) { return std::to_string(static_cast<int>(size * kScale)); };
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + scaled(width) +
                    "\" height=\"" + scaled(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
                    " " + std::to_string(height) +
                    "\" font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Menlo, Consolas, "
                    "'Courier New', monospace\" font-size=\"" +
                    std::to_string(kFontSize) + "\" xml:space=\"preserve\">\n";
  svg += "<rect width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
         "\" rx=\"4\" fill=\"" + kDefaultBackground + "\"/>\n";
  for (std::size_t row = 0; row < shown_rows; ++row)
    AppendRow(svg, rows[row], static_cast<int>(row));
  svg += "</svg>\n";
  return svg;
}

}  // namespace screenshot
