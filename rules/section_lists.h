#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace rules {

enum class Side { Allied, Soviet };

// The section headers that belong to one side alone, in the order of the game's unit tables.
struct SectionList {
  std::span<const std::string_view> headers;
  // One more than the index of a header, by a hash of it; 0 where none. Contains tests one
  // or two entries, not each in turn, which cost F1's pass a branch that went with every
  // header.
  std::array<std::uint8_t, 256> by_hash{};

  // Here, so that F1's pass, which asks it for every header, saves a call.
  bool Contains(std::string_view header) const {
    for (std::size_t slot = HashOf(header); by_hash[slot] != 0; slot = (slot + 1) % by_hash.size())
      if (SameHeader(headers[by_hash[slot] - 1], header)) return true;
    return false;
  }

  // The byte after the bracket and the one before the closing bracket tell the entries apart.
  static std::size_t HashOf(std::string_view header) {
    if (header.size() < 2) return header.size();
    const std::size_t second = static_cast<unsigned char>(header[1]);
    const std::size_t before_last = static_cast<unsigned char>(header[header.size() - 2]);
    return (header.size() * 31 + second * 7 + before_last) % std::tuple_size_v<decltype(by_hash)>;
  }

 private:
  // Two headers of 4 to 16 bytes compared as two words that overlap in the middle: no call
  // to memcmp, no loop.
  static bool SameHeader(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    if (size >= 8 && size <= 16) return SameEnds<std::uint64_t>(a.data(), b.data(), size);
    if (size >= 4 && size < 8) return SameEnds<std::uint32_t>(a.data(), b.data(), size);
    return a == b;
  }
  template <typename Word>
  static bool SameEnds(const char* a, const char* b, std::size_t size) {
    Word a_first, b_first, a_last, b_last;
    std::memcpy(&a_first, a, sizeof(Word));
    std::memcpy(&b_first, b, sizeof(Word));
    std::memcpy(&a_last, a + size - sizeof(Word), sizeof(Word));
    std::memcpy(&b_last, b + size - sizeof(Word), sizeof(Word));
    return ((a_first ^ b_first) | (a_last ^ b_last)) == 0;
  }
};

SectionList LoadSectionList(Side side);

}  // namespace rules
