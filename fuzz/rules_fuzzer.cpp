// Arbitrary bytes through the reader, a mode's rule and the writer, checked against the
// reference (reference.h), worked out from the file format and the modes' rules alone.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/reference.h"
#include "modes/hidden_structures.h"
#include "modes/million_credits.h"
#include "modes/several_manipulations.h"
#include "platform/failure.h"
#include "rules/rewrite_pass.h"
#include "rules/section_lists.h"
#include "rules/text_format.h"

namespace {

using reference::Finding;
using reference::FuzzCase;
using reference::KeyOf;
using reference::Mode;
using reference::Shown;
using reference::WithoutTrailingBlanks;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return -1;  // not a case: keep it out of the corpus
  const FuzzCase c = reference::Decode(data, size);
  const reference::ReadResult read = reference::ReferenceRead(c.file);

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
  reference::Compare(reference::ReferenceOutput(c, read.lines), output);
  if (!InlinedWritesTheSame(c, own_sections, failed, output))
    Finding("the rule inlined, as the program runs it, writes other bytes");
  return 0;
}
