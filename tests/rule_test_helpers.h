#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "modes/several_manipulations.h"
#include "platform/failure.h"
#include "rules/rewrite_pass.h"
#include "rules/text_format.h"
#include "tests/test_files.h"

namespace rule_tests {

// A source of `bytes` that hands out at most `chunk` bytes per call (0: as many as asked).
rules::ReadBytes ReadFrom(std::string bytes, std::size_t chunk = 0);

// What one pass over raw bytes did: each line as the rule got it, with its key, and every
// byte written.
struct PassRecord {
  std::vector<std::string> lines;
  std::vector<std::string> keys;
  std::string written;
};

// Runs `bytes` through the real reader, pass and writer with a rule that changes nothing.
PassRecord PassBytes(std::string bytes, std::size_t reader_buffer = rules::kBufferSize,
                     std::size_t chunk = 0, std::size_t writer_buffer = rules::kBufferSize);

// The key of `line`, made as the pass makes it; copies the line with the slack it needs.
std::string MakeKey(std::string_view line);

using test_files::DosText;

// The lines of DOS text; records a test failure when it does not end in CR LF.
std::vector<std::string> SplitDosText(std::string_view text);

// Runs `bytes` through `rule` with the real reader, pass and writer; returns what is written.
std::string RewriteBytes(std::string bytes, const rules::LineRule& rule);

// Runs `bytes` through `rule` as the program runs its rules, not type-erased, so that the
// pass inlines it, with buffers of the given sizes; returns what is written, or "(failed)".
template <rules::LineRuleFor Rule>
std::string RewriteBytesInline(std::string bytes, const Rule& rule,
                               std::size_t reader_buffer = rules::kBufferSize,
                               std::size_t writer_buffer = rules::kBufferSize) {
  std::string written;
  rules::LineReader reader(ReadFrom(std::move(bytes)), reader_buffer);
  rules::LineWriter writer([&](const char* data, std::size_t size) { written.append(data, size); },
                           writer_buffer);
  try {
    rules::RewriteLines(reader, writer, rule);
  } catch (const platform::Failure&) {
    return "(failed)";
  }
  writer.Flush();
  return written;
}

// Runs `lines` through `rule` with the real pass, in memory, and returns the lines written.
std::vector<std::string> RunRule(const rules::LineRule& rule,
                                 const std::vector<std::string>& lines);

// The options that Y/N answers to the questions of mode F1 give, one for each question in
// the order they are asked; the first two record a no. Records a test failure when the
// number of answers is not the number of questions.
modes::ManipulationOptions OptionsFromAnswers(std::string_view answers);
// The answers that give `options`, one key for each question. Inline, so that the suites
// that only run the program can type them.
inline std::string AnswerKeys(const modes::ManipulationOptions& options) {
  std::string keys;
  for (const modes::Question& question : modes::kQuestions)
    keys += options.*question.flag == question.set_by_yes ? 'Y' : 'N';
  return keys;
}
// Mixed answers to F1's questions, for whole runs; the first two questions record a no.
inline const modes::ManipulationOptions kMixedAnswers = {.no_computer_repair = true,
                                                         .zero_cost = true,
                                                         .invulnerable = true,
                                                         .zero_power = true,
                                                         .no_prerequisites = true,
                                                         .explodes = true,
                                                         .self_healing = true,
                                                         .build_enemy_units = true};
// `key` as the answer to every question.
inline std::string EveryAnswer(char key) { return std::string(std::size(modes::kQuestions), key); }
// Every change F1 can make, but the one `except` names.
modes::ManipulationOptions EveryChange(bool modes::ManipulationOptions::*except = nullptr);

}  // namespace rule_tests
