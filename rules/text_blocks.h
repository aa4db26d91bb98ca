#pragma once

// Text taken 32 bytes at a time, with SSE2 where the target has it (every x86-64 does).

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rules {

constexpr std::size_t kBlockSize = 32;

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfData = 26;  // Ctrl-Z

constexpr bool IsSpecialByte(char c) { return c == 0 || c == kCarriageReturn || c == kEndOfData; }

#if defined(__SSE2__)
namespace sse2 {

using Block = __m128i;

inline Block Load(const char* from) {
  return _mm_loadu_si128(reinterpret_cast<const Block*>(from));
}

// Bit i set when from[i] is NUL, CR or Ctrl-Z, for 16 bytes.
inline std::uint32_t SpecialBytes(const char* from) {
  const Block bytes = Load(from);
  const Block special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kCarriageReturn))),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kEndOfData)));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(special));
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
#endif

// The first NUL, CR or Ctrl-Z among the kBlockSize bytes from `from` on, or nullptr.
inline const char* FindSpecialByteInBlock(const char* from) {
#if defined(__SSE2__)
  static_assert(kBlockSize == 32);
  const std::uint32_t found = sse2::SpecialBytes(from) | sse2::SpecialBytes(from + 16) << 16;
  return found == 0 ? nullptr : from + std::countr_zero(found);
#else
  for (const char* at = from; at < from + kBlockSize; ++at)
    if (IsSpecialByte(*at)) return at;
  return nullptr;
#endif
}

// kBlockSize bytes from `from` to `to`, a to z upper-cased.
inline void UpperCaseBlock(const char* from, char* to) {
#if defined(__SSE2__)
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
