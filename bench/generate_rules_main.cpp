// generate_rules SIZE FILE [allied] [long]: writes a generated rule file of at least SIZE
// bytes, given in KiB with a K after it ("60K") or in MiB ("64M", or the number alone);
// `allied`: every section the allied side's own; `long`: realistic line lengths.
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
  char* unit = nullptr;
  const std::size_t count = usage ? 0 : std::strtoul(argv[1], &unit, 10);
  std::size_t size = 0;
  if (!usage && (*unit == '\0' || std::string_view(unit) == "M")) size = count << 20;
  if (!usage && std::string_view(unit) == "K") size = count << 10;
  if (usage || size == 0) {
    std::fprintf(stderr, "usage: %s SIZE[K|M] FILE [allied] [long]\n", argv[0]);
    return 2;
  }
  const std::string text = bench::GenerateRules(size, mix, lengths);
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
