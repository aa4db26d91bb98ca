#pragma once

#include "app/run_state.h"
#include "rules/rewrite_pass.h"

namespace modes {

// The cost of the side's training tent or barrack: 0 for choice '1', two million for '2'.
rules::LineRule MillionCreditsRule(rules::Side side, char cost_choice, bool& in_own_section);

void RunMillionCredits(app::RunState& state);

}  // namespace modes
