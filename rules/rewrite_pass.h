#pragma once

#include <functional>
#include <string_view>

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
using LineRule = std::function<std::string_view(const RuleLine& current, LineWriter& output)>;

// Every line of `reader` through `rule` into `writer` (not flushed).
void RewriteLines(LineReader& reader, LineWriter& writer, const LineRule& rule);

// Rewrites the rule file through `rule`, keeping the former one as the backup. On any
// failure the rule file and the backup are left exactly as they were.
void RewriteRuleFile(const LineRule& rule);

}  // namespace rules
