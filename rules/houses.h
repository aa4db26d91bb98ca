#pragma once

#include <cstdint>
#include <string_view>

#include "rules/section_lists.h"

namespace rules {

// A set of the game's houses, one bit each.
using Houses = std::uint16_t;

// The houses that play on `side`: for the allies England, Spain, Greece, Germany, France,
// Turkey and GoodGuy; for the soviet side USSR, Ukraine and BadGuy.
Houses HousesOf(Side side);

// The houses that an Owner= value names, as the game reads it: a comma list of names, each
// a side ("allies" or "allied", "soviet") or a house, in either letter case. A name the game
// does not know, one with a blank in it among them, names none.
Houses NamedHouses(std::string_view value);

}  // namespace rules
