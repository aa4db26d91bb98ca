// generate_rules SIZE_MIB FILE [allied]: writes a generated rule file of at least SIZE_MIB MiB.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "bench/generate_rules.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "allied")) {
    std::fprintf(stderr, "usage: %s SIZE_MIB FILE [allied]\n", argv[0]);
    return 2;
  }
  const std::size_t mebibytes = std::strtoul(argv[1], nullptr, 10);
  const bench::SectionMix mix = argc == 4 ? bench::SectionMix::AlliedOnly : bench::SectionMix::Mixed;
  const std::string text = bench::GenerateRules(mebibytes << 20, mix);
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
