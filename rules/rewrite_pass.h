#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include "rules/text_format.h"

namespace rules {

inline constexpr std::string_view kRuleFile = "RULES.INI";
inline constexpr std::string_view kBackupFile = "RULES.BAK";

// One line as a rule sees it: `line` as read without trailing blanks, and `key`, for
// matching only.
struct RuleLine {
  std::string_view line;
  std::string_view key;
};

// Called once per line in file order; returns the text to write in its place (current.line
// to keep it), so no line can be dropped. It may write whole lines to `output` ahead of it.
// The text comes back in registers: a view stored whole and read back in halves stalls.
template <typename Rule>
concept LineRuleFor =
    std::is_invocable_r_v<std::string_view, const Rule&, const RuleLine&, LineWriter&>;

// Any rule, type-erased: for rules not called where speed counts, and for tests.
using LineRule = std::function<std::string_view(const RuleLine& current, LineWriter& output)>;

// Whether `part` is the start of `whole`, so that the slack after `whole` follows it too.
inline bool IsStartOf(std::string_view part, std::string_view whole) {
  return part.data() == whole.data() && part.size() <= whole.size();
}

// Every line of `reader` through `rule` into `writer` (not flushed). A template, so that a
// rule whose body is in sight is inlined: called through std::function, the call and the
// state it makes the compiler reload took a sixth of the pass.
template <LineRuleFor Rule>
void RewriteLines(LineReader& reader, LineWriter& writer, const Rule& rule) {
  // Room for the key of the longest line and the slack: a string resized for each line costs
  // more than the rest of the key's making.
  const std::unique_ptr<char[]> key_buffer(new char[kLongestLine + kSlack]);
  do {
    const std::string_view line = TrimTrailingBlanks(reader.ReadLine());
    const std::string_view key = MakeKey(line, key_buffer.get());
    const std::string_view written = rule(RuleLine{line, key}, writer);
    if (IsStartOf(written, line) || IsStartOf(written, key)) {
      writer.WriteLineAsRead(written);
    } else {
      writer.WriteLine(written);
    }
  } while (reader.MoreInput());
}

// Writes the new text through `pass` into a replacement beside the rule file and puts it in
// the rule file's place, keeping the former one as the backup. On any failure the rule file
// and the backup are left exactly as they were.
using TextPass = std::function<void(LineReader& reader, LineWriter& writer)>;
void ReplaceRuleFile(const TextPass& pass);

// Rewrites the rule file through `rule`, the same way.
template <LineRuleFor Rule>
void RewriteRuleFile(const Rule& rule) {
  ReplaceRuleFile(
      [&rule](LineReader& reader, LineWriter& writer) { RewriteLines(reader, writer, rule); });
}

}  // namespace rules
