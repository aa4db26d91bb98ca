#pragma once

#include <functional>
#include <string_view>

#include "rules/line_pass.h"
#include "rules/text_format.h"

namespace rules {

inline constexpr std::string_view kRuleFile = "RULES.INI";
inline constexpr std::string_view kBackupFile = "RULES.BAK";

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
