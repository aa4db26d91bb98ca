#pragma once

#include "rules/line_pass.h"
#include "rules/rule_file_transaction.h"

namespace rules {

// Rewrites the rule file through `rule`, as ReplaceRuleFile does.
template <LineRuleFor Rule>
void RewriteRuleFile(const Rule& rule, void (*on_lock_wait)() = nullptr) {
  ReplaceRuleFile(
      [&rule](LineReader& reader, LineWriter& writer) { RewriteLines(reader, writer, rule); },
      on_lock_wait);
}

}  // namespace rules
