/*
 * Keeps a fixed table of section names for each side and hands it out as a view, in which a caller
 * looks up a name's position.
 */
#include "rules/section_lists.h"

#include <algorithm>

namespace rules {
namespace {

constexpr std::string_view kAlliedSections[] = {
    "1TNK", "2TNK", "MGG",  "ARTY", "JEEP",     "APC",  "DD",   "CA",   "PT",   "E3",
    "SPY",  "THF",  "E7",   "MEDI", "EINSTEIN", "HELI", "ATEK", "PDOX", "SYRD", "PBOX",
    "HBOX", "GUN",  "AGUN", "GAP",  "TENT",     "SBAG", "FACF", "WEAF", "SYRF", "DOMF"};

constexpr std::string_view kSovietSections[] = {
    "V2RL", "3TNK", "4TNK", "SS",   "DOG",  "E2",   "E4",   "BADR", "U2",
    "MIG",  "YAK",  "HIND", "IRON", "FCOM", "SPEN", "TSLA", "FTUR", "SAM",
    "MSLO", "AFLD", "STEK", "BARR", "KENN", "FENC", "SPEF"};

}  // namespace

// Searches from the front: "MGG" gives 2 in the Allied list, "mgg" gives nullopt.
std::optional<std::size_t> SectionList::Find(std::string_view name) const {
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::nullopt;
  return static_cast<std::size_t>(found - names.begin());
}

// The span points into arrays of static storage, so it stays valid after the call.
SectionList LoadSectionList(Side side) {
  if (side == Side::Allied) return {kAlliedSections};
  return {kSovietSections};
}

}  // namespace rules
