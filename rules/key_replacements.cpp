#include "rules/key_replacements.h"

#include <algorithm>
#include <stdexcept>

namespace rules {

void KeyReplacements::Add(std::string_view key, Match match, std::string_view line,
                          Scopes scopes) {
  if (count_ == kMostEntries || key.size() < kShortestKey || key.size() > kLongestKey ||
      line.size() > kLongestReplacement)
    throw std::logic_error("key replacement out of bounds");
  for (std::size_t i = 0; i < count_; ++i)
    if (std::string_view(entries_[i].key.data(), kShortestKey) == key.substr(0, kShortestKey))
      throw std::logic_error("key replacements that begin alike");
  Entry& entry = entries_[count_];
  std::copy(key.begin(), key.end(), entry.key.begin());
  entry.key_size = key.size();
  entry.match = match;
  entry.line_size = line.size();
  entry.scopes = scopes;
  std::copy(line.begin(), line.end(), lines_.begin() + count_ * kLineRoom);
  ++count_;
  Place();
}

// Looks for a multiplier that gives every entry a slot of its own. With keys that differ in
// their first four bytes and at most a quarter of the slots taken, the first few odd
// numbers tried do.
void KeyReplacements::Place() {
  for (multiplier_ = 0x9E3779B1u; multiplier_ != 0x9E3779B1u - 2; multiplier_ += 2) {
    slots_.fill(Slot{});
    bool each_alone = true;
    for (std::size_t i = 0; i < count_ && each_alone; ++i) {
      Slot& slot = slots_[SlotOf(entries_[i].key.data())];
      each_alone = slot.mask[0] == 0;
      const Entry& entry = entries_[i];
      char mask[kLongestKey] = {};
      std::fill_n(mask, entry.key_size, static_cast<char>(0xFF));
      std::memcpy(slot.bytes, entry.key.data(), kLongestKey);
      std::memcpy(slot.mask, mask, kLongestKey);
      slot.shortest = entry.key_size;
      slot.longer_by = entry.match == Match::WholeKey ? 0 : kLongestLine;
      slot.line_at = i * kLineRoom;
      slot.line_size = entry.line_size;
      slot.scopes = entry.scopes;
    }
    if (each_alone) return;
  }
  throw std::logic_error("key replacements without a slot each");
}

}  // namespace rules
