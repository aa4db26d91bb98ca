#pragma once

#include <cstddef>
#include <string>

namespace bench {

enum class SectionMix {
  Mixed,       // both sides' sections, shared ones and the two hidden structures
  AlliedOnly,  // every section one of the allied side's own
};

enum class LineLengths {
  Short,      // every key line 8 to 30 bytes
  Realistic,  // as in the game's own file: about one line in seven 32 to 120 bytes
};

// A rule file of at least `size` bytes in the game's shape: sections of key=value lines of
// 8 to 30 bytes, some with a comment after the value, some comment and empty lines, CR LF
// line ends; with Realistic lengths some lines carry a long comment after the `;`. The same
// arguments always give the same text.
std::string GenerateRules(std::size_t size, SectionMix mix,
                          LineLengths lengths = LineLengths::Short);

}  // namespace bench
