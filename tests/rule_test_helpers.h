#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "modes/several_manipulations.h"
#include "rules/rewrite_pass.h"
#include "rules/section_lists.h"
#include "rules/text_format.h"
#include "tests/test_files.h"

namespace rule_tests {

// A source of `bytes` that hands out at most `chunk` bytes per read (0: as many as asked).
rules::ReadBytesAt SourceOf(std::string bytes, std::size_t chunk = 0);

// What one pass over raw bytes did: each line as the rule got it, with its key, and every
// byte written.
struct PassRecord {
  std::vector<std::string> lines;
  std::vector<std::string> keys;
  std::string written;
};

// Runs `bytes` through the real reader, pass and writer with a rule that changes nothing.
PassRecord PassBytes(std::string bytes, std::size_t chunk = 0,
                     std::size_t writer_buffer = rules::kBufferSize);

using test_files::DosText;

// The lines of DOS text; records a test failure when it does not end in CR LF.
std::vector<std::string> SplitDosText(std::string_view text);

// Runs `bytes` through `rule` with the real reader, pass and writer; returns what is written.
std::string RewriteBytes(std::string bytes, const rules::LineRule& rule, std::size_t chunk = 0);

// Runs `lines` through `rule` with the real pass, in memory, and returns the lines written.
std::vector<std::string> RunRule(const rules::LineRule& rule,
                                 const std::vector<std::string>& lines);

// What mode F1 writes for `bytes`, both of its reads as a run makes them.
std::string SeveralManipulationsOf(std::string bytes, const modes::ManipulationOptions& options,
                                   rules::Side side, std::size_t chunk = 0);
std::vector<std::string> SeveralManipulationsOf(const std::vector<std::string>& lines,
                                                const modes::ManipulationOptions& options,
                                                rules::Side side);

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

// A rule file as the game reads it, written from the facts about the game's own reader and
// nothing of this program: its sections in file order (one with no entry dropped), each with
// its entries, keys as they are written.
struct GameEntry {
  std::string key;
  std::string value;
  bool operator==(const GameEntry&) const = default;
};
struct GameSection {
  std::string name;
  std::vector<GameEntry> entries;
  bool operator==(const GameSection&) const = default;
};
std::vector<GameSection> GameReads(std::string_view text);

// FNV-1a, 64 bits, of `bytes`, going on from `digest`.
inline constexpr std::uint64_t kNoBytesDigest = 0xcbf29ce484222325;
std::uint64_t Digest(std::string_view bytes, std::uint64_t digest = kNoBytesDigest);

void PrintTo(const GameEntry& entry, std::ostream* os);
void PrintTo(const GameSection& section, std::ostream* os);

}  // namespace rule_tests
