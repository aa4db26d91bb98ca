#pragma once

#include <string_view>

#include "app/run_state.h"
#include "rules/rewrite_pass.h"

namespace modes {

// The cost of the side's training tent or barrack: 0 for choice '1', two million for '2'.
// Here, so that the pass inlines it.
inline auto MillionCreditsRule(rules::Side side, char cost_choice, bool& in_own_section) {
  const std::string_view target_section = side == rules::Side::Allied ? "[TENT]" : "[BARR]";
  const std::string_view cost_line = cost_choice == '1' ? "Cost=0" : "Cost=2000000";
  return [target_section, cost_line, &in_own_section](const rules::RuleLine& current,
                                                      rules::LineWriter&) -> std::string_view {
    if (current.line.starts_with('[')) in_own_section = false;
    if (current.key == target_section) in_own_section = true;
    if (in_own_section && current.key.starts_with("COST=")) return cost_line;
    return current.line;
  };
}

void RunMillionCredits(app::RunState& state);

}  // namespace modes
