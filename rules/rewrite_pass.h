#pragma once

#include <functional>
#include <string_view>

#include "rules/rule_file_transaction.h"
#include "rules/text_format.h"

namespace rules {

// One line as a rule sees it: `line` as read without its trailing blanks, which is written
// unless the rule replaces it, and `key` (MakeKey), for matching in either letter case. Both
// last until the next line is read.
struct RuleLine {
  std::string_view line;
  std::string_view key;
};

// Called once per line in file order; returns the text to write in its place (current.line
// to keep it), so no line can be dropped. It may write whole lines of its own ahead of it
// with output.WriteLine. What it returns must last until it is written, right after.
using LineRule = std::function<std::string_view(const RuleLine& current, LineWriter& output)>;
// Sees each line, as read without its trailing blanks, of a read that writes nothing.
using LineNote = std::function<void(std::string_view line)>;

// Every line of `source`, read from its start, to `note`.
void ReadLines(const ReadBytesAt& source, const LineNote& note);

// Every line of `source`, read from its start, through `rule` into `writer` (not flushed).
void RewriteLines(const ReadBytesAt& source, LineWriter& writer, const LineRule& rule);

// Rewrites the rule file through `rule`, as ReplaceRuleFile does.
void RewriteRuleFile(const LineRule& rule, void (*on_lock_wait)() = nullptr);

}  // namespace rules
