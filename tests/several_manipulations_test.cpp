/*
 * Runs the rewrite of a rules file over short lists of lines and compares what comes back with the
 * lines expected. A case's options, side and input go to SeveralManipulationsOf, and the whole
 * result is compared, so an unwanted change to a neighbouring line fails as well. A written table
 * covers headers, owner lines and the place of the added trailer; a generated set covers keys that
 * a section already holds, and also reads the output back through GameReads. The tests share
 * constant data alone and can run in any order. The option constants stand above the table that
 * copies them, because namespace-scope objects in one source file are initialised in order of
 * definition.
 */
#include "modes/several_manipulations.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/rule_test_helpers.h"

namespace {

using modes::ManipulationOptions;
using rule_tests::EveryAnswer;
using rule_tests::EveryChange;
using rule_tests::OptionsFromAnswers;
using rules::Side;

// Options that change nothing but what is named: delays kept, no own-section change.
const ManipulationOptions kOnlyCost = {.zero_cost = true};
// Shows the trailer by itself: an own section gets "Explodes=yes" and an empty line before the
// next header, even when it has no lines of its own. So "[1TNK]", "[2TNK]" gives "[1TNK]",
// "Explodes=yes", "", "[2TNK]".
const ManipulationOptions kOnlyExplodes = {.explodes = true};
// Two changes that together show how far an own section reaches: a cost set to 0 proves the line
// was taken as inside it, and the trailer marks where it ended. With the unclosed "[HARV", for
// example, the costs below it still become 0 and the trailer waits for the closed "[HARV]".
const ManipulationOptions kOnlyCostAndExplodes = {.zero_cost = true, .explodes = true};
// A prerequisite line is emptied and not dropped, so the lines after it don't move up. The empty
// line before the next header is a separate addition: it comes even when the options put no key
// into the trailer.
const ManipulationOptions kOnlyPrerequisites = {.no_prerequisites = true};
// Works on owner lines in whatever section they stand, and needs the enemy's side named as a
// whole. For the allied player "Owner=USSR,Ukraine,BadGuy" is rewritten, but "Owner=USSR" by
// itself stays as it is.
const ManipulationOptions kOnlyEnemyUnits = {.build_enemy_units = true};
// Every change to units (cost and a trailer to show them), the enemy's units too.
const ManipulationOptions kEveryUnitChange = {
    .zero_cost = true, .explodes = true, .build_enemy_units = true};

// One row of the table. Lines are held without line ends, so the same row can be compared as a
// list and, after DosText, as a text. Rows fill the fields by position, so a new field in the
// middle would shift what the later values mean.
struct ManipulationCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores; gtest stops the program on a duplicate or an invalid one.
  std::string name;
  // Decides which section names count as own: "[1TNK]" is changed for the allied side and left
  // alone for the soviet one, and "[3TNK]" the other way round.
  Side side;
  ManipulationOptions options;
  std::vector<std::string> input;
  // Compared exactly, blanks included. Blanks at the end of a line are expected to go, so "[1TNK]
  // " comes back as "[1TNK]", while the tab at the end of "[E3]\t" is expected to stay.
  std::vector<std::string> output;
};

