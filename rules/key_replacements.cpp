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
  for (std::size_t i = 0; i < count_; ++i)
    if (std::string_view(entries_[i].key.data(), kShortestKey) == key.substr(0, kShortestKey))
      throw std::logic_error("key replacements that begin alike");
  Entry& entry = entries_[count_++];
  std::copy(key.begin(), key.end(), entry.key.begin());
  entry.key_size = key.size();
  entry.match = match;
  std::copy(line.begin(), line.end(), entry.line.begin());
  entry.line_size = line.size();
  entry.scopes = scopes;
  Place();
}

// Looks for a multiplier that gives every entry a slot of its own. With keys that differ in
// their first four bytes and at most a quarter of the slots taken, the first few odd
// numbers tried do.
void KeyReplacements::Place() {
  constexpr std::uint32_t kFirstTried = 0x9E3779B1;
  for (multiplier_ = kFirstTried; multiplier_ != kFirstTried - 2; multiplier_ += 2) {
    std::array<bool, kSlots> taken{};
    bool each_alone = true;
    for (std::size_t i = 0; i < count_ && each_alone; ++i)
      each_alone = !std::exchange(taken[SlotOf(entries_[i].key.data())], true);
    if (each_alone) break;
  }
  if (multiplier_ == kFirstTried - 2) throw std::logic_error("key replacements sharing slots");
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
}

}  // namespace rules
