// What the game reads of each mode's output, for rule files laid out in every way the game
// reads alike: headers and keys with blanks, tabs and comments around them, keys in lower
// case, and the owners of the listed sections. The expected reading is worked out here from
// the game's reading of the input (rule_tests::GameReads) and what each mode promises.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "modes/hidden_structures.h"
#include "modes/million_credits.h"
#include "modes/several_manipulations.h"
#include "tests/rule_test_helpers.h"

namespace {

using namespace std::string_literals;
using rule_tests::GameEntry;
using rule_tests::GameSection;
using rules::Side;

// A rule file as a list of sections, each with its entries in order.
struct Entry {
  std::string key;
  std::string value;
};
struct Section {
  std::string name;
  std::vector<Entry> entries;
};

// Each side's own listed sections, F2's targets, F3's targets and shared sections; [E1]
// stands right after [HOSP] and [POWR] last, so that every listed section is followed by one.
// clang-format off
const std::vector<Section> kRuleFile = {
    {"General", {{"RepairDelay", ".02"}, {"BuildDelay", ".1"}}},
    {"1TNK", {{"Prerequisite", "weap"}, {"Strength", "300"}, {"Armor", "light"},
              {"TechLevel", "4"}, {"Owner", "allies"}, {"Cost", "700"}, {"Explodes", "no"}}},
    {"3TNK", {{"Prerequisite", "weap"}, {"Strength", "400"}, {"Armor", "heavy"},
              {"TechLevel", "4"}, {"Owner", "soviet"}, {"Cost", "950"}, {"Invisible", "no"}}},
    {"TENT", {{"Power", "-20"}, {"Owner", "allies"}, {"Cost", "300"}}},
    {"BARR", {{"Power", "-20"}, {"Owner", "soviet"}, {"Cost", "300"}}},
    {"HOSP", {{"TechLevel", "-1"}, {"Owner", "allies,soviet"}, {"Cost", "1000"}}},
    {"E1", {{"Owner", "soviet"}, {"Cost", "100"}}},
    {"BIO", {{"TechLevel", "-1"}, {"Owner", "allies,soviet"}, {"Cost", "1500"}}},
    {"POWR", {{"Owner", "allies,soviet"}, {"Power", "100"}, {"Cost", "300"}}},
};
// clang-format on

bool Listed(const std::string& name) {
  // [HOSP], [E1], [BIO] and [POWR] are left out: a layout's owners do not touch them, and OwnIn
  // rejects them for both sides.
  return name == "1TNK" || name == "3TNK" || name == "TENT" || name == "BARR";
}

// How the lines are written: around each header, around each key, after each value, and
// the owners of the listed sections.
struct Layout {
  // Becomes the first half of a test name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::string before_header = "";
  std::string after_header = "";
  std::string before_key = "";
  std::string before_equals = "";
  std::string after_equals = "";
  std::string after_value = "";
  bool lower_case_keys = false;
  std::optional<std::string> listed_owners = std::nullopt;  // "" for no Owner= line at all
};

// googletest finds this overload by argument-dependent lookup and shows the name instead of the
// raw bytes of the struct.
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

// clang-format off
const Layout kLayouts[] = {
    {.name = "AsTheGameWritesIt"},
    {.name = "IndentedHeader", .before_header = "  "},
    {.name = "TabIndentedHeader", .before_header = "\t"},
    {.name = "HeaderWithComment", .after_header = " ; what it is"},
    {.name = "HeaderWithTrailingTab", .after_header = "\t"},
    {.name = "TabBeforeKey", .before_key = "\t"},
    {.name = "BlanksAndTabsAroundEquals", .before_equals = " \t", .after_equals = "\t "},
    {.name = "CommentAfterValue", .after_value = " ; was so"},
    {.name = "LowerCaseKey", .lower_case_keys = true},
    {.name = "OwnedByAllies", .listed_owners = "allies"},
    {.name = "OwnedBySoviet", .listed_owners = "soviet"},
    {.name = "OwnedByAnAlliedHouse", .listed_owners = "Greece"},
    {.name = "OwnedByASovietHouse", .listed_owners = "ukraine"},
    {.name = "OwnedByAListOfAlliedHouses", .listed_owners = "England,France"},
    {.name = "OwnedByAListOfBothSidesHouses", .listed_owners = "Germany,USSR"},
    {.name = "OwnedByBothSides", .listed_owners = "allies,soviet"},
    {.name = "OwnedByBothSidesWithABlank", .listed_owners = "soviet, allies"},
    {.name = "OwnedByNone", .listed_owners = ""},
};
// clang-format on

std::string LowerCase(std::string text) {
  // std::tolower is undefined for negative values other than EOF, which a plain char above 127
  // could give; the inner cast prevents that.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The rule file with `layout`'s lines, and its sections as written.
std::vector<Section> LaidOut(const Layout& layout) {
  std::vector<Section> sections = kRuleFile;
  for (Section& section : sections) {
    // Without listed_owners, or outside the listed sections, the entries stay as kRuleFile has
    // them.
    if (!layout.listed_owners || !Listed(section.name)) continue;
    // The new Owner goes to the end of its section: with "Greece", [TENT] becomes Power, Cost,
    // Owner=Greece. An empty string stops after the removal, which leaves the section without an
    // owner.
    std::erase_if(section.entries, [](const Entry& entry) { return entry.key == "Owner"; });
    if (!layout.listed_owners->empty()) section.entries.push_back({"Owner", *layout.listed_owners});
  }
  return sections;
}

// Writes each section as a header, its entries and an empty line. Under BlanksAndTabsAroundEquals
// the cost of [1TNK] becomes "Cost", blank, tab, "=", tab, blank, "700". Only keys are lowered by
// lower_case_keys; section names and values keep their case.
std::string Text(const Layout& layout) {
  std::vector<std::string> lines = {"; rules laid out as " + layout.name};
  for (const Section& section : LaidOut(layout)) {
    lines.push_back(layout.before_header + "[" + section.name + "]" + layout.after_header);
    for (const Entry& entry : section.entries)
      lines.push_back(
          layout.before_key + (layout.lower_case_keys ? LowerCase(entry.key) : entry.key) +
          layout.before_equals + "=" + layout.after_equals + entry.value + layout.after_value);
    lines.push_back("");
  }
  return rule_tests::DosText(lines);
}

// Needed because the LowerCaseKey layout hands keys such as "cost" and "owner" to the
// expectations, which name them as "Cost" and "Owner".
bool SameInEitherCase(const std::string& a, const std::string& b) {
  return LowerCase(a) == LowerCase(b);
}

// The houses that an Owner= value names, as the game reads the names.
std::set<std::string> HousesNamed(const std::string& value) {
  const std::set<std::string> allied = {"england", "spain",  "greece", "germany",
                                        "france",  "turkey", "goodguy"};
  const std::set<std::string> soviet = {"ussr", "ukraine", "badguy"};
  std::set<std::string> houses;
  // Splits at commas. For "Germany,USSR" the first pass takes 7 characters from 0, the second
  // starts at 8 and finds no comma; npos then ends the loop, but only after that last name has
  // been looked up. An empty value gives one empty name, which matches no house.
  for (std::size_t from = 0, comma = 0; comma != std::string::npos; from = comma + 1) {
    comma = value.find(',', from);
    // Blanks are kept on purpose of the comparison: in "soviet, allies" the second name is "
    // allies", which matches nothing, so the result holds the soviet houses alone.
    const std::string name = LowerCase(value.substr(from, comma - from));
    if (name == "allies" || name == "allied") houses.insert(allied.begin(), allied.end());
    if (name == "soviet") houses.insert(soviet.begin(), soviet.end());
    // "neutral" and "special" belong to neither side's set. They do not make a section foreign in
    // OwnIn, but a list that has one of them no longer equals a side's full set.
    if (allied.contains(name) || soviet.contains(name) || name == "neutral" || name == "special")
      houses.insert(name);
  }
  return houses;
}

// Function-local statics are built on first use, so the sets are ready when kModes asks for them
// during static initialization. The returned reference stays valid for the tests.
const std::set<std::string>& HousesOf(Side side) {
  static const std::set<std::string> allied = HousesNamed("allies");
  static const std::set<std::string> soviet = HousesNamed("soviet");
  return side == Side::Allied ? allied : soviet;
}

Side OtherSide(Side side) { return side == Side::Allied ? Side::Soviet : Side::Allied; }

// A mode, and what it promises: the entry a section's entry becomes (nothing to drop it),
// and the lines it adds at the end of a section, given whether the section is the side's own.
struct ModeCase {
  std::string name;
  Side side;
  std::function<std::string(const std::string& text)> run;
  std::function<std::optional<GameEntry>(const std::string& section, bool own,
                                         const GameEntry& entry)>
      change;
  std::vector<GameEntry> trailer;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// Builds the F1 expectation for one set of options. Both lambdas outlive this call and the
// temporary options in kModes, so they capture `o`, `side` and `enemy` by value.
ModeCase SeveralManipulations(Side side, const std::string& name,
                              const modes::ManipulationOptions& o) {
  const std::set<std::string> enemy = HousesOf(OtherSide(side));
  ModeCase c{
      "F1" + std::string(side == Side::Allied ? "Allied" : "Soviet") + name,
      side,
      [side, o](const std::string& text) {
        return rule_tests::SeveralManipulationsOf(text, o, side);
      },
      [o, enemy](const std::string&, bool own, const GameEntry& entry) -> std::optional<GameEntry> {
        const auto is = [&](const char* key) { return SameInEitherCase(entry.key, key); };
        // The first matching rule wins, and its result carries the key as spelled here: under
        // LowerCaseKey "cost=700" turns into "Cost=0", while an entry no rule matches keeps its
        // lower-case key. The two delays are changed without regard to `own`.
        if (is("RepairDelay") && o.no_computer_repair) return GameEntry{"RepairDelay", "999"};
        if (is("BuildDelay") && o.no_computer_rebuild) return GameEntry{"BuildDelay", "999"};
        if (own && is("Prerequisite") && o.no_prerequisites) return std::nullopt;
        if (own && is("Power") && o.zero_power) return GameEntry{"Power", "0"};
        if (own && is("TechLevel") && o.level_one) return GameEntry{"TechLevel", "1"};
        if (own && is("Strength") && o.invulnerable) return GameEntry{"Strength", "999999"};
        if (own && is("Cost") && o.zero_cost) return GameEntry{"Cost", "0"};
        if (own && is("Armor") && o.heavy_armor) return GameEntry{"Armor", "heavy"};
        if (own && is("Explodes") && o.explodes) return GameEntry{"Explodes", "yes"};
        if (own && is("Invisible") && o.invisible) return GameEntry{"Invisible", "yes"};
        if (own && is("SelfHealing") && o.self_healing) return GameEntry{"SelfHealing", "yes"};
        // Compares sets of houses rather than text. For the Soviet side "allies" expands to the
        // seven allied houses and is replaced, while "Greece" names just one of them and stays.
        // `own` plays no part, so [E1] with Owner=soviet changes for the Allied side.
        if (is("Owner") && o.build_enemy_units && HousesNamed(entry.value) == enemy)
          return GameEntry{"Owner", "allies,soviet"};
        return entry;
      },
      {}};
  // The order of these three counts, since entries are compared as a vector. An existing key is
  // rewritten in place and still added at the end: with CostPrerequisitesExplodes, [1TNK] ends in
  // Cost=0, Explodes=yes, Explodes=yes.
  if (o.explodes) c.trailer.push_back({"Explodes", "yes"});
  if (o.invisible) c.trailer.push_back({"Invisible", "yes"});
  if (o.self_healing) c.trailer.push_back({"SelfHealing", "yes"});
  return c;
}

// Expects a new cost in one section only, [TENT] or [BARR] by side: 0 for choice '1' and 2000000
// for another choice. Ownership is ignored, so the target's cost changes under every owner layout.
ModeCase MillionCredits(Side side, char cost_choice) {
  const std::string target = side == Side::Allied ? "TENT" : "BARR";
  const std::string cost = cost_choice == '1' ? "0" : "2000000";
  return {"F2" + std::string(side == Side::Allied ? "Allied" : "Soviet") + cost_choice,
          side,
          [side, cost_choice](const std::string& text) {
            // Starts false for each text, because a text begins outside any section.
            bool in_own_section = false;
            return rule_tests::RewriteBytes(
                text, modes::MillionCreditsRule(side, cost_choice, in_own_section));
          },
          [target, cost](const std::string& section, bool,
                         const GameEntry& entry) -> std::optional<GameEntry> {
            if (section == target && SameInEitherCase(entry.key, "Cost"))
              return GameEntry{"Cost", cost};
            return entry;
          },
          {}};
}

// Expects the same three changes in [BIO] and [HOSP], whoever owns them. For the Soviet side
// [HOSP] goes from TechLevel=-1, Owner=allies,soviet, Cost=1000 to TechLevel=1, Owner=soviet,
// Cost=0.
ModeCase HiddenStructures(Side side) {
  const std::string owner = side == Side::Allied ? "allies" : "soviet";
  return {"F3" + std::string(side == Side::Allied ? "Allied" : "Soviet"),
          side,
          [side](const std::string& text) {
            bool in_own_section = false;
            return rule_tests::RewriteBytes(text,
                                            modes::HiddenStructuresRule(side, in_own_section));
          },
          [owner](const std::string& section, bool,
                  const GameEntry& entry) -> std::optional<GameEntry> {
            if (section != "BIO" && section != "HOSP") return entry;
            if (SameInEitherCase(entry.key, "Cost")) return GameEntry{"Cost", "0"};
            if (SameInEitherCase(entry.key, "TechLevel")) return GameEntry{"TechLevel", "1"};
            if (SameInEitherCase(entry.key, "Owner")) return GameEntry{"Owner", owner};
            return entry;
          },
          {}};
}

// The two F1 cases with a partial set of options check that entries of the options left off come
// through unchanged, which EveryChange alone could not show.
const ModeCase kModes[] = {
    SeveralManipulations(Side::Allied, "EveryChange", rule_tests::EveryChange()),
    SeveralManipulations(Side::Soviet, "EveryChange", rule_tests::EveryChange()),
    SeveralManipulations(Side::Allied, "CostPrerequisitesExplodes",
                         {.zero_cost = true, .no_prerequisites = true, .explodes = true}),
    SeveralManipulations(
        Side::Soviet, "ArmorLevelInvisibleHealing",
        {.heavy_armor = true, .level_one = true, .invisible = true, .self_healing = true}),
    MillionCredits(Side::Allied, '1'),
    MillionCredits(Side::Allied, '2'),
    MillionCredits(Side::Soviet, '1'),
    MillionCredits(Side::Soviet, '2'),
    HiddenStructures(Side::Allied),
    HiddenStructures(Side::Soviet),
};

// Whether the listed section `name` is the side's own in this text: no Owner= line, its key
// in either case, in a section of that name names a house of the other side.
bool OwnIn(const std::vector<GameSection>& sections, const std::string& name, Side side) {
  if (!Listed(name)) return false;
  // Compares two truths: "is an allied name" and "is the Allied side". For [3TNK] and the Allied
  // side they are false and true, so the section is not its own.
  if ((name == "1TNK" || name == "TENT") != (side == Side::Allied)) return false;
  // One house of the other side is enough: with "Germany,USSR", [1TNK] is not the Allied side's
  // own because of ussr. With "Greece", or with no owner at all, the search finds nothing and it
  // is.
  for (const GameSection& section : sections)
    if (section.name == name)
      for (const GameEntry& entry : section.entries)
        if (SameInEitherCase(entry.key, "Owner"))
          for (const std::string& house : HousesNamed(entry.value))
            if (HousesOf(OtherSide(side)).contains(house)) return false;
  return true;
}

// The input as the game reads it, but with every key in either case: what the modes match.
std::vector<GameSection> ReadWithAnyKeyCase(const Layout& layout) {
  // Keys are lowered after the reading, not before it, so the entries are found under their usual
  // spelling and then given the spelling the text really has. A line the mode copies must come out
  // as "armor", not "Armor".
  Layout exact_keys = layout;
  exact_keys.lower_case_keys = false;
  std::vector<GameSection> sections = rule_tests::GameReads(Text(exact_keys));
  if (!layout.lower_case_keys) return sections;
  for (GameSection& section : sections)
    for (GameEntry& entry : section.entries) entry.key = LowerCase(entry.key);
  return sections;
}

class GameReading : public testing::TestWithParam<std::tuple<Layout, ModeCase>> {};

TEST_P(GameReading, IsWhatTheModePromises) {
  const auto& [layout, mode] = GetParam();
  const std::vector<GameSection> input = ReadWithAnyKeyCase(layout);
  // The expectation is built from this reading, so a section lost here would be missing from both
  // sides of the last comparison and go unnoticed.
  ASSERT_EQ(input.size(), kRuleFile.size()) << "the game reads every section of the input";
  std::vector<GameSection> expected;
  for (std::size_t at = 0; at < input.size(); ++at) {
    const GameSection& section = input[at];
    // Ownership is judged over the whole input, since a section of the same name elsewhere may
    // hold the deciding Owner.
    const bool own = OwnIn(input, section.name, mode.side);
    GameSection changed{section.name, {}};
    // An empty optional drops the entry; otherwise the order of the input is kept.
    for (const GameEntry& entry : section.entries)
      if (const std::optional<GameEntry> kept = mode.change(section.name, own, entry))
        changed.entries.push_back(*kept);
    // The trailer is expected only where another section follows. kRuleFile ends with [POWR],
    // which is never a side's own, so each own section gets its trailer here.
    if (own && at + 1 < input.size())
      changed.entries.insert(changed.entries.end(), mode.trailer.begin(), mode.trailer.end());
    expected.push_back(changed);
  }
  // The output is read back before comparing, so blanks and comments that the game skips make no
  // difference, but the order of sections and entries does.
  EXPECT_EQ(rule_tests::GameReads(mode.run(Text(layout))), expected);
}

// Combines 18 layouts with 10 modes into 180 tests, with names such as TabBeforeKey_F3Allied.
INSTANTIATE_TEST_SUITE_P(Layouts, GameReading,
                         testing::Combine(testing::ValuesIn(kLayouts), testing::ValuesIn(kModes)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// The reader of these tests, on the facts it is written from.
TEST(GameReads, AsTheFactsSay) {
  // Covers what yields no entry: a line before the first header, an empty key, a key without "=",
  // an empty value and a comment line. Blanks, a tab and a form feed around the header still give
  // "2TNK". [EMPTY] has no entries and [3TNK] only a line without a line end, so neither is
  // expected.
  const std::string text =
      "Cost=5\r\n[1TNK] ; light\r\n\tCost = 600 ; cheap\r\ncost=1\r\n=2\r\nArmor\r\nSpeed=\r\n"
      "\f [ 2TNK\t]x\n;Cost=3\r\nOwner=allies, soviet\n[EMPTY]\r\n[3TNK]\r\nCost=950";
  const std::vector<GameSection> expected = {
      {"1TNK", {{"Cost", "600"}, {"cost", "1"}}},
      {"2TNK", {{"Owner", "allies, soviet"}}},
  };
  EXPECT_EQ(rule_tests::GameReads(text), expected);
  // A line counts up to 127 characters; "Key=" takes 4 of them, so 123 of the 200 are left.
  EXPECT_EQ(rule_tests::GameReads("[A]\nKey=" + std::string(200, 'v') + "\n"),
            (std::vector<GameSection>{{"A", {{"Key", std::string(127 - 4, 'v')}}}}));
  // The s suffix keeps the text behind the NUL, which a plain literal would lose. The value ends
  // at the NUL, and "[B" without its bracket opens no section, so L still belongs to [A].
  EXPECT_EQ(rule_tests::GameReads("[A]\r\nK=v\0w\r\n[B\r\nL=1\r\n"s),
            (std::vector<GameSection>{{"A", {{"K", "v"}, {"L", "1"}}}}));
}

}  // namespace
