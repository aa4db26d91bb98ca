#pragma once

#include "app/run_state.h"
#include "rules/rewrite_pass.h"

namespace modes {

struct ManipulationOptions {
  bool no_computer_repair = false;
  bool no_computer_rebuild = false;
  bool zero_cost = false;
  bool heavy_armor = false;
  bool invulnerable = false;
  bool level_one = false;
  bool zero_power = false;
  bool no_prerequisites = false;
  bool explodes = false;
  bool invisible = false;
  bool self_healing = false;
  bool build_enemy_units = false;
};

// The chosen changes to the side's own sections, the computer's delays and the enemy's
// owner lines. `sections` must outlive the rule.
rules::LineRule SeveralManipulationsRule(const ManipulationOptions& options, rules::Side side,
                                         const rules::SectionList& sections, bool& in_own_section);

void RunSeveralManipulations(app::RunState& state);

}  // namespace modes
