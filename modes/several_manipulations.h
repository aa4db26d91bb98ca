#pragma once

#include <array>
#include <span>
#include <string_view>

#include "app/run_state.h"
#include "rules/key_replacements.h"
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

// Lines replaced wherever they are, and those replaced inside the side's own sections, by
// the start of their key.
struct KeyChange {
  std::string_view key_start;
  bool ManipulationOptions::*flag;
  std::string_view replacement;
};

inline constexpr KeyChange kChangesEverywhere[] = {
    {"REPAIRDELAY=", &ManipulationOptions::no_computer_repair, "RepairDelay=999"},
    {"BUILDDELAY=", &ManipulationOptions::no_computer_rebuild, "BuildDelay=999"},
};

inline constexpr KeyChange kOwnSectionChanges[] = {
    {"PREREQUISITE=", &ManipulationOptions::no_prerequisites, ""},
    {"POWER=", &ManipulationOptions::zero_power, "Power=0"},
    {"TECHLEVEL=", &ManipulationOptions::level_one, "TechLevel=1"},
    {"STRENGTH=", &ManipulationOptions::invulnerable, "Strength=999999"},
    {"COST=", &ManipulationOptions::zero_cost, "Cost=0"},
    {"ARMOR=", &ManipulationOptions::heavy_armor, "Armor=heavy"},
    // Keys that the trailer adds: a section's own line for one of them gets the trailer's
    // value, as the game takes either of two lines with the same key.
    {"EXPLODES=", &ManipulationOptions::explodes, "Explodes=yes"},
    {"INVISIBLE=", &ManipulationOptions::invisible, "Invisible=yes"},
    {"SELFHEALING=", &ManipulationOptions::self_healing, "SelfHealing=yes"},
};

// The enemy's owner lines, wherever they are, when the side may build the enemy's units.
constexpr std::string_view EnemyOwnerKey(rules::Side side) {
  return side == rules::Side::Allied ? "OWNER=SOVIET" : "OWNER=ALLIES";
}
inline constexpr std::string_view kBothOwnersLine = "Owner=allies,soviet";

// Every change F1 can make at once, for one side, kept within the limits of one table of key
// replacements: then no answers a player gives can meet one of them.
consteval bool ChangesFitOneTable(rules::Side side) {
  using rules::KeyReplacements;
  std::array<std::string_view, std::size(kChangesEverywhere) + 1 + std::size(kOwnSectionChanges)>
      keys{};
  std::size_t count = 0;
  bool fit = KeyReplacements::Fits(EnemyOwnerKey(side), kBothOwnersLine);
  keys[count++] = EnemyOwnerKey(side);
  for (const std::span<const KeyChange> changes :
       {std::span<const KeyChange>(kChangesEverywhere),
        std::span<const KeyChange>(kOwnSectionChanges)}) {
    for (const KeyChange& change : changes) {
      fit = fit && KeyReplacements::Fits(change.key_start, change.replacement);
      keys[count++] = change.key_start;
    }
  }
  return fit && KeyReplacements::SlotMultiplier(keys) != 0;
}
static_assert(ChangesFitOneTable(rules::Side::Allied) && ChangesFitOneTable(rules::Side::Soviet));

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
  using Match = rules::KeyReplacements::Match;
  // The two scopes of the changes: outside the side's own sections and inside them.
  constexpr int kElsewhere = 0, kOwnSections = 1;
  constexpr unsigned kAnywhere = 1u << kElsewhere | 1u << kOwnSections;
  rules::KeyReplacements changes;
  for (const KeyChange& change : kChangesEverywhere)
    if (options.*change.flag)
      changes.Add(change.key_start, Match::Start, change.replacement, kAnywhere);
  if (options.build_enemy_units)
    changes.Add(EnemyOwnerKey(side), Match::WholeKey, kBothOwnersLine, kAnywhere);
  for (const KeyChange& change : kOwnSectionChanges)
    if (options.*change.flag)
      changes.Add(change.key_start, Match::Start, change.replacement, 1u << kOwnSections);
  return [options, changes, &sections, &in_own_section](
             const rules::RuleLine& current, rules::LineWriter& output) -> rules::LineText {
    if (current.line.starts_with('[')) {
      if (in_own_section) {
        for (const Trailer& trailer : kTrailers)
          if (options.*trailer.flag) output.WriteLine(trailer.line);
        output.WriteLine("");
      }
      in_own_section = sections.Contains(current.line);
    }
    return changes.Choose(current, in_own_section ? kOwnSections : kElsewhere);
  };
}

void RunSeveralManipulations(app::RunState& state);

}  // namespace modes