// Found by gtest through argument-dependent lookup, so it has to stay in the same namespace as the
// struct. Without it gtest would show a case as raw bytes.
void PrintTo(const ManipulationCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const std::vector<ManipulationCase> kManipulationCases = {
    {"WorkedExample", Side::Allied, {.zero_cost = true, .heavy_armor = true, .explodes = true},
     {"[1TNK]", "Cost=700", "Armor=light", "", "[SS]", "Cost=950", "Owner=soviet"},
     {"[1TNK]", "Cost=0", "Armor=heavy", "", "Explodes=yes", "", "[SS]", "Cost=950",
      "Owner=soviet"}},
    {"WorkedExampleRunAgainAddsTheTrailerAgain", Side::Allied, {.zero_cost = true, .heavy_armor = true, .explodes = true},
     {"[1TNK]", "Cost=0", "Armor=heavy", "", "Explodes=yes", "", "[SS]", "Cost=950",
      "Owner=soviet"},
     {"[1TNK]", "Cost=0", "Armor=heavy", "", "Explodes=yes", "", "Explodes=yes", "", "[SS]",
      "Cost=950", "Owner=soviet"}},
    {"AllNoStillChangesDelaysAndAddsEmptyLines", Side::Allied, OptionsFromAnswers(EveryAnswer('N')),
     {"[General]", "RepairDelay=.02 ; minutes", "BuildDelay=.1", "  repairdelay=3",
      "builddelay=", "RepairDelay = 1", "\tBuildDelay\t=.1", "RepairDelays=1", "[1TNK]",
      "Cost=700", "Prerequisite=weap", "Owner=allies", "RepairDelay=.5", "[2TNK]",
      "Armor=heavy", "[HARV]", "Cost=1400", "[JEEP]", "Cost=600"},
     {"[General]", "RepairDelay=999", "BuildDelay=999", "RepairDelay=999", "BuildDelay=999",
      "RepairDelay=999", "BuildDelay=999", "RepairDelays=1", "[1TNK]", "Cost=700",
      "Prerequisite=weap", "Owner=allies", "RepairDelay=999", "", "[2TNK]", "Armor=heavy", "",
      "[HARV]", "Cost=1400", "[JEEP]", "Cost=600"}},
    {"AllYesLeavesDelaysAndChangesEverythingElse", Side::Allied, OptionsFromAnswers(EveryAnswer('Y')),
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "Owner=soviet", "[1TNK]",
      "Prerequisite=weap", "Primary=75mm", "Strength=300", "Armor=light", "TechLevel=4",
      "Power=10", "Owner=allies", "Cost=700 ; light tank", "RepairDelay=.5", "",
      "[3TNK]", "Prerequisite=weap", "Strength=400", "Armor=light", "TechLevel=4",
      "Owner=soviet", "Owner=allies", "Cost=950"},
     {"[General]", "RepairDelay=.02", "BuildDelay=.1", "Owner=allies,soviet", "[1TNK]", "",
      "Primary=75mm", "Strength=999999", "Armor=heavy", "TechLevel=1", "Power=0",
      "Owner=allies", "Cost=0", "RepairDelay=.5", "", "Explodes=yes", "Invisible=yes",
      "SelfHealing=yes", "", "[3TNK]", "Prerequisite=weap", "Strength=400", "Armor=light",
      "TechLevel=4", "Owner=allies,soviet", "Owner=allies", "Cost=950"}},
    {"EachOwnSectionChangeOnItsOwn", Side::Soviet, {.zero_power = true},
     {"[TSLA]", "Power=-150", "  power=1", "Power = 1", "\tPOWER\t=\t1", "PowerX=1", "Power",
      "Cost=1500", "Strength=400"},
     {"[TSLA]", "Power=0", "Power=0", "Power=0", "Power=0", "PowerX=1", "Power", "Cost=1500",
      "Strength=400"}},
    {"LevelOneOnly", Side::Soviet, {.level_one = true},
     {"[3TNK]", "TechLevel=4", "techlevel=-1", "TechLevel\t=3", "Cost=950", "[POWR]",
      "TechLevel=1"},
     {"[3TNK]", "TechLevel=1", "TechLevel=1", "TechLevel=1", "Cost=950", "", "[POWR]",
      "TechLevel=1"}},
    {"InvulnerableAndHeavyArmorOnly", Side::Allied, {.heavy_armor = true, .invulnerable = true},
     {"[PBOX]", "Strength=400", "Armor=wood", "armor=none ; x", "Cost=400"},
     {"[PBOX]", "Strength=999999", "Armor=heavy", "Armor=heavy", "Cost=400"}},
    {"TrailerLinesInOrder", Side::Soviet, {.explodes = true, .invisible = true, .self_healing = true},
     {"[V2RL]", "Cost=700", "[DOG]", "Cost=200"},
     {"[V2RL]", "Cost=700", "Explodes=yes", "Invisible=yes", "SelfHealing=yes", "", "[DOG]",
      "Cost=200"}},
    {"InvisibleAloneTrailer", Side::Allied, {.invisible = true},
     {"[E3]", "Cost=300", "[E7]"},
     {"[E3]", "Cost=300", "Invisible=yes", "", "[E7]"}},
    // Headers as the game reads them: '[' first once blanks and tabs are gone, and a ']';
    // the name between, trimmed, matched exactly.
    {"ExactHeaderOpensOwnSection", Side::Allied, kOnlyCostAndExplodes,
     {"[HARV]", "Cost=1400", "[1TNK]", "Cost=700", "[HARV]"},
     {"[HARV]", "Cost=1400", "[1TNK]", "Cost=0", "Explodes=yes", "", "[HARV]"}},
    {"LowerCaseHeaderEndsButOpensNothing", Side::Allied, kOnlyCostAndExplodes,
     {"[2TNK]", "Cost=800", "[1tnk]", "Cost=700", "[HARV]"},
     {"[2TNK]", "Cost=0", "Explodes=yes", "", "[1tnk]", "Cost=700", "[HARV]"}},
    {"HeaderWithCommentOpensOwnSection", Side::Allied, kOnlyCostAndExplodes,
     {"[2TNK]", "Cost=800", "[1TNK] ; comment", "Cost=700", "[HARV]"},
     {"[2TNK]", "Cost=0", "Explodes=yes", "", "[1TNK] ; comment", "Cost=0", "Explodes=yes", "",
      "[HARV]"}},
    {"IndentedHeaderEndsAndOpens", Side::Allied, kOnlyCostAndExplodes,
     {"[2TNK]", "Cost=800", "  [1TNK]", "Cost=700", "[HARV]", "Cost=1400", "\t[1TNK]",
      "Cost=700", " \t[3TNK]", "Cost=950"},
     {"[2TNK]", "Cost=0", "Explodes=yes", "", "  [1TNK]", "Cost=0", "Explodes=yes", "",
      "[HARV]", "Cost=1400", "\t[1TNK]", "Cost=0", "Explodes=yes", "", " \t[3TNK]",
      "Cost=950"}},
    {"HeaderWithTrailingBlanksOpensAndIsWrittenWithout", Side::Allied, kOnlyCostAndExplodes,
     {"[1TNK]   ", "Cost=700   ", "[HARV]  "},
     {"[1TNK]", "Cost=0", "Explodes=yes", "", "[HARV]"}},
    {"HeaderWithTrailingTabOrBlanksInsideOpens", Side::Allied, kOnlyCostAndExplodes,
     {"[E3]\t", "Cost=300", "[ HELI\t]", "Cost=1200", "[HARV]"},
     {"[E3]\t", "Cost=0", "Explodes=yes", "", "[ HELI\t]", "Cost=0", "Explodes=yes", "",
      "[HARV]"}},
    {"UnclosedBracketNeitherEndsNorOpens", Side::Allied, kOnlyCostAndExplodes,
     {"[1TNK]", "Cost=700", "[HARV", "Cost=1400", "[2TNK", "Cost=800", "[HARV]"},
     {"[1TNK]", "Cost=0", "[HARV", "Cost=0", "[2TNK", "Cost=0", "Explodes=yes", "", "[HARV]"}},
    {"OtherSidesHeaderIsNotOwn", Side::Allied, kOnlyCostAndExplodes,
     {"[3TNK]", "Cost=950", "[BARR]", "Cost=300", "[TENT]", "Cost=300", "[END]", "END",
      "[]", "Cost=1"},
     {"[3TNK]", "Cost=950", "[BARR]", "Cost=300", "[TENT]", "Cost=0", "Explodes=yes", "",
      "[END]", "END", "[]", "Cost=1"}},
    {"SovietSidesOwnSections", Side::Soviet, kOnlyCostAndExplodes,
     {"[1TNK]", "Cost=700", "[V2RL]", "Cost=700", "[SPEF]", "Cost=20", "[TENT]", "Cost=300",
      "[BARR]", "Cost=300"},
     {"[1TNK]", "Cost=700", "[V2RL]", "Cost=0", "Explodes=yes", "", "[SPEF]", "Cost=0",
      "Explodes=yes", "", "[TENT]", "Cost=300", "[BARR]", "Cost=0"}},
    {"LastAndFirstOfTheAlliedList", Side::Allied, kOnlyCost,
     {"[DOMF]", "Cost=1", "[1TNK]", "Cost=2", "[EINSTEIN]", "Cost=3"},
     {"[DOMF]", "Cost=0", "", "[1TNK]", "Cost=0", "", "[EINSTEIN]", "Cost=0"}},
    // Owner= lines in a listed section: one that names a house of the other side leaves the
    // section as it is, wherever it stands in it.
    {"ListedSectionOfBothSidesLeftAlone", Side::Allied, kEveryUnitChange,
     {"[E7]", "Cost=1200", "Strength=100", "Owner=allies,soviet", "[1TNK]", "Cost=700",
      "[HARV]"},
     {"[E7]", "Cost=1200", "Strength=100", "Owner=allies,soviet", "[1TNK]", "Cost=0",
      "Explodes=yes", "", "[HARV]"}},
    {"OwnerLineAfterTheLinesToChange", Side::Soviet, kEveryUnitChange,
     {"[MSLO]", "Cost=2500", "TechLevel=13", "Power=-100", "Owner=soviet,allies", "[POWR]"},
     {"[MSLO]", "Cost=2500", "TechLevel=13", "Power=-100", "Owner=soviet,allies", "[POWR]"}},
    {"ListedSectionOfTheOtherSideOnly", Side::Soviet, kOnlyCostAndExplodes,
     {"[V2RL]", "Cost=700", "Owner=allies", "[3TNK]", "Cost=950", "Owner=soviet", "[POWR]"},
     {"[V2RL]", "Cost=700", "Owner=allies", "[3TNK]", "Cost=0", "Owner=soviet", "Explodes=yes",
      "", "[POWR]"}},
    {"ListedSectionOfTheOtherSideTakesTheEnemyOwnerLine", Side::Soviet, {.zero_cost = true, .explodes = true, .build_enemy_units = true},
     {"[V2RL]", "Cost=700", "Owner=allies", "[POWR]"},
     {"[V2RL]", "Cost=700", "Owner=allies,soviet", "[POWR]"}},
    {"OwnerLinesAsTheGameReadsThem", Side::Allied, kEveryUnitChange,
     {"[1TNK]", "Cost=1", "Owner = Ukraine ; a soviet house", "[2TNK]", "Cost=2",
      "Owner=England,Greece", "[MGG]", "Cost=3", "Owner=Germany,USSR", "[ARTY]", "Cost=4",
      "Owner=allies, soviet", "[JEEP]", "Cost=5", "Owner=Neutral", "[APC]", "Cost=6", "Owner=",
      "[DD]", "Cost=7", "; Owner=soviet", "[CA]", "Cost=8", "Owner=allied", "[POWR]"},
     {"[1TNK]", "Cost=1", "Owner = Ukraine ; a soviet house", "[2TNK]", "Cost=0",
      "Owner=England,Greece", "Explodes=yes", "", "[MGG]", "Cost=3", "Owner=Germany,USSR",
      "[ARTY]", "Cost=0", "Owner=allies, soviet", "Explodes=yes", "", "[JEEP]", "Cost=0",
      "Owner=Neutral", "Explodes=yes", "", "[APC]", "Cost=0", "Owner=", "Explodes=yes", "",
      "[DD]", "Cost=0", "; Owner=soviet", "Explodes=yes", "", "[CA]", "Cost=0", "Owner=allied",
      "Explodes=yes", "", "[POWR]"}},
    // The game ignores a key in the wrong case, but the enemy's owner line in any case
    // becomes one it reads: so a listed section with such a line is left alone too.
    {"OwnerKeyInEitherCaseCounts", Side::Allied, {.zero_cost = true, .explodes = true, .build_enemy_units = true},
     {"[1TNK]", "Cost=700", "owner=soviet", "[2TNK]", "Cost=800", "OWNER=ALLIES", "[POWR]"},
     {"[1TNK]", "Cost=700", "Owner=allies,soviet", "[2TNK]", "Cost=0", "OWNER=ALLIES",
      "Explodes=yes", "", "[POWR]"}},
    {"EitherOfTwoOwnerLines", Side::Allied, kEveryUnitChange,
     {"[1TNK]", "Owner=allies", "Cost=700", "Owner=soviet", "[2TNK]", "Owner=allies",
      "Owner=England", "Cost=800", "[POWR]"},
     {"[1TNK]", "Owner=allies", "Cost=700", "Owner=allies,soviet", "[2TNK]", "Owner=allies",
      "Owner=England", "Cost=0", "Explodes=yes", "", "[POWR]"}},
    {"EitherOfTwoSectionsOfOneName", Side::Allied, kEveryUnitChange,
     {"[1TNK]", "Cost=700", "[HARV]", "Cost=1400", "  [1TNK] ; again", "Owner=soviet",
      "[2TNK]", "Cost=800", "[POWR]"},
     {"[1TNK]", "Cost=700", "[HARV]", "Cost=1400", "  [1TNK] ; again", "Owner=allies,soviet",
      "[2TNK]", "Cost=0", "Explodes=yes", "", "[POWR]"}},
    {"OwnerLinesOutsideListedSectionsDecideNothing", Side::Allied, kEveryUnitChange,
     {"Owner=soviet", "[HARV]", "Owner=soviet", "[1TNK]", "Cost=700", "[3TNK]", "Owner=allies"},
     {"Owner=allies,soviet", "[HARV]", "Owner=allies,soviet", "[1TNK]", "Cost=0", "Explodes=yes",
      "", "[3TNK]", "Owner=allies"}},
    // The enemy's owner lines, anywhere in the file: those that the game reads as naming
    // the enemy's side and nothing else.
    {"AlliedTakesSovietOwnerLines", Side::Allied, kOnlyEnemyUnits,
     {"[3TNK]", "Owner=soviet", "OWNER=SOVIET", "owner=Soviet", "   Owner=soviet",
      "Owner=soviet   ", "\tOwner\t=\tsoviet", "Owner = soviet", "Owner=soviet ; comment",
      "Owner=USSR,Ukraine,BadGuy", "Owner=soviet,ussr", "Owner=soviet, allies",
      "Owner=soviet,allies", "Owner=allies", "Owner=USSR", "Owner=sovietx", "Owner soviet",
      "[1TNK]", "Owner=soviet"},
     {"[3TNK]", "Owner=allies,soviet", "Owner=allies,soviet", "Owner=allies,soviet",
      "Owner=allies,soviet", "Owner=allies,soviet", "Owner=allies,soviet",
      "Owner=allies,soviet", "Owner=allies,soviet", "Owner=allies,soviet",
      "Owner=allies,soviet", "Owner=allies,soviet", "Owner=soviet,allies", "Owner=allies",
      "Owner=USSR", "Owner=sovietx", "Owner soviet", "[1TNK]", "Owner=allies,soviet"}},
    {"SovietTakesAlliedOwnerLines", Side::Soviet, kOnlyEnemyUnits,
     {"[TENT]", "OWNER=ALLIES", "owner=allies", "  Owner=Allies", "Owner=allied",
      "Owner=England,Spain,Greece,Germany,France,Turkey,GoodGuy", "Owner=England",
      "Owner=soviet", "Owner=allies,soviet"},
     {"[TENT]", "Owner=allies,soviet", "Owner=allies,soviet", "Owner=allies,soviet",
      "Owner=allies,soviet", "Owner=allies,soviet", "Owner=England", "Owner=soviet",
      "Owner=allies,soviet"}},
    {"OwnerLinesKeptWithoutTheAnswer", Side::Allied, EveryChange(&ManipulationOptions::build_enemy_units),
     {"[HARV]", "Owner=soviet", "[3TNK]", "Owner=soviet"},
     {"[HARV]", "Owner=soviet", "[3TNK]", "Owner=soviet"}},
    // Line count and the end of the file.
    {"PrerequisiteBecomesAnEmptyLine", Side::Allied, kOnlyPrerequisites,
     {"[1TNK]", "Prerequisite=weap", "  prerequisite=tent", "Prerequisite = x", "Cost=700",
      "[HARV]", "Prerequisite=proc"},
     {"[1TNK]", "", "", "", "Cost=700", "", "[HARV]", "Prerequisite=proc"}},
    {"FileEndingInsideAnOwnSectionGetsNoTrailer", Side::Allied, {.explodes = true, .invisible = true, .self_healing = true},
     {"[HARV]", "Cost=1400", "", "[1TNK]", "Cost=700", ""},
     {"[HARV]", "Cost=1400", "", "[1TNK]", "Cost=700", ""}},
    {"TrailerAfterTheInputsOwnEmptyLines", Side::Allied, {.explodes = true, .invisible = true},
     {"[1TNK]", "Cost=700", "", "; ---- soviet units ----", "", "[3TNK]"},
     {"[1TNK]", "Cost=700", "", "; ---- soviet units ----", "", "Explodes=yes",
      "Invisible=yes", "", "[3TNK]"}},
    {"ConsecutiveOwnSectionsEachGetATrailer", Side::Allied, kOnlyExplodes,
     {"[1TNK]", "[2TNK]", "", "[MGG]", "[HARV]", "[ARTY]"},
     {"[1TNK]", "Explodes=yes", "", "[2TNK]", "", "Explodes=yes", "", "[MGG]",
      "Explodes=yes", "", "[HARV]", "[ARTY]"}},
};
// clang-format on

