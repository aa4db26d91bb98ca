#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "rules/line_pass.h"

namespace rules {

// Lines that replace the lines whose key begins with, or is, a given text, in one or more
// scopes (parts of a file, as the caller tells them apart). A line's key is as good as
// random among a file's keys, so testing each start in turn cost a mispredicted branch a
// line; here a key finds its one candidate through a hash of its first four bytes and is
// compared with it, and the line is chosen, without a branch.
class KeyReplacements {
 public:
  enum class Match { Start, WholeKey };

  static constexpr int kScopes = 2;
  static constexpr std::size_t kMostEntries = 16;
  static constexpr std::size_t kShortestKey = 4;  // what the hash reads
  static constexpr std::size_t kLongestKey = 16;  // what the comparison reads
  static constexpr std::size_t kLongestReplacement = 32;

  // `key` and `line` as Fits says, `key` and the keys added before as SlotMultiplier says;
  // `scopes` a set of bits below 1 << kScopes. Anything else is a mistake in the program and
  // throws std::logic_error, and the table stays as it was.
  void Add(std::string_view key, Match match, std::string_view line, unsigned scopes);

  // The limits of one entry: `key` in upper case and kShortestKey to kLongestKey bytes long,
  // `line` at most kLongestReplacement. With SlotMultiplier, for constant tables to be
  // checked where they are written.
  static constexpr bool Fits(std::string_view key, std::string_view line) {
    return key.size() >= kShortestKey && key.size() <= kLongestKey &&
           line.size() <= kLongestReplacement &&
           std::none_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  }
  // A multiplier that gives each of `keys` (each at least kShortestKey bytes) a slot of its
  // own, or 0: when there are more than kMostEntries, when two begin with the same four bytes,
  // case aside, or when none of the first 65536 tried suits. With keys that differ in their
  // first four bytes and at most a quarter of the slots taken, about one odd number in seven
  // does. The search always goes in the same order, and a multiplier that suits some keys
  // suits any part of them: so a check of every entry a table may get holds for any of them.
  static constexpr std::uint32_t SlotMultiplier(std::span<const std::string_view> keys) {
    if (keys.size() > kMostEntries) return 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].size() < kShortestKey) return 0;
      for (std::size_t j = 0; j < i; ++j)
        if (FirstBytesOf(keys[i].data()) == FirstBytesOf(keys[j].data())) return 0;
    }
    constexpr std::uint32_t kFirstTried = 0x9E3779B1;
    constexpr std::uint32_t kTries = 1 << 16;
    for (std::uint32_t tried = 0; tried < kTries; ++tried) {
      const std::uint32_t multiplier = kFirstTried + 2 * tried;
      std::array<bool, kSlots> taken{};
      bool each_alone = true;
      for (const std::string_view key : keys)
        each_alone = each_alone && !std::exchange(taken[SlotOf(key.data(), multiplier)], true);
      if (each_alone) return multiplier;
    }
    return 0;
  }

  // The line that replaces current's in `scope`, or current.line.
  LineText Choose(const RuleLine& current, int scope) const {
    const char* const key = current.key.data();  // followed by slack (text_format.h)
    std::uint64_t first_half, second_half;
    std::memcpy(&first_half, key, sizeof first_half);
    std::memcpy(&second_half, key + sizeof first_half, sizeof second_half);
    // The key's first bytes as read, there before the key is made: leading blanks are all
    // that the key lacks of the line, and the hash takes either case alike.
    const Slot& slot =
        slots_[scope][SlotOf(current.line.data() + (current.line.size() - current.key.size()))];
    const bool same = (((first_half & slot.mask[0]) ^ slot.bytes[0]) |
                       ((second_half & slot.mask[1]) ^ slot.bytes[1])) == 0;
    const bool fits = current.key.size() - slot.shortest <= slot.longer_by;
    // All ones to take the slot's line. Written as a conditional, the choice becomes a
    // branch.
    const std::uintptr_t take = -static_cast<std::uintptr_t>(same & fits);
    const std::uintptr_t line_data = reinterpret_cast<std::uintptr_t>(current.line.data());
    const std::uintptr_t data =
        line_data + ((reinterpret_cast<std::uintptr_t>(slot.line) - line_data) & take);
    const std::size_t size = current.line.size() + ((slot.line_size - current.line.size()) & take);
    return LineText(std::string_view(reinterpret_cast<const char*>(data), size), true);
  }

 private:
  static constexpr std::size_t kSlots = 64;
  static constexpr int kSlotBits = 6;

  struct alignas(64) Slot {
    std::uint64_t bytes[2] = {~std::uint64_t{0}, 0};  // never equal to a masked key
    std::uint64_t mask[2] = {0, 0};
    std::size_t shortest = 0;
    std::size_t longer_by = 0;  // what a matching key may have beyond `shortest`
    std::size_t line_size = 0;
    // The replacement in the slot itself, followed by slack (text_format.h), so that the pass
    // copies it in blocks and a copy of the table needs no pointer mended.
    char line[kLongestReplacement + kSlack] = {};
  };
  struct Entry {
    std::array<char, kLongestKey> key{};
    std::size_t key_size = 0;
    Match match = Match::Start;
    std::array<char, kLongestReplacement> line{};
    std::size_t line_size = 0;
    unsigned scopes = 0;
  };

  // From the first four bytes with bit 5 set in each, so that a to z read the same either
  // way: the line's bytes as read then find the slot of their key.
  static constexpr std::uint32_t FirstBytesOf(const char* key) {
    const std::array<char, 4> first = {key[0], key[1], key[2], key[3]};
    return std::bit_cast<std::uint32_t>(first) | 0x20202020;
  }
  static constexpr std::size_t SlotOf(const char* key, std::uint32_t multiplier) {
    return (FirstBytesOf(key) * multiplier) >> (32 - kSlotBits);
  }
  std::size_t SlotOf(const char* key) const { return SlotOf(key, multiplier_); }
  void FillSlots();

  std::array<std::array<Slot, kSlots>, kScopes> slots_{};
  std::uint32_t multiplier_ = 0;
  std::array<Entry, kMostEntries> entries_{};
  std::size_t count_ = 0;
};

}  // namespace rules
