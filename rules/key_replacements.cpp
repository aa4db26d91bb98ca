#include "rules/key_replacements.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace rules {

void KeyReplacements::Add(std::string_view key, Match match, std::string_view line,
                          unsigned scopes) {
  if (count_ == kMostEntries || key.size() < kShortestKey || key.size() > kLongestKey ||
      line.size() > kLongestReplacement || scopes >= 1u << kScopes)
    throw std::logic_error("key replacement out of bounds");
  if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    throw std::logic_error("key replacement in lower case");  // a key never is
  for (std::size_t i = 0; i < count_; ++i)
    if (FirstBytesOf(entries_[i].key.data()) == FirstBytesOf(key.data()))
      throw std::logic_error("key replacements that begin alike");
  Entry& entry = entries_[count_++];  // placed below, or taken back
  std::copy(key.begin(), key.end(), entry.key.begin());
  entry.key_size = key.size();
  entry.match = match;
  std::copy(line.begin(), line.end(), entry.line.begin());
  entry.line_size = line.size();
  entry.scopes = scopes;
  if (!AssignSlots()) {
    --count_;
    AssignSlots();
    throw std::logic_error("key replacements sharing slots");
  }
}

// Looks for a multiplier that gives every entry a slot of its own. With keys that differ in
// their first four bytes and at most a quarter of the slots taken, about one odd number in
// seven does; a table that none of the first 65536 suits is refused, and left as it was.
bool KeyReplacements::AssignSlots() {
  constexpr std::uint32_t kFirstTried = 0x9E3779B1;
  constexpr std::uint32_t kTries = 1 << 16;
  bool each_alone = false;
  for (std::uint32_t tried = 0; tried < kTries && !each_alone; ++tried) {
    multiplier_ = kFirstTried + 2 * tried;
    std::array<bool, kSlots> taken{};
    each_alone = true;
    for (std::size_t i = 0; i < count_ && each_alone; ++i)
      each_alone = !std::exchange(taken[SlotOf(entries_[i].key.data())], true);
  }
  if (!each_alone) return false;
  for (auto& scope : slots_) scope.fill(Slot{});
  for (std::size_t i = 0; i < count_; ++i) {
    const Entry& entry = entries_[i];
    for (int scope = 0; scope < kScopes; ++scope) {
      if ((entry.scopes >> scope & 1) == 0) continue;
      Slot& slot = slots_[scope][SlotOf(entry.key.data())];
      char mask[kLongestKey] = {};
      std::fill_n(mask, entry.key_size, static_cast<char>(0xFF));
      std::memcpy(slot.bytes, entry.key.data(), kLongestKey);
      std::memcpy(slot.mask, mask, kLongestKey);
      slot.shortest = entry.key_size;
      slot.longer_by = entry.match == Match::WholeKey ? 0 : kLongestLine;
      slot.line_size = entry.line_size;
      std::copy_n(entry.line.begin(), entry.line_size, slot.line);
    }
  }
  return true;
}

}  // namespace rules
