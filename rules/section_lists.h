#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace rules {

enum class Side { Allied, Soviet };

// The section headers that belong to one side alone, at positions 1 to count. The end
// marker stays in the position after the last entry and is never an entry.
struct SectionList {
  static constexpr int kPositions = 100;
  std::array<std::string_view, kPositions> positions{};
  int count = 0;
  // Positions by a hash of the header, 0 where none: Contains tests one or two entries, not
  // each in turn, which cost F1's pass a branch that went with every header.
  std::array<std::uint8_t, 256> by_hash{};

  std::string_view At(int position) const { return positions[position - 1]; }
  bool Contains(std::string_view header) const;
};

SectionList LoadSectionList(Side side);

}  // namespace rules
