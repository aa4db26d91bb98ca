#pragma once

#include "app/run_state.h"
#include "rules/rewrite_pass.h"

namespace modes {

// [BIO] and [HOSP] made free, available at level 1 and owned by the player's side.
rules::LineRule HiddenStructuresRule(rules::Side side, bool& in_own_section);

void RunHiddenStructures(app::RunState& state);

}  // namespace modes
