#include "rules/section_lists.h"

namespace rules {
namespace {

constexpr std::string_view kEndMarker = "END";

constexpr std::string_view kAlliedSections[] = {
    "[1TNK]", "[2TNK]", "[MGG]",  "[ARTY]", "[JEEP]", "[APC]",  "[DD]",       "[CA]",
    "[PT]",   "[E3]",   "[SPY]",  "[THF]",  "[E7]",   "[MEDI]", "[EINSTEIN]", "[HELI]",
    "[ATEK]", "[PDOX]", "[SYRD]", "[PBOX]", "[HBOX]", "[GUN]",  "[AGUN]",     "[GAP]",
    "[TENT]", "[SBAG]", "[FACF]", "[WEAF]", "[SYRF]", "[DOMF]", kEndMarker};

constexpr std::string_view kSovietSections[] = {
    "[V2RL]", "[3TNK]", "[4TNK]", "[SS]",   "[DOG]",  "[E2]",   "[E4]",   "[BADR]",  "[U2]",
    "[MIG]",  "[YAK]",  "[HIND]", "[IRON]", "[FCOM]", "[SPEN]", "[TSLA]", "[FTUR]",  "[SAM]",
    "[MSLO]", "[AFLD]", "[STEK]", "[BARR]", "[KENN]", "[FENC]", "[SPEF]", kEndMarker};

}  // namespace

SectionList LoadSectionList(Side side) {
  const std::string_view* next = side == Side::Allied ? kAlliedSections : kSovietSections;
  SectionList list;
  do {
    ++list.count;
    list.positions[list.count - 1] = *next;
  } while (*next++ != kEndMarker);
  --list.count;
  for (int position = 1; position <= list.count; ++position) {
    std::size_t slot = SectionList::HashOf(list.At(position));
    while (list.by_hash[slot] != 0) slot = (slot + 1) % list.by_hash.size();
    list.by_hash[slot] = static_cast<std::uint8_t>(position);
  }
  return list;
}

}  // namespace rules
