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

bool SectionList::Contains(std::string_view header) const {
  for (int position = 1; position <= count; ++position) {
    const std::string_view entry = At(position);
    // The byte after the bracket tells most entries of the same length apart without a call
    // to memcmp, which cost F1's rule a fifth of its time.
    if (entry.size() == header.size() && (entry.size() < 2 || entry[1] == header[1]) &&
        entry == header)
      return true;
  }
  return false;
}

SectionList LoadSectionList(Side side) {
  const std::string_view* next = side == Side::Allied ? kAlliedSections : kSovietSections;
  SectionList list;
  do {
    ++list.count;
    list.positions[list.count - 1] = *next;
  } while (*next++ != kEndMarker);
  --list.count;
  return list;
}

}  // namespace rules
