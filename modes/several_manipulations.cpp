#include "modes/several_manipulations.h"

#include <optional>
#include <span>
#include <vector>

#include "app/lock_wait.h"
#include "app/prompts.h"
#include "platform/console.h"
#include "rules/houses.h"
#include "rules/ini_lines.h"

namespace modes {
namespace {

// Lines replaced by their key, in either letter case: wherever they stand, or in the side's
// own sections.
struct KeyChange {
  std::string_view key;
  bool ManipulationOptions::*flag;
  std::string_view replacement;
};

constexpr KeyChange kChangesEverywhere[] = {
    {"REPAIRDELAY", &ManipulationOptions::no_computer_repair, "RepairDelay=999"},
    {"BUILDDELAY", &ManipulationOptions::no_computer_rebuild, "BuildDelay=999"},
};

constexpr KeyChange kOwnSectionChanges[] = {
    {"PREREQUISITE", &ManipulationOptions::no_prerequisites, ""},
    {"POWER", &ManipulationOptions::zero_power, "Power=0"},
    {"TECHLEVEL", &ManipulationOptions::level_one, "TechLevel=1"},
    {"STRENGTH", &ManipulationOptions::invulnerable, "Strength=999999"},
    {"COST", &ManipulationOptions::zero_cost, "Cost=0"},
    {"ARMOR", &ManipulationOptions::heavy_armor, "Armor=heavy"},
    // Keys that the trailer adds: a section's own line for one of them gets the trailer's
    // value, as the game takes either of two lines with the same key.
    {"EXPLODES", &ManipulationOptions::explodes, "Explodes=yes"},
    {"INVISIBLE", &ManipulationOptions::invisible, "Invisible=yes"},
    {"SELFHEALING", &ManipulationOptions::self_healing, "SelfHealing=yes"},
};

// Lines that close each of the side's own sections.
struct Trailer {
  bool ManipulationOptions::*flag;
  std::string_view line;
};

constexpr Trailer kTrailers[] = {
    {&ManipulationOptions::explodes, "Explodes=yes"},
    {&ManipulationOptions::invisible, "Invisible=yes"},
    {&ManipulationOptions::self_healing, "SelfHealing=yes"},
};

constexpr std::string_view kBothOwnersLine = "Owner=allies,soviet";

rules::Side OtherSide(rules::Side side) {
  return side == rules::Side::Allied ? rules::Side::Soviet : rules::Side::Allied;
}

// The side's listed sections that are its own in this text: a listed section is not when
// an Owner= line in it names a house of the other side. The game reads one of two lines with
// the same key, and one of two sections with the same name, so any such line in any section
// of that name counts. So does a key in any letter case: the game reads only `Owner`, but
// F1 makes any spelling of the enemy's owner line into that.
class OwnSections {
 public:
  OwnSections(rules::Side side, const rules::SectionList& sections)
      : other_side_(rules::HousesOf(OtherSide(side))),
        sections_(sections),
        shared_(sections.names.size()) {}

  // For the first read, line by line.
  void Note(std::string_view line) {
    if (const std::optional<std::string_view> name = rules::SectionName(line)) {
      noting_ = sections_.Find(*name);
    } else if (noting_ && rules::SameInEitherCase(rules::EntryKey(line), "Owner") &&
               (rules::NamedHouses(rules::EntryValue(line)) & other_side_) != 0) {
      shared_[*noting_] = true;
    }
  }

  bool Contains(std::string_view name) const {
    const std::optional<std::size_t> index = sections_.Find(name);
    return index && !shared_[*index];
  }

 private:
  rules::Houses other_side_;
  const rules::SectionList& sections_;
  std::vector<bool> shared_;           // by position in the list
  std::optional<std::size_t> noting_;  // the listed section the first read is in
};

// The change among `changes` that the answers chose for an entry with `key`, or none.
const KeyChange* ChosenChange(std::string_view key, std::span<const KeyChange> changes,
                              const ManipulationOptions& options) {
  for (const KeyChange& change : changes)
    if (key == change.key && options.*change.flag) return &change;
  return nullptr;
}

}  // namespace

void RewriteSeveralManipulations(const rules::ReadBytesAt& source, rules::LineWriter& writer,
                                 const ManipulationOptions& options, rules::Side side,
                                 const rules::SectionList& sections, bool& in_own_section) {
  OwnSections own_sections(side, sections);
  rules::ReadLines(source, [&](std::string_view line) { own_sections.Note(line); });

  const rules::Houses enemy = rules::HousesOf(OtherSide(side));
  rules::RewriteLines(
      source, writer,
      [&](const rules::RuleLine& current, rules::LineWriter& output) -> std::string_view {
        if (const std::optional<std::string_view> name = rules::SectionName(current.line)) {
          if (in_own_section) {
            for (const Trailer& trailer : kTrailers)
              if (options.*trailer.flag) output.WriteLine(trailer.line);
            output.WriteLine("");
          }
          in_own_section = own_sections.Contains(*name);
          return current.line;
        }
        const std::string_view key = rules::EntryKey(current.key);
        const KeyChange* change = ChosenChange(key, kChangesEverywhere, options);
        if (change == nullptr && in_own_section)
          change = ChosenChange(key, kOwnSectionChanges, options);
        if (change != nullptr) return change->replacement;
        // The enemy's owner lines: those that the game reads as the enemy's side and no more.
        if (options.build_enemy_units && key == "OWNER" &&
            rules::NamedHouses(rules::EntryValue(current.key)) == enemy)
          return kBothOwnersLine;
        return current.line;
      });
}

void RunSeveralManipulations(app::RunState& state) {
  using platform::PrintLine;
  PrintLine();
  ManipulationOptions options;
  for (const Question& question : kQuestions) {
    platform::Print(question.text);
    options.*question.flag = app::AskYesNo() == question.set_by_yes;
  }

  rules::ReplaceRuleFile(
      [&](const rules::ReadBytesAt& source, rules::LineWriter& writer) {
        RewriteSeveralManipulations(source, writer, options, state.side, state.section_list,
                                    state.in_own_section);
      },
      app::SayWaitingForLock);
  PrintLine();
  PrintLine("Manipulations done successfully!");
  PrintLine();
  PrintLine("You'll have to start a new level or restart your current level to be able");
  PrintLine("to use these little advantages you'll have now!");
  PrintLine("To undo all manipulations or if you want to play the other party you'll have");
  PrintLine("to reinstall the original RULES.INI.");
}

}  // namespace modes
