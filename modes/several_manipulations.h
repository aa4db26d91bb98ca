#pragma once

#include <string_view>

#include "app/run_state.h"
#include "rules/rewrite_pass.h"
#include "rules/section_lists.h"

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

// The twelve questions in the order they are asked, with the flag each answer fills.
struct Question {
  std::string_view text;
  bool ManipulationOptions::*flag;
  bool set_by_yes;  // the first two questions record a no
};

inline constexpr Question kQuestions[] = {
    {"- Allow computer to repair its units", &ManipulationOptions::no_computer_repair, false},
    {"- Allow computer to rebuild destroyed structures", &ManipulationOptions::no_computer_rebuild,
     false},
    {"- Set costs for your units to zero", &ManipulationOptions::zero_cost, true},
    {"- Set armor of your units to heavy", &ManipulationOptions::heavy_armor, true},
    {"- Make your units invulnerable", &ManipulationOptions::invulnerable, true},
    {"- Make all units available at Level 1", &ManipulationOptions::level_one, true},
    {"- Set the power requirement of your buildings to zero", &ManipulationOptions::zero_power,
     true},
    {"- Delete prerequirements (e.g. a factory for a tank?)",
     &ManipulationOptions::no_prerequisites, true},
    {"- Shell all units explode when destroyed", &ManipulationOptions::explodes, true},
    {"- Make all units invisible for your opponent", &ManipulationOptions::invisible, true},
    {"- Enable self-healing for all units", &ManipulationOptions::self_healing, true},
    {"- Ability to build enemy's units", &ManipulationOptions::build_enemy_units, true},
};

// F1's rewrite of the text that `source` holds into `writer` (not flushed), as a run makes
// it: one read finds which of the side's listed sections are its own in this text, a second
// one writes the chosen changes to them, the computer's delays and the enemy's owner lines.
void RewriteSeveralManipulations(const rules::ReadBytesAt& source, rules::LineWriter& writer,
                                 const ManipulationOptions& options, rules::Side side,
                                 const rules::SectionList& sections, bool& in_own_section);

void RunSeveralManipulations(app::RunState& state);

}  // namespace modes
