#pragma once

#include <array>
#include <string_view>

namespace rules {

enum class Side { Allied, Soviet };

// The section headers that belong to one side alone, at positions 1 to count. The end
// marker stays in the position after the last entry and is never an entry.
struct SectionList {
  static constexpr int kPositions = 100;
  std::array<std::string_view, kPositions> positions{};
  int count = 0;

  std::string_view At(int position) const { return positions[position - 1]; }
  bool Contains(std::string_view header) const;
};

SectionList LoadSectionList(Side side);

}  // namespace rules
