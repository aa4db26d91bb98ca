#include "modes/hidden_structures.h"

#include "platform/console.h"

namespace modes {

rules::LineRule HiddenStructuresRule(rules::Side side, bool& in_own_section) {
  const std::string_view owner_line = side == rules::Side::Allied ? "Owner=allies" : "Owner=soviet";
  return [owner_line, &in_own_section](rules::RuleLine& current, rules::LineWriter&) {
    if (current.line.starts_with('[')) in_own_section = false;
    if (current.key == "[BIO]" || current.key == "[HOSP]") in_own_section = true;
    if (!in_own_section) return;
    if (current.key.starts_with("COST=")) current.line = "Cost=0";
    if (current.key.starts_with("TECHLEVEL=")) current.line = "TechLevel=1";
    if (current.key.starts_with("OWNER=")) current.line = owner_line;
  };
}

void RunHiddenStructures(app::RunState& state) {
  rules::RewriteRuleFile(HiddenStructuresRule(state.side, state.in_own_section));
  platform::PrintLine();
  platform::PrintLine("Manipulations done successfully!");
  platform::PrintLine("Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)");
}

}  // namespace modes