class SeveralManipulations : public testing::TestWithParam<ManipulationCase> {};

// Each row goes through the rewrite three times: once as a list of lines, then as one text with
// reads of 3 and of 16. The expected result is the same each time, so how the input happens to be
// cut must not show in the output.
TEST_P(SeveralManipulations, RewritesTheChosenLines) {
  const ManipulationCase& c = GetParam();
  const ManipulationOptions& options = c.options;
  // The list form comes first because a mismatch is then printed element by element, which is
  // easier to follow than two long texts. EXPECT lets the chunked runs go on after a failure,
  // which shows whether the fault depends on the read size.
  EXPECT_EQ(rule_tests::SeveralManipulationsOf(c.input, options, c.side), c.output);
  // With reads small enough for lines to cross them, in both reads.
  for (const std::size_t chunk : {std::size_t{3}, std::size_t{16}})
    EXPECT_EQ(
        rule_tests::SeveralManipulationsOf(rule_tests::DosText(c.input), options, c.side, chunk),
        rule_tests::DosText(c.output))
        << "reads of " << chunk;
}

// The prefix and the name function give full names such as
// "Lines/SeveralManipulations.RewritesTheChosenLines/WorkedExample", so one row can be picked with
// a test filter. Without the function the rows would be numbered, and a row added in the middle
// would rename those after it.
INSTANTIATE_TEST_SUITE_P(Lines, SeveralManipulations, testing::ValuesIn(kManipulationCases),
                         [](const testing::TestParamInfo<ManipulationCase>& info) {
                           return info.param.name;
                         });

