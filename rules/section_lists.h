#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace rules {

enum class Side { Allied, Soviet };

// The names of the sections that belong to one side alone, in the order of the game's unit
// tables.
struct SectionList {
  std::span<const std::string_view> names;

  // Where `name` stands in the list, compared exactly, as the game compares section names.
  std::optional<std::size_t> Find(std::string_view name) const;
};

SectionList LoadSectionList(Side side);

}  // namespace rules
