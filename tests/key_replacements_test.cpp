/*
 * Checks how a table of replacement lines answers for the lines of a rule file: which keys match
 * at their start or as a whole, in which scopes, and which entries are refused. Table() builds the
 * shared table, and ScopedRule wraps a table as a rule whose scope changes at header lines, so the
 * tests can send text through the rewriting pass and compare what comes out. Entries that break a
 * limit are tried at run time, where Add throws, and at compile time, where Fits and
 * SlotMultiplier answer for constants.
 */
#include "rules/key_replacements.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/rule_test_helpers.h"

namespace {

using Match = rules::KeyReplacements::Match;
using rule_tests::DosText;

// Scope 1 from a line "[ONE]" on, scope 0 from "[ZERO]" on; scope 0 at the start.
auto ScopedRule(const rules::KeyReplacements& table, int& scope) {
  // Both captures are references, so the table and the scope must outlive the returned rule. The
  // scope changes before Choose is called, so a header line is itself looked up in the scope it
  // opens.
  return [&table, &scope](const rules::RuleLine& current, rules::LineWriter&) {
    if (current.key == "[ONE]") scope = 1;
    if (current.key == "[ZERO]") scope = 0;
    return table.Choose(current, scope);
  };
}

// Bit n of the last argument switches an entry on in scope n: 0b11 means scopes 0 and 1. Keys are
// given in upper case, though the lines they match need not be. They differ within their first
// four bytes, since Add refuses two that begin alike.
rules::KeyReplacements Table() {
  rules::KeyReplacements table;
  table.Add("COST=", Match::Start, "Cost=0", 0b11);
  table.Add("OWNER=SOVIET", Match::WholeKey, "Owner=allies,soviet", 0b11);
  table.Add("PREREQUISITE=", Match::Start, "", 0b11);
  table.Add("ABCDEFGHIJKLMNOP", Match::WholeKey, "Sixteen=yes", 0b11);
  table.Add("ARMOR=", Match::Start, "Armor=heavy", 0b10);  // in scope 1 only
  return table;
}

struct ChoiceCase {
  std::string name;
  std::vector<std::string> lines;
  std::vector<std::string> written;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

// Near misses stand beside the matches: "Cost =5" stays because of the blank before the equals
// sign, and OWNER=SOVIETS because a whole key allows nothing after it. An empty replacement still
// counts as a match: Prerequisite=weap becomes an empty line, it neither stays nor vanishes.
const ChoiceCase kChoiceCases[] = {
    {"StartOfTheKey",
     {"Cost=5", "  cost=7 ", "COST=", "COST=12345678901234567890123456789012345678901"},
     {"Cost=0", "Cost=0", "Cost=0", "Cost=0"}},
    {"KeysThatOnlyBeginAlike",
     {"COST", "COS", "Co", "C", "", "COSTS=1", "Cost =5", "XCOST=1", "COST-5"},
     {"COST", "COS", "Co", "C", "", "COSTS=1", "Cost =5", "XCOST=1", "COST-5"}},
    {"WholeKey",
     {"Owner=soviet", "owner=SOVIET  ", "OWNER=SOVIETS", "OWNER=SOVIE", "OWNER=", "Owner=allies"},
     {"Owner=allies,soviet", "Owner=allies,soviet", "OWNER=SOVIETS", "OWNER=SOVIE",
      "OWNER=", "Owner=allies"}},
    {"EmptyReplacement", {"Prerequisite=weap", "PREREQUISITE"}, {"", "PREREQUISITE"}},
    {"SixteenBytes",
     {"abcdefghijklmnop", "ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNO"},
     {"Sixteen=yes", "ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNO"}},
    {"Scopes",
     {"Armor=wood", "[ONE]", "Armor=wood", "Cost=9", "[ZERO]", "Armor=wood", "Cost=9"},
     {"Armor=wood", "[ONE]", "Armor=heavy", "Cost=0", "[ZERO]", "Armor=wood", "Cost=0"}},
};

class KeyReplacementsChoose : public testing::TestWithParam<ChoiceCase> {};

// Through the pass as the program runs it, with buffers from one byte to the default, so
// that lines cross refills and replacements meet a full writer; and type-erased.
TEST_P(KeyReplacementsChoose, TheMatchingLineOrTheLineItself) {
  const ChoiceCase& c = GetParam();
  const rules::KeyReplacements table = Table();
  const std::string expected = DosText(c.written);
  for (const std::size_t buffer :
       {std::size_t{1}, std::size_t{7}, std::size_t{64}, rules::kBufferSize}) {
    int scope = 0;
    EXPECT_EQ(
        rule_tests::RewriteBytesInline(DosText(c.lines), ScopedRule(table, scope), buffer, buffer),
        expected)
        << "buffers of " << buffer;
  }
  int scope = 0;
  EXPECT_EQ(rule_tests::RunRule(ScopedRule(table, scope), c.lines), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyReplacementsChoose, testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return info.param.name; });

// Lines that reach the pass the long way: NULs dropped from the key, no line end at the end.
TEST(KeyReplacements, ChoosesForLinesCopiedOutOfTheBuffer) {
  const rules::KeyReplacements table = Table();
  int scope = 0;
  // The NULs inside are part of the test, so the length is passed below, less the one that ends
  // the literal. A string built from the bare pointer would stop after "co".
  const char bytes[] = "co\0st=4\r\nOwner=soviet\0\r\nCost=1";
  EXPECT_EQ(rule_tests::RewriteBytesInline(std::string(bytes, sizeof bytes - 1),
                                           ScopedRule(table, scope)),
            DosText({"Cost=0", "Owner=allies,soviet", "Cost=0"}));
}

TEST(KeyReplacements, GivesEachOfTheMostEntriesItsOwnLine) {
  rules::KeyReplacements table;
  std::vector<std::string> keys, replacements;
  for (std::size_t i = 0; i < rules::KeyReplacements::kMostEntries; ++i) {
    keys.push_back(std::string("KEY") + static_cast<char>('A' + i) + "=");
    replacements.push_back("Line" + std::to_string(i));
    table.Add(keys.back(), Match::Start, replacements.back(), 0b01);
  }
  // LAST= would be a valid entry if there were room, so the exception comes from the count. The
  // lookups below then show that the refusal disturbed no other entry: KEYA=1 still gives Line0.
  EXPECT_THROW(table.Add("LAST=", Match::Start, "x", 0b01), std::logic_error);
  int scope = 0;
  std::vector<std::string> lines = keys;
  for (std::string& line : lines) line += "1";
  EXPECT_EQ(rule_tests::RewriteBytesInline(DosText(lines), ScopedRule(table, scope)),
            DosText(replacements));
}

// The rules hold their tables by value: a copy must not point into its original.
TEST(KeyReplacements, ACopyHoldsItsOwnLines) {
  auto original = std::make_unique<rules::KeyReplacements>(Table());
  const rules::KeyReplacements copy = *original;
  original.reset();
  int scope = 0;
  EXPECT_EQ(rule_tests::RewriteBytesInline(DosText({"Cost=3"}), ScopedRule(copy, scope)),
            DosText({"Cost=0"}));
}

struct BadEntry {
  std::string name;
  std::string key;
  std::string line;
  unsigned scopes;
};

void PrintTo(const BadEntry& c, std::ostream* os) { *os << c.name; }

// Each entry breaks one limit and keeps the others: keys of 3 and 17 bytes, a line of 33 where 32
// is the most, a lower-case key, the first four bytes of COST= again, and bit 2 for a scope past 0
// and 1.
const BadEntry kBadEntries[] = {
    {"KeyTooShort", "COS", "x", 0b01},
    {"KeyTooLong", "ABCDEFGHIJKLMNOPQ", "x", 0b01},
    {"LineTooLong", "SPEED=", std::string(33, 'x'), 0b01},
    {"LowerCase", "Speed=", "x", 0b01},
    {"BeginsLikeAnother", "COSTLY=", "x", 0b01},
    {"NoSuchScope", "SPEED=", "x", 0b100},
};

// The same limits as a constant table meets them, at compile time.
using rules::KeyReplacements;
constexpr std::string_view kLongestLine = "Replacement=0123456789abcdefghij";
static_assert(kLongestLine.size() == KeyReplacements::kLongestReplacement);
constexpr std::string_view kKeysApart[] = {"COST=", "ARMOR=", "OWNER=SOVIET", "SELFHEALING="};
constexpr std::string_view kKeysAlike[] = {"COST=", "ARMOR=", "cost"};
constexpr std::string_view kKeyTooShort[] = {"COST=", "COS"};
constexpr std::string_view kSeventeenKeys[] = {"KEYA", "KEYB", "KEYC", "KEYD", "KEYE", "KEYF",
                                               "KEYG", "KEYH", "KEYI", "KEYJ", "KEYK", "KEYL",
                                               "KEYM", "KEYN", "KEYO", "KEYP", "KEYQ"};
static_assert(KeyReplacements::Fits("COST=", "Cost=0") && KeyReplacements::Fits("ABCD", ""));
static_assert(KeyReplacements::Fits("ABCDEFGHIJKLMNOP", kLongestLine));
static_assert(!KeyReplacements::Fits("COS", "x") &&
              !KeyReplacements::Fits("ABCDEFGHIJKLMNOPQ", "x"));
static_assert(!KeyReplacements::Fits("Speed=", "x") &&
              !KeyReplacements::Fits("SPEED=", "Replacement=0123456789abcdefghijk"));
// SlotMultiplier answers 0 for keys it cannot serve: seventeen of them, two that begin alike, or
// one under four bytes. A usable set gives some other number, whose value is left open here.
static_assert(KeyReplacements::SlotMultiplier(kKeysApart) != 0);
static_assert(KeyReplacements::SlotMultiplier(std::span(kSeventeenKeys).first(16)) != 0);
static_assert(KeyReplacements::SlotMultiplier(kSeventeenKeys) == 0);
static_assert(KeyReplacements::SlotMultiplier(kKeysAlike) == 0);
static_assert(KeyReplacements::SlotMultiplier(kKeyTooShort) == 0);

class KeyReplacementsRefuse : public testing::TestWithParam<BadEntry> {};

TEST_P(KeyReplacementsRefuse, AMistakenEntryAndKeepTheOthers) {
  const BadEntry& c = GetParam();
  rules::KeyReplacements table;
  // This entry has to be there first: COSTLY= is refused because COST= already begins that way,
  // and Cost=3 below shows that an earlier entry survives the exception.
  table.Add("COST=", Match::Start, "Cost=0", 0b01);
  EXPECT_THROW(table.Add(c.key, Match::Start, c.line, c.scopes), std::logic_error);
  int scope = 0;
  EXPECT_EQ(
      rule_tests::RewriteBytesInline(DosText({"Cost=3", "Speed=1"}), ScopedRule(table, scope)),
      DosText({"Cost=0", "Speed=1"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyReplacementsRefuse, testing::ValuesIn(kBadEntries),
                         [](const auto& info) { return info.param.name; });

}  // namespace
