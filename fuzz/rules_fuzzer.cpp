// Arbitrary bytes through the reader, a mode's rule and the writer, checked against a
// reference worked out here from the file format and the modes' rules alone.
//
// Input: four option bytes, then the rule file.
//   byte 0: bit 0 side (Soviet when set), bits 1-2 mode (F1, F2, F3, F1), bit 3 cost choice
//           '2' for F2, bit 4 runs: 0xFF followed by a byte stands for kRunLength copies of it
//           (the first kMostRuns times)
//   bytes 1-2: the twelve answers of F1, one bit each
//   byte 3: reader buffer size (bits 0-2), largest read (bits 3-5), writer buffer (bits 6-7)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "modes/hidden_structures.h"
#include "modes/million_credits.h"
#include "modes/several_manipulations.h"
#include "platform/failure.h"
#include "rules/rewrite_pass.h"
#include "rules/section_lists.h"
#include "rules/text_format.h"

namespace {

constexpr char kReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kCtrlZ = 26;
constexpr std::size_t kLongest = 32767;
// Eight runs and a few bytes reach the longest line and just past it; more runs would
// only slow the fuzzer down.
constexpr std::size_t kRunLength = 4095;
constexpr int kMostRuns = 9;
constexpr unsigned char kRunMarker = 0xFF;

enum class Mode { kSeveralManipulations, kMillionCredits, kHiddenStructures };

// Larger than any input here, as the program's own buffer is for most rule files; the program's
// size itself would only make every run allocate and poison more.
constexpr std::size_t kWholeInput = 1 << 16;
static_assert(kWholeInput <= rules::kBufferSize);
constexpr std::size_t kReadBuffers[] = {1, 2, 3, 5, 16, 64, 4096, kWholeInput};
constexpr std::size_t kLargestReads[] = {1, 2, 3, 7, 64, 4096, SIZE_MAX, SIZE_MAX};
constexpr std::size_t kWriteBuffers[] = {1, 16, 4096, kWholeInput};

struct FuzzCase {
  rules::Side side = rules::Side::Allied;
  Mode mode = Mode::kSeveralManipulations;
  char cost_choice = '1';
  modes::ManipulationOptions options;
  std::size_t read_buffer = kWholeInput;
  std::size_t largest_read = SIZE_MAX;
  std::size_t write_buffer = kWholeInput;
  std::string file;
};

FuzzCase Decode(const std::uint8_t* data, std::size_t size) {
  FuzzCase c;
  const unsigned flags = data[0];
  c.side = flags & 1 ? rules::Side::Soviet : rules::Side::Allied;
  constexpr Mode kModes[] = {Mode::kSeveralManipulations, Mode::kMillionCredits,
                             Mode::kHiddenStructures, Mode::kSeveralManipulations};
  c.mode = kModes[(flags >> 1) & 3];
  c.cost_choice = flags & 8 ? '2' : '1';
  const unsigned answers = data[1] | (data[2] << 8);
  for (std::size_t i = 0; i < std::size(modes::kQuestions); ++i)
    c.options.*modes::kQuestions[i].flag = (answers >> i) & 1;
  c.read_buffer = kReadBuffers[data[3] & 7];
  c.largest_read = kLargestReads[(data[3] >> 3) & 7];
  c.write_buffer = kWriteBuffers[(data[3] >> 6) & 3];
  int runs_left = flags & 16 ? kMostRuns : 0;
  for (std::size_t i = 4; i < size; ++i) {
    if (runs_left > 0 && data[i] == kRunMarker && i + 1 < size) {
      --runs_left;
      c.file.append(kRunLength, static_cast<char>(data[++i]));
    } else {
      c.file.push_back(static_cast<char>(data[i]));
    }
  }
  return c;
}

// The lines of a text file, read byte by byte as the format describes it.
struct ReadResult {
  std::vector<std::string> lines;  // complete lines before any failure
  bool fails = false;
};

ReadResult ReferenceRead(std::string_view file) {
  ReadResult result;
  const std::string_view data = file.substr(0, std::min(file.find(kCtrlZ), file.size()));
  if (data.empty()) {
    result.fails = true;  // nothing to read
    return result;
  }
  std::size_t pos = 0;
  do {
    std::string line;
    while (pos < data.size()) {
      const char c = data[pos++];
      if (c == 0) continue;
      if (c == kLineFeed) break;
      if (c == kReturn) {
        if (pos < data.size() && data[pos] == kLineFeed) ++pos;
        break;
      }
      line.push_back(c);
    }
    if (line.size() > kLongest) {
      result.fails = true;
      return result;
    }
    result.lines.push_back(std::move(line));
  } while (pos < data.size());
  return result;
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string KeyOf(std::string_view line) {
  std::string key(line.substr(std::min(line.find_first_not_of(' '), line.size())));
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

bool InList(const rules::SectionList& list, std::string_view header) {
  for (int position = 1; position <= list.count; ++position)
    if (list.positions[position - 1] == header) return true;
  return false;
}

enum class Origin { kCopied, kReplaced, kTrailer };

struct OutputLine {
  std::string text;
  Origin origin;
  std::size_t input_line;  // 1-based
};

// What the mode must make of the lines read.
std::vector<OutputLine> ReferenceOutput(const FuzzCase& c, const std::vector<std::string>& read) {
  const bool allied = c.side == rules::Side::Allied;
  const rules::SectionList own_sections = rules::LoadSectionList(c.side);
  const modes::ManipulationOptions& o = c.options;
  std::vector<OutputLine> out;
  bool own = false;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::string line(WithoutTrailingBlanks(read[i]));
    const std::string key = KeyOf(line);
    const bool header = line.starts_with('[');
    std::string_view replacement;
    bool replaced = false;
    auto replace_if = [&](bool when, std::string_view text) {
      if (!when) return;
      replacement = text;
      replaced = true;
    };
    switch (c.mode) {
      case Mode::kHiddenStructures:
        if (header) own = false;
        if (key == "[BIO]" || key == "[HOSP]") own = true;
        replace_if(own && key.starts_with("COST="), "Cost=0");
        replace_if(own && key.starts_with("TECHLEVEL="), "TechLevel=1");
        replace_if(own && key.starts_with("OWNER="), allied ? "Owner=allies" : "Owner=soviet");
        break;
      case Mode::kMillionCredits:
        if (header) own = false;
        if (key == (allied ? "[TENT]" : "[BARR]")) own = true;
        replace_if(own && key.starts_with("COST="),
                   c.cost_choice == '1' ? "Cost=0" : "Cost=2000000");
        break;
      case Mode::kSeveralManipulations:
        if (header) {
          if (own) {
            if (o.explodes) out.push_back({"Explodes=yes", Origin::kTrailer, i + 1});
            if (o.invisible) out.push_back({"Invisible=yes", Origin::kTrailer, i + 1});
            if (o.self_healing) out.push_back({"SelfHealing=yes", Origin::kTrailer, i + 1});
            out.push_back({"", Origin::kTrailer, i + 1});
          }
          own = InList(own_sections, line);
        }
        replace_if(key.starts_with("REPAIRDELAY=") && o.no_computer_repair, "RepairDelay=999");
        replace_if(key.starts_with("BUILDDELAY=") && o.no_computer_rebuild, "BuildDelay=999");
        replace_if(own && key.starts_with("PREREQUISITE=") && o.no_prerequisites, "");
        replace_if(own && key.starts_with("POWER=") && o.zero_power, "Power=0");
        replace_if(own && key.starts_with("TECHLEVEL=") && o.level_one, "TechLevel=1");
        replace_if(own && key.starts_with("STRENGTH=") && o.invulnerable, "Strength=999999");
        replace_if(own && key.starts_with("COST=") && o.zero_cost, "Cost=0");
        replace_if(own && key.starts_with("ARMOR=") && o.heavy_armor, "Armor=heavy");
        replace_if(own && key.starts_with("EXPLODES=") && o.explodes, "Explodes=yes");
        replace_if(own && key.starts_with("INVISIBLE=") && o.invisible, "Invisible=yes");
        replace_if(own && key.starts_with("SELFHEALING=") && o.self_healing, "SelfHealing=yes");
        replace_if(key == (allied ? "OWNER=SOVIET" : "OWNER=ALLIES") && o.build_enemy_units,
                   "Owner=allies,soviet");
        break;
    }
    out.push_back(replaced ? OutputLine{std::string(replacement), Origin::kReplaced, i + 1}
                           : OutputLine{line, Origin::kCopied, i + 1});
  }
  return out;
}

rules::LineRule ModeRule(const FuzzCase& c, const rules::SectionList& own_sections,
                         bool& in_own_section) {
  switch (c.mode) {
    case Mode::kHiddenStructures: return modes::HiddenStructuresRule(c.side, in_own_section);
    case Mode::kMillionCredits:
      return modes::MillionCreditsRule(c.side, c.cost_choice, in_own_section);
    case Mode::kSeveralManipulations: break;
  }
  return modes::SeveralManipulationsRule(c.options, c.side, own_sections, in_own_section);
}

// Runs `rule` over the case's file, read and written through the case's buffers, into
// `output` (flushed also after a failure); whether the pass failed.
template <typename Rule>
bool PassFails(const FuzzCase& c, const Rule& rule, std::string& output) {
  std::size_t offset = 0;
  rules::LineReader reader(
      [&](char* buffer, std::size_t wanted) {
        const std::size_t n = std::min({wanted, c.largest_read, c.file.size() - offset});
        std::copy_n(c.file.data() + offset, n, buffer);
        offset += n;
        return n;
      },
      c.read_buffer);
  rules::LineWriter writer([&](const char* bytes, std::size_t n) { output.append(bytes, n); },
                           c.write_buffer);
  bool failed = false;
  try {
    rules::RewriteLines(reader, writer, rule);
  } catch (const platform::Failure&) {
    failed = true;
  }
  writer.Flush();
  return failed;
}

// Whether the mode's rule as the program runs it, inlined by the pass rather than through
// LineRule, fails as `failed` says and writes `output`.
bool InlinedWritesTheSame(const FuzzCase& c, const rules::SectionList& own_sections, bool failed,
                          const std::string& output) {
  std::string inlined;
  bool in_own_section = false;
  bool inlined_failed = false;
  switch (c.mode) {
    case Mode::kHiddenStructures:
      inlined_failed = PassFails(c, modes::HiddenStructuresRule(c.side, in_own_section), inlined);
      break;
    case Mode::kMillionCredits:
      inlined_failed =
          PassFails(c, modes::MillionCreditsRule(c.side, c.cost_choice, in_own_section), inlined);
      break;
    case Mode::kSeveralManipulations:
      inlined_failed = PassFails(
          c, modes::SeveralManipulationsRule(c.options, c.side, own_sections, in_own_section),
          inlined);
      break;
  }
  return inlined_failed == failed && inlined == output;
}

std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text.substr(0, 60)) {
    if (c >= 32 && c < 127) {
      shown.push_back(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
      shown += code;
    }
  }
  if (text.size() > 60) shown += "... (" + std::to_string(text.size()) + " bytes)";
  return shown;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "rules_fuzzer: %s\n", what.c_str());
  std::abort();
}

