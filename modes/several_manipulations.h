#pragma once

#include <string_view>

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

// Replacements inside the side's own sections, in the order they are tried.
struct OwnSectionChange {
  std::string_view key_start;
  bool ManipulationOptions::*flag;
  std::string_view replacement;
};

inline constexpr OwnSectionChange kOwnSectionChanges[] = {
    {"PREREQUISITE=", &ManipulationOptions::no_prerequisites, ""},
    {"POWER=", &ManipulationOptions::zero_power, "Power=0"},
    {"TECHLEVEL=", &ManipulationOptions::level_one, "TechLevel=1"},
    {"STRENGTH=", &ManipulationOptions::invulnerable, "Strength=999999"},
    {"COST=", &ManipulationOptions::zero_cost, "Cost=0"},
    {"ARMOR=", &ManipulationOptions::heavy_armor, "Armor=heavy"},
};

// Lines that close each of the side's own sections.
struct Trailer {
  bool ManipulationOptions::*flag;
  std::string_view line;
};

inline constexpr Trailer kTrailers[] = {
    {&ManipulationOptions::explodes, "Explodes=yes"},
    {&ManipulationOptions::invisible, "Invisible=yes"},
    {&ManipulationOptions::self_healing, "SelfHealing=yes"},
};

// The chosen changes to the side's own sections, the computer's delays and the enemy's
// owner lines. `sections` must outlive the rule. Here, so that the pass inlines it.
inline auto SeveralManipulationsRule(const ManipulationOptions& options, rules::Side side,
                                     const rules::SectionList& sections, bool& in_own_section) {
  const std::string_view enemy_owner_key =
      side == rules::Side::Allied ? "OWNER=SOVIET" : "OWNER=ALLIES";
  return [options, enemy_owner_key, &sections, &in_own_section](
             const rules::RuleLine& current, rules::LineWriter& output) -> std::string_view {
    const std::string_view key = current.key;
    std::string_view line = current.line;
    if (line.starts_with('[')) {
      if (in_own_section) {
        for (const Trailer& trailer : kTrailers)
          if (options.*trailer.flag) output.WriteLine(trailer.line);
        output.WriteLine("");
      }
      in_own_section = sections.Contains(line);
    }
    if (key.starts_with("REPAIRDELAY=") && options.no_computer_repair) line = "RepairDelay=999";
    if (key.starts_with("BUILDDELAY=") && options.no_computer_rebuild) line = "BuildDelay=999";
    if (in_own_section) {
      // Unrolled, so that each comparison is with a text of known length.
#pragma GCC unroll 8
      for (const OwnSectionChange& change : kOwnSectionChanges)
        if (key.starts_with(change.key_start) && options.*change.flag) line = change.replacement;
    }
    if (key == enemy_owner_key && options.build_enemy_units) line = "Owner=allies,soviet";
    return line;
  };
}

void RunSeveralManipulations(app::RunState& state);

}  // namespace modes
