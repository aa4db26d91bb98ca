#pragma once

#include "rules/line_pass.h"
#include "rules/rule_file_transaction.h"

namespace rules {

// Rewrites the rule file through `rule`, as ReplaceRuleFile does.
template <LineRuleFor Rule>
void RewriteRuleFile(const Rule& rule) {
  ReplaceRuleFile(
      [&rule](LineReader& reader, LineWriter& writer) { RewriteLines(reader, writer, rule); });
}

}  // namespace rules
