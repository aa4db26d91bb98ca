#pragma once

#include <string_view>

#include "app/run_state.h"
#include "rules/rewrite_pass.h"

namespace modes {

// [BIO] and [HOSP] made free, available at level 1 and owned by the player's side. Here, so
// that the pass inlines it.
inline auto HiddenStructuresRule(rules::Side side, bool& in_own_section) {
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

void RunHiddenStructures(app::RunState& state);

}  // namespace modes
