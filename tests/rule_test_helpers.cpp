/*
 * Runs rule passes over text held in memory, and reads rule text back by a separate parser so that
 * results can be checked against it. SourceOf feeds the input to the real pass, and a LineWriter
 * appends what comes out to a local string, complete only after Flush. The versions that take
 * lines join them to DOS text first and split the result again. GameReads calls none of the rules
 * or modes code, so a mistake there cannot hide itself in the check.
 */
#include "tests/rule_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace rule_tests {

rules::ReadBytesAt SourceOf(std::string bytes, std::size_t chunk) {
  // The returned callable shares ownership of the text, so it stays valid after this function
  // returns and its copies read the same bytes.
  auto text = std::make_shared<const std::string>(std::move(bytes));
  return [text, chunk](char* buffer, std::size_t size, std::uint64_t offset) {
    // Zero bytes mean the end. This test must come before the subtraction below, which would wrap
    // round for an offset beyond the text.
    if (offset >= text->size()) return std::size_t{0};
    std::size_t count = std::min<std::size_t>(size, text->size() - offset);
    // Short reads put line ends and keys across read boundaries: 10 bytes with a chunk of 4 and a
    // larger buffer arrive as 4, 4 and 2.
    if (chunk != 0) count = std::min(count, chunk);
    text->copy(buffer, count, offset);
    return count;
  };
}

PassRecord PassBytes(std::string bytes, std::size_t chunk, std::size_t writer_buffer) {
  PassRecord record;
  rules::LineWriter writer(
      [&](const char* data, std::size_t size) { record.written.append(data, size); },
      writer_buffer);
  rules::RewriteLines(SourceOf(std::move(bytes), chunk), writer,
                      [&](const rules::RuleLine& current, rules::LineWriter&) {
                        record.lines.emplace_back(current.line);
                        record.keys.emplace_back(current.key);
                        return current.line;
                      });
  writer.Flush();
  return record;
}

std::vector<std::string> SplitDosText(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    // The unfinished rest is kept as a last line, so a comparison shows it too. Empty text gives
    // no lines, and a lone LF stays inside its line.
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "output does not end in CR LF: \"" << text << "\"";
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

std::string RewriteBytes(std::string bytes, const rules::LineRule& rule, std::size_t chunk) {
  std::string written;
  rules::LineWriter writer([&](const char* data, std::size_t size) { written.append(data, size); });
  rules::RewriteLines(SourceOf(std::move(bytes), chunk), writer, rule);
  writer.Flush();
  return written;
}

std::vector<std::string> RunRule(const rules::LineRule& rule,
                                 const std::vector<std::string>& lines) {
  return SplitDosText(RewriteBytes(DosText(lines), rule));
}

std::string SeveralManipulationsOf(std::string bytes, const modes::ManipulationOptions& options,
                                   rules::Side side, std::size_t chunk) {
  std::string written;
  rules::LineWriter writer([&](const char* data, std::size_t size) { written.append(data, size); });
  bool in_own_section = false;
  modes::RewriteSeveralManipulations(SourceOf(std::move(bytes), chunk), writer, options, side,
                                     rules::LoadSectionList(side), in_own_section);
  writer.Flush();
  return written;
}

std::vector<std::string> SeveralManipulationsOf(const std::vector<std::string>& lines,
                                                const modes::ManipulationOptions& options,
                                                rules::Side side) {
  return SplitDosText(SeveralManipulationsOf(DosText(lines), options, side));
}

modes::ManipulationOptions OptionsFromAnswers(std::string_view answers) {
  // The failure does not stop the function, so the loop below is bounded by the shorter of the two
  // counts.
  if (answers.size() != std::size(modes::kQuestions))
    ADD_FAILURE() << std::size(modes::kQuestions)
                  << " answers expected, one for each question: " << answers;
  modes::ManipulationOptions options;
  for (std::size_t at = 0; at < std::min(answers.size(), std::size(modes::kQuestions)); ++at) {
    const modes::Question& question = modes::kQuestions[at];
    // An answer other than Y or y counts as no. Where set_by_yes is false, a no therefore sets the
    // flag and a yes clears it.
    options.*question.flag = (answers[at] == 'Y' || answers[at] == 'y') == question.set_by_yes;
  }
  return options;
}

modes::ManipulationOptions EveryChange(bool modes::ManipulationOptions::*except) {
  modes::ManipulationOptions options;
  // With a null `except` no flag matches, so each question's flag is set.
  for (const modes::Question& question : modes::kQuestions)
    options.*question.flag = question.flag != except;
  return options;
}

namespace {

std::string_view TrimmedAsByIsspace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) + 1 - first);
}

}  // namespace

std::vector<GameSection> GameReads(std::string_view text) {
  constexpr std::size_t kKept = 127;
  std::vector<GameSection> sections;
  // A line ends at LF; one without an LF after it is not read.
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(end + 1)) {
    std::string kept;
    for (const char c : text.substr(0, end))
      if (c != '\r') kept += c;  // every CR is dropped
    // The CRs are already gone and do not count towards the limit. A NUL cuts the line there;
    // without one, find gives npos and the other two bounds decide.
    kept.resize(std::min({kept.find('\0'), kept.size(), kKept}));
    std::string_view line = TrimmedAsByIsspace(kept);
    const std::size_t close = line.find(']');
    // Tested before comments are cut, so a ';' inside the brackets belongs to the name, and text
    // after the first ']' is ignored. A '[' without a ']' goes on as a possible entry.
    if (line.starts_with('[') && close != std::string_view::npos) {
      sections.push_back({std::string(TrimmedAsByIsspace(line.substr(1, close - 1))), {}});
      continue;
    }
    if (sections.empty()) continue;  // before the first section
    line = TrimmedAsByIsspace(line.substr(0, line.find(';')));
    // The first '=' divides the entry: "A=B=C ;x" gives key "A" and value "B=C".
    const std::size_t equals = line.find('=');
    if (line.empty() || line.starts_with('=') || equals == std::string_view::npos) continue;
    const std::string_view key = TrimmedAsByIsspace(line.substr(0, equals));
    const std::string_view value = TrimmedAsByIsspace(line.substr(equals + 1));
    if (key.empty() || value.empty()) continue;
    sections.back().entries.push_back({std::string(key), std::string(value)});
  }
  // Done last, as a section's entries are known only once the next header or the end is reached.
  // Sections of the same name stay separate.
  std::erase_if(sections, [](const GameSection& section) { return section.entries.empty(); });
  return sections;
}

void PrintTo(const GameEntry& entry, std::ostream* os) {
  *os << testing::PrintToString(entry.key) << "=" << testing::PrintToString(entry.value);
}

void PrintTo(const GameSection& section, std::ostream* os) {
  *os << "[" << section.name << "]";
  for (const GameEntry& entry : section.entries) {
    *os << " ";
    PrintTo(entry, os);
  }
}

std::uint64_t Digest(std::string_view bytes, std::uint64_t digest) {
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and change
    // the upper bits too.
    digest ^= static_cast<unsigned char>(c);
    // Unsigned overflow wraps modulo 2^64, as the hash needs. Passing one result as the next
    // `digest` equals hashing the joined bytes.
    digest *= 0x100000001b3;
  }
  return digest;
}

}  // namespace rule_tests
