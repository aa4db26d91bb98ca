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

struct Input {
  bench::SectionMix mix = bench::SectionMix::Mixed;
  bench::LineLengths lengths = bench::LineLengths::Short;
  bool line_feeds_only = false;  // the same text saved with LF for CR LF
};

std::string WithLineFeedsOnly(std::string text) {
  std::erase(text, '\r');  // the generator writes no CR but in CR LF
  return text;
}

const std::string& RuleText(Input input) {
  using bench::LineLengths;
  using bench::SectionMix;
  static const std::string texts[2][2] = {
      {bench::GenerateRules(kFileSize, SectionMix::Mixed, LineLengths::Short),
       bench::GenerateRules(kFileSize, SectionMix::Mixed, LineLengths::Realistic)},
      {bench::GenerateRules(kFileSize, SectionMix::AlliedOnly, LineLengths::Short),
       bench::GenerateRules(kFileSize, SectionMix::AlliedOnly, LineLengths::Realistic)}};
  static const std::string line_feed_texts[2] = {WithLineFeedsOnly(texts[0][0]),
                                                 WithLineFeedsOnly(texts[1][0])};
  if (input.line_feeds_only && input.lengths == LineLengths::Short)
    return line_feed_texts[input.mix == SectionMix::AlliedOnly];
  return texts[input.mix == SectionMix::AlliedOnly][input.lengths == LineLengths::Realistic];
}

enum class RuleKind {
  HiddenStructures,   // F3: a few lines in two sections change
  AllManipulations,   // F1 with every answer yes, every section the side's own
  EveryLineReplaced,  // each line replaced by its key
};

// The pass over every line with `rule`, instantiated as the program instantiates it.
template <rules::LineRuleFor Rule>
rules::TextPass PassWith(Rule rule) {
  return [rule](rules::LineReader& reader, rules::LineWriter& writer) {
    rules::RewriteLines(reader, writer, rule);
  };
}

// A rule's pass together with the state the rule refers to.
struct Setup {
  rules::SectionList sections = rules::LoadSectionList(rules::Side::Allied);
  bool in_own_section = false;
  Input input;
  rules::TextPass pass;

  // The rule refers to the members above, so a Setup stays where it was made.
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;
  Setup(RuleKind kind, bench::LineLengths lengths, bool line_feeds_only = false) {
    input.lengths = lengths;
    input.line_feeds_only = line_feeds_only;
    switch (kind) {
      case RuleKind::HiddenStructures:
        pass = PassWith(modes::HiddenStructuresRule(rules::Side::Allied, in_own_section));
        break;
      case RuleKind::AllManipulations: {
        modes::ManipulationOptions all;
        for (const modes::Question& question : modes::kQuestions) all.*question.flag = true;
        pass = PassWith(
            modes::SeveralManipulationsRule(all, rules::Side::Allied, sections, in_own_section));
        input.mix = bench::SectionMix::AlliedOnly;
        break;
      }
      case RuleKind::EveryLineReplaced:
        pass = PassWith(
            [](const rules::RuleLine& current, rules::LineWriter&) { return current.key; });
        break;
    }
  }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pass in memory, output discarded. Each iteration also copies the same bytes with
// memcpy, outside the timed part, so that `vs_memcpy` (the pass's time over the copy's)
// compares figures taken on the same processor in the same moment.
void RewriteInMemory(benchmark::State& state, RuleKind kind, bench::LineLengths lengths,
                     bool line_feeds_only) {
  Setup setup(kind, lengths, line_feeds_only);
  const std::string& text = RuleText(setup.input);
  const std::unique_ptr<char[]> copy(new char[text.size()]);
  std::memset(copy.get(), 1, text.size());  // its pages mapped before the first copy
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
    std::size_t at = 0;
    rules::LineReader reader([&](char* buffer, std::size_t size) {
      const std::size_t count = std::min(size, text.size() - at);
      std::memcpy(buffer, text.data() + at, count);
      at += count;
      return count;
    });
    written = 0;
    rules::LineWriter writer([&](const char* data, std::size_t size) {
      benchmark::DoNotOptimize(data);
      written += size;
    });
    setup.in_own_section = false;
    setup.pass(reader, writer);
    writer.Flush();
    pass_seconds += SecondsSince(pass_start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["output_MiB"] = static_cast<double>(written) / (1 << 20);
  state.counters["vs_memcpy"] = pass_seconds / memcpy_seconds;
  state.counters["GiB_per_s"] = static_cast<double>(state.iterations()) *
                                static_cast<double>(text.size()) / pass_seconds / (1 << 30);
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
void RewriteThroughFiles(benchmark::State& state, RuleKind kind) {
  Setup setup(kind, bench::LineLengths::Short);
  const std::string& text = RuleText(setup.input);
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

struct InMemoryCase {
  const char* name;
  RuleKind kind;
  bench::LineLengths lengths;
  bool line_feeds_only = false;
};

constexpr InMemoryCase kInMemoryCases[] = {
    {"hidden_structures", RuleKind::HiddenStructures, bench::LineLengths::Short},
    {"all_manipulations", RuleKind::AllManipulations, bench::LineLengths::Short},
    {"every_line_replaced", RuleKind::EveryLineReplaced, bench::LineLengths::Short},
    {"hidden_structures_long_lines", RuleKind::HiddenStructures, bench::LineLengths::Realistic},
    {"all_manipulations_long_lines", RuleKind::AllManipulations, bench::LineLengths::Realistic},
    {"every_line_replaced_long_lines", RuleKind::EveryLineReplaced, bench::LineLengths::Realistic},
    {"hidden_structures_lf", RuleKind::HiddenStructures, bench::LineLengths::Short, true},
    {"all_manipulations_lf", RuleKind::AllManipulations, bench::LineLengths::Short, true},
};

}  // namespace

int main(int argc, char** argv) {
  for (const InMemoryCase& c : kInMemoryCases) {
    benchmark::RegisterBenchmark(("RewriteInMemory/" + std::string(c.name)).c_str(),
                                 RewriteInMemory, c.kind, c.lengths, c.line_feeds_only)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", Least)
        ->ComputeStatistics("max", Most);
  }
  benchmark::RegisterBenchmark("RewriteThroughFiles/hidden_structures", RewriteThroughFiles,
                               RuleKind::HiddenStructures)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
