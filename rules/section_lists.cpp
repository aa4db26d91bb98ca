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

// The byte after the bracket and the one before the closing bracket tell the entries apart.
std::size_t HashOf(std::string_view header) {
  if (header.size() < 2) return header.size();
  const std::size_t second = static_cast<unsigned char>(header[1]);
  const std::size_t before_last = static_cast<unsigned char>(header[header.size() - 2]);
  return (header.size() * 31 + second * 7 + before_last) %
         std::tuple_size_v<decltype(SectionList::by_hash)>;
}

}  // namespace

bool SectionList::Contains(std::string_view header) const {
  for (std::size_t slot = HashOf(header); by_hash[slot] != 0; slot = (slot + 1) % by_hash.size())
    if (At(by_hash[slot]) == header) return true;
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
  for (int position = 1; position <= list.count; ++position) {
    std::size_t slot = HashOf(list.At(position));
    while (list.by_hash[slot] != 0) slot = (slot + 1) % list.by_hash.size();
    list.by_hash[slot] = static_cast<std::uint8_t>(position);
  }
  return list;
}

}  // namespace rules