// Its own output run through the mode again gets every trailer a second time.
TEST(SeveralManipulationsTwice, AddsTheTrailersAgain) {
  // Not the same as answering yes to everything: that leaves the delays alone, as the table shows,
  // while here "RepairDelay=3" is expected to become 999. Given a member pointer, as in the
  // table's row for kept owner lines, the helper leaves that one change out.
  const ManipulationOptions options = EveryChange();
  // "[SS]" is an own section of the soviet side and "[HARV]" is not, so there is exactly one place
  // for a trailer. "[SS]" has no owner line, since one that names the other side would keep the
  // section from being changed.
  const std::vector<std::string> input = {"[SS]", "Cost=950", "RepairDelay=3", "[HARV]",
                                          "Owner=allies"};
  // The trailer's keys come in a fixed order and end with an empty line. The owner line changes
  // although "[HARV]" is not an own section, because that change is not tied to sections.
  const std::vector<std::string> once = {
      "[SS]", "Cost=0", "RepairDelay=999",    "Explodes=yes", "Invisible=yes", "SelfHealing=yes",
      "",     "[HARV]", "Owner=allies,soviet"};
  // Four lines longer than the first result, 13 against 9: three keys and an empty line. The rest
  // has settled: cost and delay already hold their new values, the first trailer's keys already
  // say yes, and "Owner=allies,soviet" names both sides and so no longer counts as an enemy line.
  const std::vector<std::string> twice = {"[SS]",
                                          "Cost=0",
                                          "RepairDelay=999",
                                          "Explodes=yes",
                                          "Invisible=yes",
                                          "SelfHealing=yes",
                                          "",
                                          "Explodes=yes",
                                          "Invisible=yes",
                                          "SelfHealing=yes",
                                          "",
                                          "[HARV]",
                                          "Owner=allies,soviet"};
  // The real output is kept and fed to the second run, in place of the expected list, so the
  // second check tests what the mode makes of its own work. If the first check fails, the second
  // will probably fail with it.
  const std::vector<std::string> first =
      rule_tests::SeveralManipulationsOf(input, options, Side::Soviet);
  EXPECT_EQ(first, once);
  EXPECT_EQ(rule_tests::SeveralManipulationsOf(first, options, Side::Soviet), twice);
}

