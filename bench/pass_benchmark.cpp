// Throughput of the rewrite pass over a generated 64 MiB rule file, in memory and through files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/generate_rules.h"
#include "modes/hidden_structures.h"
#include "modes/several_manipulations.h"
#include "rules/rewrite_pass.h"
#include "rules/section_lists.h"

namespace {

constexpr std::size_t kFileSize = std::size_t{64} << 20;

enum class PassKind {
  HiddenStructures,  // F3: a few lines in two sections change
  AllManipulations,  // F1 with every answer yes, every section the side's own: two reads
};

const std::string& RuleText(bench::SectionMix mix) {
  static const std::string mixed = bench::GenerateRules(kFileSize, bench::SectionMix::Mixed);
  static const std::string allied = bench::GenerateRules(kFileSize, bench::SectionMix::AlliedOnly);
  return mix == bench::SectionMix::Mixed ? mixed : allied;
}

// A mode's pass as a run makes it, with the state it refers to.
struct Setup {
  rules::SectionList sections = rules::LoadSectionList(rules::Side::Allied);
  bool in_own_section = false;
  bench::SectionMix mix = bench::SectionMix::Mixed;
  rules::TextPass pass;

  // The pass refers to the members above, so a Setup stays where it was made.
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;
  explicit Setup(PassKind kind) {
    switch (kind) {
      case PassKind::HiddenStructures: {
        const rules::LineRule rule =
            modes::HiddenStructuresRule(rules::Side::Allied, in_own_section);
        pass = [rule](const rules::ReadBytesAt& source, rules::LineWriter& writer) {
          rules::RewriteLines(source, writer, rule);
        };
        break;
      }
      case PassKind::AllManipulations: {
        modes::ManipulationOptions all;
        for (const modes::Question& question : modes::kQuestions) all.*question.flag = true;
        pass = [this, all](const rules::ReadBytesAt& source, rules::LineWriter& writer) {
          modes::RewriteSeveralManipulations(source, writer, all, rules::Side::Allied, sections,
                                             in_own_section);
        };
        mix = bench::SectionMix::AlliedOnly;
        break;
      }
    }
  }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pass in memory, output discarded. Each iteration also copies the same bytes with
// memcpy, outside the timed part, so that `vs_memcpy` (the pass's time over the copy's)
// compares figures taken on the same processor in the same moment.
void RewriteInMemory(benchmark::State& state, PassKind kind) {
  Setup setup(kind);
  const std::string& text = RuleText(setup.mix);
  const std::unique_ptr<char[]> copy(new char[text.size()]);
  std::memset(copy.get(), 1, text.size());  // its pages mapped before the first copy
  const rules::ReadBytesAt source = [&text](char* buffer, std::size_t size, std::uint64_t offset) {
    const std::size_t count = std::min<std::size_t>(size, text.size() - offset);
    std::memcpy(buffer, text.data() + offset, count);
    return count;
  };
  double pass_seconds = 0, memcpy_seconds = 0;
  std::size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto copy_start = std::chrono::steady_clock::now();
    std::memcpy(copy.get(), text.data(), text.size());
    benchmark::ClobberMemory();
    memcpy_seconds += SecondsSince(copy_start);
    state.ResumeTiming();

    const auto pass_start = std::chrono::steady_clock::now();
    written = 0;
    rules::LineWriter writer([&](const char* data, std::size_t size) {
      benchmark::DoNotOptimize(data);
      written += size;
    });
    setup.in_own_section = false;
    setup.pass(source, writer);
    writer.Flush();
    pass_seconds += SecondsSince(pass_start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["output_MiB"] = static_cast<double>(written) / (1 << 20);
  state.counters["vs_memcpy"] = pass_seconds / memcpy_seconds;
  state.counters["MiB_per_s"] = static_cast<double>(state.iterations()) *
                                static_cast<double>(text.size()) / pass_seconds / (1 << 20);
}

// A directory of its own beside the build, so the files are on the disk being measured.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char name[] = "ruletwister-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::absolute(name);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// The whole safe rewrite: read, write, fsync, rename, fsync the directory.
void RewriteThroughFiles(benchmark::State& state, PassKind kind) {
  Setup setup(kind);
  const std::string& text = RuleText(setup.mix);
  ScratchDirectory scratch;
  std::ofstream(std::string(rules::kRuleFile), std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  for (auto _ : state) {
    setup.in_own_section = false;
    rules::ReplaceRuleFile(setup.pass);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The spread of the repetitions, beside Google Benchmark's mean, median and deviation.
double Least(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}
double Most(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

struct PassCase {
  const char* name;
  PassKind kind;
};

constexpr PassCase kPassCases[] = {
    {"hidden_structures", PassKind::HiddenStructures},
    {"all_manipulations", PassKind::AllManipulations},
};

}  // namespace

int main(int argc, char** argv) {
  for (const PassCase& c : kPassCases) {
    benchmark::RegisterBenchmark(("RewriteInMemory/" + std::string(c.name)).c_str(),
                                 RewriteInMemory, c.kind)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", Least)
        ->ComputeStatistics("max", Most);
  }
  benchmark::RegisterBenchmark("RewriteThroughFiles/hidden_structures", RewriteThroughFiles,
                               PassKind::HiddenStructures)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
