/*
 * Represents houses as bits, so a side or an Owner= list becomes one set that bit operations can
 * join or test. One table maps side names to several bits and house names to one, and NamedHouses
 * looks every listed name up in it.
 */
#include "rules/houses.h"

#include "rules/ini_lines.h"

namespace rules {
namespace {

enum House : Houses {
  kEngland = 1 << 0,
  kSpain = 1 << 1,
  kGreece = 1 << 2,
  kGermany = 1 << 3,
  kFrance = 1 << 4,
  kTurkey = 1 << 5,
  kGoodGuy = 1 << 6,
  kUssr = 1 << 7,
  kUkraine = 1 << 8,
  kBadGuy = 1 << 9,
  kNeutral = 1 << 10,
  kSpecial = 1 << 11,
};

// Neutral and Special are in neither side's set, so only their own names yield them.
constexpr Houses kAllies = kEngland | kSpain | kGreece | kGermany | kFrance | kTurkey | kGoodGuy;
constexpr Houses kSoviet = kUssr | kUkraine | kBadGuy;

struct OwnerName {
  std::string_view name;
  Houses houses;
};

constexpr OwnerName kOwnerNames[] = {
    {"allies", kAllies},   {"allied", kAllies},   {"soviet", kSoviet},   {"England", kEngland},
    {"Germany", kGermany}, {"France", kFrance},   {"Ukraine", kUkraine}, {"USSR", kUssr},
    {"Greece", kGreece},   {"Turkey", kTurkey},   {"Spain", kSpain},     {"GoodGuy", kGoodGuy},
    {"BadGuy", kBadGuy},   {"Neutral", kNeutral}, {"Special", kSpecial},
};

}  // namespace

Houses HousesOf(Side side) { return side == Side::Allied ? kAllies : kSoviet; }

Houses NamedHouses(std::string_view value) {
  Houses named = 0;
  for (;;) {
    // Without a comma, substr takes the rest, so the last name needs no separate case.
    // "allies,USSR" gives 0x7F, then 0x80, so 0xFF; an empty value gives 0.
    const std::size_t comma = value.find(',');
    const std::string_view name = value.substr(0, comma);
    for (const OwnerName& owner : kOwnerNames)
      if (SameInEitherCase(name, owner.name)) named |= owner.houses;
    if (comma == std::string_view::npos) return named;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace rules
