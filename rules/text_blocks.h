#pragma once

// Text taken 32 bytes at a time: with SSE2 where the target has it (every x86-64 does), else
// eight bytes at a time in ordinary integers. RULETWISTER_PORTABLE_SCAN builds the second
// form anywhere, so that it is tested. The blocks run past the text's end into its slack,
// which text_format.h describes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !RULETWISTER_PORTABLE_SCAN
#define RULETWISTER_SSE2_BLOCKS 1
#include <emmintrin.h>
#endif

namespace rules {

constexpr std::size_t kBlockSize = 32;

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfData = 26;  // Ctrl-Z

// The bytes that end a line, end the data or are dropped; all of them are low bytes, below
// kFirstHighByte, and a scan finds those with one comparison.
constexpr bool IsSpecialByte(char c) {
  return c == 0 || c == kLineFeed || c == kCarriageReturn || c == kEndOfData;
}
constexpr unsigned char kFirstHighByte = kEndOfData + 1;
static_assert(kLineFeed < kFirstHighByte && kCarriageReturn < kFirstHighByte);

#if RULETWISTER_SSE2_BLOCKS
namespace sse2 {

using Block = __m128i;

inline Block Load(const char* from) {
  return _mm_loadu_si128(reinterpret_cast<const Block*>(from));
}

// Bit i set when from[i] is a low byte, for 16 bytes.
inline std::uint32_t LowBytes(const char* from) {
  const Block bytes = Load(from);
  const Block low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(kFirstHighByte - 1)), bytes);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(low));
}

// 16 bytes with a to z upper-cased.
inline void UpperCase(const char* from, char* to) {
  const Block bytes = Load(from);
  // 'a' to 'z' moved to the lowest signed values, so that one comparison picks them out.
  const Block from_a = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>('a' + 0x80)));
  const Block lower_case = _mm_cmplt_epi8(from_a, _mm_set1_epi8(-0x80 + 26));
  const Block case_bit = _mm_and_si128(lower_case, _mm_set1_epi8(0x20));
  _mm_storeu_si128(reinterpret_cast<Block*>(to), _mm_xor_si128(bytes, case_bit));
}

}  // namespace sse2
#else
namespace words {

using Word = std::uint64_t;
constexpr Word kEachByte = 0x0101010101010101;
constexpr Word kHighBits = 0x8080808080808080;

// The high bit of each low byte set. A byte above a low one may be marked falsely (the
// borrow runs upwards), so only the lowest mark is exact.
constexpr Word LowBytes(Word word) {
  return (word - kEachByte * kFirstHighByte) & ~word & kHighBits;
}

static_assert(LowBytes(0x2021'7e7f'8090'e0ff) == 0);
static_assert(LowBytes(0x1b1c'7e7f'8a8d'9a80) == 0);  // just above, and with the high bit
static_assert(std::countr_zero(LowBytes(0x4142'0d43'1f20'7e7f)) / 8 == 5);  // the CR
static_assert(std::countr_zero(LowBytes(0x0d42'0a43'1f20'7e7f)) / 8 == 5);  // the LF
static_assert(std::countr_zero(LowBytes(0x4142'4309'1f20'7e7f)) / 8 == 4);  // a tab

// Only where the lowest byte comes first in memory is the exact mark the first byte's.
constexpr bool kUsable = std::endian::native == std::endian::little;

}  // namespace words
#endif

// The first low byte among the kBlockSize bytes from `from` on, or nullptr.
inline const char* FindLowByteInBlock(const char* from) {
#if RULETWISTER_SSE2_BLOCKS
  static_assert(kBlockSize == 32);
  const std::uint32_t found = sse2::LowBytes(from) | sse2::LowBytes(from + 16) << 16;
  return found == 0 ? nullptr : from + std::countr_zero(found);
#else
  if constexpr (words::kUsable) {
    for (const char* at = from; at < from + kBlockSize; at += sizeof(words::Word)) {
      words::Word word;
      std::memcpy(&word, at, sizeof word);
      if (const words::Word marks = words::LowBytes(word)) return at + std::countr_zero(marks) / 8;
    }
  } else {
    for (const char* at = from; at < from + kBlockSize; ++at)
      if (static_cast<unsigned char>(*at) < kFirstHighByte) return at;
  }
  return nullptr;
#endif
}

// The first low byte from `from` on, a special one or another (a tab): there must be one no
// further than the end of the block that holds it, as the Ctrl-Z in the slack after the
// reader's data is.
inline const char* FindLowByte(const char* from) {
  const char* found;
  while ((found = FindLowByteInBlock(from)) == nullptr) from += kBlockSize;
  return found;
}

// kBlockSize bytes from `from` to `to`, a to z upper-cased.
inline void UpperCaseBlock(const char* from, char* to) {
#if RULETWISTER_SSE2_BLOCKS
  sse2::UpperCase(from, to);
  sse2::UpperCase(from + 16, to + 16);
#else
  for (std::size_t at = 0; at < kBlockSize; ++at) {
    const char c = from[at];
    to[at] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
#endif
}

}  // namespace rules
