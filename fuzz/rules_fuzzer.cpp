// Arbitrary bytes through the reader, a mode and the writer, checked against the reference
// (reference.h), worked out from the file format, the game's reading and the modes' rules
// alone.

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
using reference::ReadResult;
using reference::Shown;
using reference::WithoutTrailingBlanks;

// The case's file, handed out at most the case's largest read at a time.
rules::ReadBytesAt SourceOf(const FuzzCase& c) {
  return [&c](char* buffer, std::size_t wanted, std::uint64_t offset) {
    if (offset >= c.file.size()) return std::size_t{0};
    const std::size_t n = std::min({wanted, c.largest_read, c.file.size() - offset});
    std::copy_n(c.file.data() + offset, n, buffer);
    return n;
  };
}

// Runs `pass` over the case's file into `output` through the case's writer buffer; a
// finding unless it fails as the reference says, with the cause and line the player is told.
void Run(const FuzzCase& c, const ReadResult& read, const rules::TextPass& pass,
         std::string& output) {
  rules::LineWriter writer([&](const char* bytes, std::size_t n) { output.append(bytes, n); },
                           c.write_buffer);
  try {
    pass(SourceOf(c), writer);
  } catch (const platform::Failure& failure) {
    if (!read.fails) Finding(std::string("the input failed but should not: ") + failure.what());
    const platform::Cause cause =
        read.too_long == 0 ? platform::Cause::kEmptyRuleFile : platform::Cause::kLineTooLong;
    if (failure.cause() != cause || failure.line_number() != read.too_long)
      Finding("the failure names cause " + std::to_string(static_cast<int>(failure.cause())) +
              " and line " + std::to_string(failure.line_number()) + ", not line " +
              std::to_string(read.too_long));
    return;
  }
  if (read.fails) Finding("the input should fail (empty, Ctrl-Z first or a line too long)");
  writer.Flush();
}

// The lines that a rule gets must be exactly those the format yields, trimmed, with their keys.
void CheckLinesHanded(const FuzzCase& c, const ReadResult& read) {
  std::size_t handed = 0;
  std::string output;
  Run(c, read,
      [&](const rules::ReadBytesAt& source, rules::LineWriter& writer) {
        rules::RewriteLines(source, writer,
                            [&](const rules::RuleLine& current, rules::LineWriter&) {
                              if (handed >= read.lines.size())
                                Finding("the reader yields more than " +
                                        std::to_string(read.lines.size()) + " lines");
                              const std::string_view line =
                                  WithoutTrailingBlanks(read.lines[handed]);
                              ++handed;
                              if (current.line != line)
                                Finding("input line " + std::to_string(handed) + " reads as \"" +
                                        Shown(current.line) + "\", not \"" + Shown(line) + "\"");
                              if (current.key != KeyOf(line))
                                Finding("input line " + std::to_string(handed) +
                                        " has the key \"" + Shown(current.key) + "\"");
                              return current.line;
                            });
      },
      output);
  if (handed != read.lines.size())
    Finding("the rule saw " + std::to_string(handed) + " lines, not " +
            std::to_string(read.lines.size()));
}

// The mode's pass as a run makes it.
rules::TextPass ModePass(const FuzzCase& c, const rules::SectionList& own_sections,
                         bool& in_own_section) {
  rules::LineRule rule;
  switch (c.mode) {
    case Mode::kSeveralManipulations:
      return [&](const rules::ReadBytesAt& source, rules::LineWriter& writer) {
        modes::RewriteSeveralManipulations(source, writer, c.options, c.side, own_sections,
                                           in_own_section);
      };
    case Mode::kMillionCredits:
      rule = modes::MillionCreditsRule(c.side, c.cost_choice, in_own_section);
      break;
    case Mode::kHiddenStructures: rule = modes::HiddenStructuresRule(c.side, in_own_section); break;
  }
  return [rule](const rules::ReadBytesAt& source, rules::LineWriter& writer) {
    rules::RewriteLines(source, writer, rule);
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return -1;  // not a case: keep it out of the corpus
  const FuzzCase c = reference::Decode(data, size);
  const ReadResult read = reference::ReferenceRead(c.file);
  CheckLinesHanded(c, read);

  const rules::SectionList own_sections = rules::LoadSectionList(c.side);
  bool in_own_section = false;
  std::string output;
  Run(c, read, ModePass(c, own_sections, in_own_section), output);
  // What a failed pass wrote is never kept.
  if (!read.fails) reference::Compare(reference::ReferenceOutput(c, read.lines), output);
  return 0;
}