// Each key the trailer adds, already in an own section in some form, per answer: the line
// takes the trailer's value when the answer is yes, so that no section holds the key twice
// with two values; elsewhere, and in a section without it, nothing changes but the trailer.
struct TrailerKeyCase {
  std::string name;
  // Holds one flag set or cleared and the rest at their defaults, so a difference in the output
  // can come from that key alone.
  ManipulationOptions options;
  std::string line;    // in an own section and in another one
  // Also tells the test which answer was given: when it is empty, the test expects the line to
  // stay and no key in the trailer.
  std::string chosen;  // the line and the trailer when the answer is yes, else ""
};

// Needed for this struct separately, since gtest picks the overload by the parameter's type.
void PrintTo(const TrailerKeyCase& c, std::ostream* os) { *os << c.name; }

// Builds 30 cases: three keys, five ways to write the line, two answers. One of them is
// "ExplodesLowerCaseAnsweredYes", with the line "explodes=No" and the expected "Explodes=yes".
std::vector<TrailerKeyCase> TrailerKeyCases() {
  struct Key {
    std::string name;
    // A pointer to a member, so that one loop can set a different option for each key. The name
    // beside it must be spelled just as the trailer writes it, because the expected line is built
    // from it.
    bool ManipulationOptions::*flag;
  };
  const Key keys[] = {{"Explodes", &ManipulationOptions::explodes},
                      {"Invisible", &ManipulationOptions::invisible},
                      {"SelfHealing", &ManipulationOptions::self_healing}};
  std::vector<TrailerKeyCase> cases;
  for (const Key& key : keys) {
    std::string lower = key.name, upper = key.name;
    // The cast to unsigned char matters because std::tolower and std::toupper have undefined
    // behaviour for a negative value other than EOF, and plain char may be signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The forms vary case, indentation, a comment and blanks around the equals sign. "Yes" already
    // holds the trailer's value, so for it a yes answer adds the trailer and changes nothing else;
    // for "UpperCaseIndented" the whole line is replaced, its comment included.
    const std::pair<std::string, std::string> forms[] = {
        {"No", key.name + "=no"},
        {"Yes", key.name + "=yes"},
        {"LowerCase", lower + "=No"},
        {"UpperCaseIndented", "  " + upper + "=no ; x"},
        {"BlanksAndTabsAroundTheEquals", key.name + " \t= no"}};
    for (const auto& [form, line] : forms) {
      for (const bool yes : {true, false}) {
        ManipulationOptions options;
        // Member access binds tighter than the pointer-to-member operator, so this reads as
        // options.*(key.flag). The options object is made anew for each case, so no flag carries
        // over from the one before.
        options.*key.flag = yes;
        cases.push_back({key.name + form + (yes ? "AnsweredYes" : "AnsweredNo"), options, line,
                         yes ? key.name + "=yes" : ""});
      }
    }
  }
  return cases;
}

