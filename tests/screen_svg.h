#pragma once

// Draws a terminal's screen as an SVG picture: each cell's text in its colours on a dark
// page, every character placed on the cell grid, so the columns line up whatever monospace
// font the viewer falls back to.

#include <string>
#include <vector>

#include "tests/pty_harness.h"

namespace screenshot {

// The grid in SVG units; the picture's displayed size is these times kScale.
inline constexpr int kCellWidth = 6;  // 0.6 em: the advance of the common monospace fonts
inline constexpr int kRowHeight = 12;
inline constexpr int kFontSize = 10;
inline constexpr int kMargin = 8;
inline constexpr double kScale = 1.5;

// The colours of cells the terminal shows in its own colours.
inline constexpr const char* kDefaultForeground = "#d0d0d0";
inline constexpr const char* kDefaultBackground = "#1c1c1c";

// Every row down to the last one with something to see, each the width of the widest row.
std::string ScreenSvg(const std::vector<pty::CellRow>& rows);

}  // namespace screenshot
