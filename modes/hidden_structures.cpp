/*
 * Rewrites the rule file one line at a time, with a flag that section headers set and the entry
 * lines after them read. Inside the two sections it looks for, cost, level and owner entries are
 * replaced whole; other lines pass through unchanged.
 */
#include "modes/hidden_structures.h"

#include <optional>
#include <string_view>

#include "app/lock_wait.h"
#include "platform/console.h"
#include "rules/ini_lines.h"

namespace modes {

rules::LineRule HiddenStructuresRule(rules::Side side, bool& in_own_section) {
  const std::string_view owner_line = side == rules::Side::Allied ? "Owner=allies" : "Owner=soviet";
  // The flag is held by reference, so the caller's variable must outlive the rule.
  return [owner_line, &in_own_section](const rules::RuleLine& current,
                                       rules::LineWriter&) -> std::string_view {
    if (const std::optional<std::string_view> name = rules::SectionName(current.key)) {
      // Every header sets the flag anew, so [BIO] turns replacing on and a following [TENT] turns
      // it off.
      in_own_section = *name == "BIO" || *name == "HOSP";
      return current.line;
    }
    if (!in_own_section) return current.line;
    const std::string_view key = rules::EntryKey(current.key);
    if (key == "COST") return "Cost=0";
    if (key == "TECHLEVEL") return "TechLevel=1";
    if (key == "OWNER") return owner_line;
    return current.line;
  };
}

void RunHiddenStructures(app::RunState& state) {
  rules::RewriteRuleFile(HiddenStructuresRule(state.side, state.in_own_section),
                         app::SayWaitingForLock);
  platform::PrintLine();
  platform::PrintLine("Manipulations done successfully!");
  platform::PrintLine("Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)");
}

}  // namespace modes
