// generate_rules SIZE_MIB FILE [allied] [long]: writes a generated rule file of at least
// SIZE_MIB MiB (`allied`: every section the allied side's own; `long`: realistic line lengths).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "bench/generate_rules.h"

int main(int argc, char** argv) {
  bench::SectionMix mix = bench::SectionMix::Mixed;
  bench::LineLengths lengths = bench::LineLengths::Short;
  bool usage = argc < 3 || argc > 5;
  for (int at = 3; at < argc && !usage; ++at) {
    const std::string_view word = argv[at];
    if (word == "allied") {
      mix = bench::SectionMix::AlliedOnly;
    } else if (word == "long") {
      lengths = bench::LineLengths::Realistic;
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr, "usage: %s SIZE_MIB FILE [allied] [long]\n", argv[0]);
    return 2;
  }
  const std::size_t mebibytes = std::strtoul(argv[1], nullptr, 10);
  const std::string text = bench::GenerateRules(mebibytes << 20, mix, lengths);
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