// The keys that the game reads with two values in one section of `lines`, as "SECTION KEY".
std::vector<std::string> KeysWithTwoValues(const std::vector<std::string>& lines) {
  // A key that stands twice with the same value is not reported, because the set keeps distinct
  // values: "Explodes=yes" in the section and again in the trailer leaves one value, while
  // "Explodes=no" with that trailer leaves two and adds one entry.
  std::vector<std::string> found;
  for (const rule_tests::GameSection& section : rule_tests::GameReads(rule_tests::DosText(lines))) {
    // Starts empty for each section, so the same key with different values in "[1TNK]" and
    // "[HARV]" is no conflict. Keys are compared exactly as GameReads returns them.
    std::map<std::string, std::set<std::string>> values;
    for (const rule_tests::GameEntry& entry : section.entries)
      values[entry.key].insert(entry.value);
    // The map is walked in key order, so the entries found for one section come out sorted
    // whatever the order of its lines.
    for (const auto& [key, seen] : values)
      if (seen.size() > 1) found.push_back(section.name + " " + key);
  }
  return found;
}

class SeveralManipulationsTrailerKeys : public testing::TestWithParam<TrailerKeyCase> {};

// Checks the same output in two ways: line by line against an expected list, and through what the
// game would read from it, which is the reason for changing the existing line at all.
TEST_P(SeveralManipulationsTrailerKeys, HoldEachKeyWithOneValue) {
  const TrailerKeyCase& c = GetParam();
  // The line under test stands once in an own section, "[1TNK]", and once in "[HARV]", which is
  // not own. "[2TNK]" is own but lacks the line, and "[SS]" is there to end it, since a section
  // that runs to the end of the file gets no trailer.
  const std::vector<std::string> input = {"[1TNK]", "Cost=700", c.line,     "Armor=light", "[HARV]",
                                          c.line,   "[2TNK]",   "Cost=800", "[SS]"};
  // Follows the order of the output. For "ExplodesNoAnsweredYes" the list grows to 13 lines, with
  // "Explodes=yes" at index 2, in the trailer of "[1TNK]" and in that of "[2TNK]"; answered no, it
  // has 11 lines and keeps "Explodes=no" at index 2.
  std::vector<std::string> expected = {"[1TNK]", "Cost=700", c.line, "Armor=light"};
  if (!c.chosen.empty()) expected[2] = c.chosen;
  // Has to come before the empty line that the loop adds first, because the trailer's key stands
  // above the line that closes it.
  if (!c.chosen.empty()) expected.push_back(c.chosen);
  // The line under "[HARV]" is expected just as it was given, whatever the answer, and no empty
  // line follows it, since the section is not own. The elements are all made std::string because a
  // braced list of mixed types would not compile here.
  for (const std::string& line : {std::string(""), std::string("[HARV]"), c.line,
                                  std::string("[2TNK]"), std::string("Cost=800")})
    expected.push_back(line);
  // The trailer of "[2TNK]", which gets the key although it never held it before.
  if (!c.chosen.empty()) expected.push_back(c.chosen);
  expected.push_back("");
  expected.push_back("[SS]");
  const std::vector<std::string> lines =
      rule_tests::SeveralManipulationsOf(input, c.options, Side::Allied);
  EXPECT_EQ(lines, expected);
  // Holds for both answers: with yes the old line has taken the trailer's value, and with no there
  // is no trailer key to disagree with it.
  EXPECT_EQ(KeysWithTwoValues(lines), std::vector<std::string>{});
}

