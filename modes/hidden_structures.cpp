#include "modes/hidden_structures.h"

#include "platform/console.h"

namespace modes {

rules::LineRule HiddenStructuresRule(rules::Side side, bool& in_own_section) {
  const std::string_view owner_line = side == rules::Side::Allied ? "Owner=allies" : "Owner=soviet";
  return [owner_line, &in_own_section](const rules::RuleLine& current,
                                       rules::LineWriter&) -> std::string_view {
    if (current.line.starts_with('[')) in_own_section = false;
    if (current.key == "[BIO]" || current.key == "[HOSP]") in_own_section = true;
    if (!in_own_section) return current.line;
    if (current.key.starts_with("COST=")) return "Cost=0";
    if (current.key.starts_with("TECHLEVEL=")) return "TechLevel=1";
    if (current.key.starts_with("OWNER=")) return owner_line;
    return current.line;
  };
}

void RunHiddenStructures(app::RunState& state) {
  rules::RewriteRuleFile(HiddenStructuresRule(state.side, state.in_own_section));
  platform::PrintLine();
  platform::PrintLine("Manipulations done successfully!");
  platform::PrintLine("Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)");
}

}  // namespace modes
