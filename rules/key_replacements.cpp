/*
 * Builds the table that Choose reads: Add checks an entry and stores it in entries_, and FillSlots
 * then derives the hashed slots from all entries.
 */
#include "rules/key_replacements.h"

#include <algorithm>
#include <stdexcept>

namespace rules {

void KeyReplacements::Add(std::string_view key, Match match, std::string_view line,
                          unsigned scopes) {
  if (count_ == kMostEntries || !Fits(key, line) || scopes >= 1u << kScopes)
    throw std::logic_error("key replacement beyond the table's limits");
  std::array<std::string_view, kMostEntries> keys;
  for (std::size_t i = 0; i < count_; ++i)
    keys[i] = std::string_view(entries_[i].key.data(), entries_[i].key_size);
  keys[count_] = key;
  // Tested with the new key included, and before any member changes, so a throw leaves the table
  // intact.
  const std::uint32_t multiplier = SlotMultiplier(std::span(keys.data(), count_ + 1));
  if (multiplier == 0) throw std::logic_error("key replacements that begin alike or share slots");
  Entry& entry = entries_[count_++];
  std::copy(key.begin(), key.end(), entry.key.begin());
  entry.key_size = key.size();
  entry.match = match;
  std::copy(line.begin(), line.end(), entry.line.begin());
  entry.line_size = line.size();
  entry.scopes = scopes;
  multiplier_ = multiplier;
  // A new multiplier can move earlier keys too, so every slot is filled again.
  FillSlots();
}

void KeyReplacements::FillSlots() {
  for (auto& scope : slots_) scope.fill(Slot{});
  for (std::size_t i = 0; i < count_; ++i) {
    const Entry& entry = entries_[i];
    for (int scope = 0; scope < kScopes; ++scope) {
      if ((entry.scopes >> scope & 1) == 0) continue;
      Slot& slot = slots_[scope][SlotOf(entry.key.data())];
      // A five-byte key gets five 0xFF bytes and eleven zeros, so the bytes after it do not count
      // in the comparison.
      char mask[kLongestKey] = {};
      std::fill_n(mask, entry.key_size, static_cast<char>(0xFF));
      std::memcpy(slot.bytes, entry.key.data(), kLongestKey);
      std::memcpy(slot.mask, mask, kLongestKey);
      slot.shortest = entry.key_size;
      // Choose subtracts shortest unsigned: a key that is too short wraps to a huge number and
      // fails, and 0 admits the exact length alone.
      slot.longer_by = entry.match == Match::WholeKey ? 0 : kLongestLine;
      slot.line_size = entry.line_size;
      std::copy_n(entry.line.begin(), entry.line_size, slot.line);
    }
  }
}

}  // namespace rules
