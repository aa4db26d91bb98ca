#pragma once

#include <functional>
#include <string_view>

#include "rules/text_format.h"

namespace rules {

inline constexpr std::string_view kRuleFile = "RULES.INI";
inline constexpr std::string_view kBackupFile = "RULES.BAK";

// One line as a rule sees it. The rule may point `line` at another text; `key` is for
// matching only and always comes from the line as read.
struct RuleLine {
  std::string_view line;
  std::string_view key;
};

// Called once per line in file order. It may write whole lines to `output` ahead of the
// current one; the current line is always written after it.
using LineRule = std::function<void(RuleLine& current, LineWriter& output)>;

// Every line of `reader` through `rule` into `writer` (not flushed).
void RewriteLines(LineReader& reader, LineWriter& writer, const LineRule& rule);

// Rewrites the rule file through `rule`, keeping the former one as the backup. On any
// failure the rule file and the backup are left exactly as they were.
void RewriteRuleFile(const LineRule& rule);

}  // namespace rules
