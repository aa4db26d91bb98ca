#pragma once

#include <cstddef>
#include <string>

namespace bench {

enum class SectionMix {
  Mixed,         // both sides' sections, shared ones and the two hidden structures
  AlliedOnly,    // every section one of the allied side's own
};

// A rule file of at least `size` bytes in the game's shape: sections of key=value lines of
// 8 to 30 bytes, some with a comment after the value, some comment and empty lines, CR LF
// line ends. The same arguments always give the same text.
std::string GenerateRules(std::size_t size, SectionMix mix);

}  // namespace bench