const char* OriginName(Origin origin) {
  switch (origin) {
    case Origin::kCopied: return "an untouched line";
    case Origin::kReplaced: return "a replaced line";
    case Origin::kTrailer: return "a trailer line";
  }
  return "";
}

void Compare(const std::vector<OutputLine>& expected, std::string_view output) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const OutputLine& want = expected[i];
    const std::string with_end = want.text + "\r\n";
    if (output.substr(pos, with_end.size()) != with_end) {
      Finding("output line " + std::to_string(i + 1) + " (" + OriginName(want.origin) +
              " from input line " + std::to_string(want.input_line) + ") should be \"" +
              Shown(with_end) + "\" but the output there is \"" +
              Shown(output.substr(pos, with_end.size() + 8)) + "\"");
    }
    pos += with_end.size();
  }
  if (pos != output.size())
    Finding("output goes on after its " + std::to_string(expected.size()) + " lines: \"" +
            Shown(output.substr(pos)) + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return -1;  // not a case: keep it out of the corpus
  const FuzzCase c = Decode(data, size);
  const ReadResult read = ReferenceRead(c.file);

  const rules::SectionList own_sections = rules::LoadSectionList(c.side);
  bool in_own_section = false;
  const rules::LineRule rule = ModeRule(c, own_sections, in_own_section);
  std::size_t handed = 0;
  // The rule must see exactly the lines the format yields, trimmed, with their keys.
  const rules::LineRule checked = [&](const rules::RuleLine& current, rules::LineWriter& out) {
    if (handed >= read.lines.size())
      Finding("the reader yields more than " + std::to_string(read.lines.size()) + " lines");
    const std::string_view line = WithoutTrailingBlanks(read.lines[handed]);
    ++handed;
    if (current.line != line)
      Finding("input line " + std::to_string(handed) + " reads as \"" + Shown(current.line) +
              "\", not \"" + Shown(line) + "\"");
    if (current.key != KeyOf(line))
      Finding("input line " + std::to_string(handed) + " has the key \"" + Shown(current.key) +
              "\"");
    return rule(current, out);
  };

  std::string output;
  const bool failed = PassFails(c, checked, output);
  if (failed != read.fails)
    Finding(read.fails ? "the input should fail (empty, Ctrl-Z first or a line too long)"
                       : "the input failed but should not");
  if (handed != read.lines.size())
    Finding("the rule saw " + std::to_string(handed) + " lines, not " +
            std::to_string(read.lines.size()));
  Compare(ReferenceOutput(c, read.lines), output);
  if (!InlinedWritesTheSame(c, own_sections, failed, output))
    Finding("the rule inlined, as the program runs it, writes other bytes");
  return 0;
}
