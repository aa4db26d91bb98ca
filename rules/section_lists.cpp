#include "rules/section_lists.h"

namespace rules {
namespace {

constexpr std::string_view kAlliedSections[] = {
    "[1TNK]", "[2TNK]", "[MGG]",  "[ARTY]", "[JEEP]", "[APC]",  "[DD]",       "[CA]",
    "[PT]",   "[E3]",   "[SPY]",  "[THF]",  "[E7]",   "[MEDI]", "[EINSTEIN]", "[HELI]",
    "[ATEK]", "[PDOX]", "[SYRD]", "[PBOX]", "[HBOX]", "[GUN]",  "[AGUN]",     "[GAP]",
    "[TENT]", "[SBAG]", "[FACF]", "[WEAF]", "[SYRF]", "[DOMF]"};

constexpr std::string_view kSovietSections[] = {
    "[V2RL]", "[3TNK]", "[4TNK]", "[SS]",   "[DOG]",  "[E2]",   "[E4]",   "[BADR]", "[U2]",
    "[MIG]",  "[YAK]",  "[HIND]", "[IRON]", "[FCOM]", "[SPEN]", "[TSLA]", "[FTUR]", "[SAM]",
    "[MSLO]", "[AFLD]", "[STEK]", "[BARR]", "[KENN]", "[FENC]", "[SPEF]"};

// Each index must fit into a slot of by_hash, with 0 left for none.
static_assert(std::size(kAlliedSections) < 255 && std::size(kSovietSections) < 255);

}  // namespace

SectionList LoadSectionList(Side side) {
  SectionList list;
  if (side == Side::Allied) list.headers = kAlliedSections;
  else list.headers = kSovietSections;
  for (std::size_t index = 0; index < list.headers.size(); ++index) {
    std::size_t slot = SectionList::HashOf(list.headers[index]);
    while (list.by_hash[slot] != 0) slot = (slot + 1) % list.by_hash.size();
    list.by_hash[slot] = static_cast<std::uint8_t>(index + 1);
  }
  return list;
}

}  // namespace rules