// The prefix makes this suite "Lines/SeveralManipulationsTrailerKeys", which keeps it apart from
// the plain TEST below that uses the bare name. Under one name gtest would fail them for having
// different fixture classes.
INSTANTIATE_TEST_SUITE_P(Lines, SeveralManipulationsTrailerKeys,
                         testing::ValuesIn(TrailerKeyCases()),
                         [](const testing::TestParamInfo<TrailerKeyCase>& info) {
                           return info.param.name;
                         });

// All three at once, the keys in any order and case, with every answer yes.
TEST(SeveralManipulationsTrailerKeys, AllThreeAnsweredYesHoldOneValueEach) {
  // The keys stand in another order than the trailer's and in three spellings, so the result shows
  // that each line is changed where it stands. "[POWR]" ends the section, without which there
  // would be no trailer to compare with.
  const std::vector<std::string> written = rule_tests::SeveralManipulationsOf(
      {"[FTUR]", "selfhealing=no", "Explodes = no", "\tINVISIBLE=NO", "Cost=600", "[POWR]"},
      OptionsFromAnswers(EveryAnswer('Y')), Side::Soviet);
  // The first three keys keep the input's order, SelfHealing, Explodes, Invisible, while the
  // trailer has its own. The extra parentheses keep the macro from taking the commas in the braces
  // as separators between its arguments.
  EXPECT_EQ(written, (std::vector<std::string>{"[FTUR]", "SelfHealing=yes", "Explodes=yes",
                                               "Invisible=yes", "Cost=0", "Explodes=yes",
                                               "Invisible=yes", "SelfHealing=yes", "", "[POWR]"}));
  // Every trailer key now stands twice in "[FTUR]", both times as yes, so none is reported.
  EXPECT_EQ(KeysWithTwoValues(written), std::vector<std::string>{});
}

}  // namespace
