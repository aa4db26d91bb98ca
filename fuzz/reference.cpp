/*
 * Works out in a plain second way what a rewrite should produce, and checks real output against
 * it. Decode turns fuzzer bytes into a case, ReferenceRead splits its file into lines,
 * ReferenceOutput derives the expected lines, and Compare aborts at the first difference.
 * Everything is held in memory and favours simple steps over speed. Section lists and question
 * flags come from the program's own tables, while the parsing is done anew here.
 */
#include "fuzz/reference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace reference {
namespace {

constexpr char kReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kCtrlZ = 26;
// The longest line accepted, counted without its line end and without zero bytes.
constexpr std::size_t kLongest = 32767;
// Eight runs and a few bytes reach the longest line and just past it; more runs would
// only slow the fuzzer down.
constexpr std::size_t kRunLength = 4095;
// Eight runs give 32760 bytes, so 7 single bytes more reach the limit and an 8th passes it; a
// ninth run gives 36855.
constexpr int kMostRuns = 9;
constexpr unsigned char kRunMarker = 0xFF;

// Carriage return and line feed are left out, since ReferenceRead has already removed them as line
// ends.
bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string Trimmed(std::string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && IsWhiteSpace(text[first])) ++first;
  while (last > first && IsWhiteSpace(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Whether `line` opens a section, and which: '[' first after white space, and a ']'.
bool IsSectionLine(const std::string& line, std::string& name) {
  std::size_t at = 0;
  while (at < line.size() && IsWhiteSpace(line[at])) ++at;
  if (at == line.size() || line[at] != '[') return false;
  // For "[E1] x" the bracket is at 0 and the close at 3, which gives the two bytes "E1"; text
  // after the close is ignored.
  const std::size_t close = line.find(']', at);
  if (close == std::string::npos) return false;
  name = Trimmed(std::string_view(line).substr(at + 1, close - at - 1));
  return true;
}

// An entry's key and value, trimmed, the value without a comment; false without '='.
bool IsEntry(const std::string& line, std::string& key, std::string& value) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  // A semicolon before the '=' stays in the key, so ";Cost=5" has the key ";Cost" and matches no
  // wanted key.
  key = Trimmed(std::string_view(line).substr(0, equals));
  std::string rest = line.substr(equals + 1);
  // Without a comment, find gives npos, and the minimum then keeps the whole rest.
  rest = rest.substr(0, std::min(rest.find(';'), rest.size()));
  value = Trimmed(rest);
  return true;
}

// The houses of each side, one bit each, and those that an Owner= value names.
constexpr unsigned kAlliedHouses = 0x7F, kSovietHouses = 0x380;

unsigned NamedHouses(const std::string& value) {
  struct Name {
    const char* name;
    unsigned houses;
  };
  // Bits 0 to 6 add up to 0x7F and bits 7 to 9 to 0x380. Neutral and Special lie outside both
  // masks, so naming either keeps a value from equalling a whole side.
  static constexpr Name kNames[] = {
      {"allies", kAlliedHouses}, {"allied", kAlliedHouses}, {"soviet", kSovietHouses},
      {"England", 1 << 0},       {"Spain", 1 << 1},         {"Greece", 1 << 2},
      {"Germany", 1 << 3},       {"France", 1 << 4},        {"Turkey", 1 << 5},
      {"GoodGuy", 1 << 6},       {"USSR", 1 << 7},          {"Ukraine", 1 << 8},
      {"BadGuy", 1 << 9},        {"Neutral", 1 << 10},      {"Special", 1 << 11}};
  unsigned houses = 0;
  std::string name;
  // Runs one step past the end, so that the last name is looked up although no comma follows it.
  // Unknown and empty names add no bits.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != ',') {
      name.push_back(value[i]);
      continue;
    }
    for (const Name& known : kNames)
      if (SameLetters(name, known.name)) houses |= known.houses;
    name.clear();
  }
  return houses;
}

// The houses an Owner= line names, its key in either case; 0 for any other line.
unsigned OwnerHouses(const std::string& line) {
  std::string key, value;
  if (!IsEntry(line, key, value) || !SameLetters(key, "Owner")) return 0;
  return NamedHouses(value);
}

// Letter case counts here, unlike in the comparison of keys.
bool InList(const rules::SectionList& list, const std::string& name) {
  return std::find(list.names.begin(), list.names.end(), name) != list.names.end();
}

// The names of the listed sections that some Owner= line in a section of that name gives to
// a house of the other side.
std::vector<std::string> SharedSections(const std::vector<std::string>& read,
                                        const rules::SectionList& list, unsigned other_side) {
  std::vector<std::string> shared;
  std::string section;
  bool listed = false;
  // This needs a full pass before any output, because the Owner= line may stand below lines it
  // affects, or in a later section of the same name.
  for (const std::string& input : read) {
    const std::string line(WithoutTrailingBlanks(input));
    std::string name;
    if (IsSectionLine(line, name)) {
      section = name;
      listed = InList(list, name);
    } else if (listed && (OwnerHouses(line) & other_side) != 0) {
      // A name may be added more than once, which does no harm as the list is only searched.
      shared.push_back(section);
    }
  }
  return shared;
}

const char* OriginName(Origin origin) {
  switch (origin) {
    case Origin::kCopied: return "an untouched line";
    case Origin::kReplaced: return "a replaced line";
    case Origin::kTrailer: return "a trailer line";
  }
  return "";
}

}  // namespace

// The first four bytes are settings and the rest is the file, so `size` must be at least 4. In the
// first byte, bit 0 is the side, bits 1 and 2 the mode, bit 3 the cost choice and bit 4 allows
// runs: 0x0B means Soviet, kMillionCredits and choice '2'.
FuzzCase Decode(const std::uint8_t* data, std::size_t size) {
  FuzzCase c;
  const unsigned flags = data[0];
  c.side = flags & 1 ? rules::Side::Soviet : rules::Side::Allied;
  // Four entries cover each value of the two mode bits; the manipulations, with the most options
  // to try, take two of them.
  constexpr Mode kModes[] = {Mode::kSeveralManipulations, Mode::kMillionCredits,
                             Mode::kHiddenStructures, Mode::kSeveralManipulations};
  c.mode = kModes[(flags >> 1) & 3];
  c.cost_choice = flags & 8 ? '2' : '1';
  // Question i is answered by bit i of these 16 bits, so more than 16 questions would need another
  // byte.
  const unsigned answers = data[1] | (data[2] << 8);
  for (std::size_t i = 0; i < std::size(modes::kQuestions); ++i)
    c.options.*modes::kQuestions[i].flag = (answers >> i) & 1;
  // The masks give indexes 0 to 7 here and 0 to 3 below, which the two tables must cover.
  c.largest_read = kLargestReads[(data[3] >> 3) & 7];
  c.write_buffer = kWriteBuffers[(data[3] >> 6) & 3];
  int runs_left = flags & 16 ? kMostRuns : 0;
  for (std::size_t i = 4; i < size; ++i) {
    // A marker as the very last byte, or after the runs are used up, is an ordinary byte of the
    // file.
    if (runs_left > 0 && data[i] == kRunMarker && i + 1 < size) {
      --runs_left;
      c.file.append(kRunLength, static_cast<char>(data[++i]));
    } else {
      c.file.push_back(static_cast<char>(data[i]));
    }
  }
  return c;
}

ReadResult ReferenceRead(std::string_view file) {
  ReadResult result;
  // The text ends at the first Ctrl-Z, so a file that begins with one counts as empty.
  const std::string_view data = file.substr(0, std::min(file.find(kCtrlZ), file.size()));
  if (data.empty()) {
    result.fails = true;  // nothing to read
    return result;
  }
  std::size_t pos = 0;
  // The data is not empty, so there is at least one line, even if it holds nothing but zero bytes.
  // A line end at the very end opens no further line: "a\r\n" is one line.
  do {
    std::string line;
    while (pos < data.size()) {
      const char c = data[pos++];
      if (c == 0) continue;
      if (c == kLineFeed) break;
      if (c == kReturn) {
        // CR LF is a single line end; LF or CR alone is one too.
        if (pos < data.size() && data[pos] == kLineFeed) ++pos;
        break;
      }
      line.push_back(c);
    }
    if (line.size() > kLongest) {
      result.fails = true;
      // The long line has not been stored yet, so its number, counted from 1, is one more than the
      // lines kept.
      result.too_long = result.lines.size() + 1;
      return result;
    }
    result.lines.push_back(std::move(line));
  } while (pos < data.size());
  return result;
}

// Removes spaces only, not tabs. The result points into the caller's text and must not outlive it.
std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string KeyOf(std::string_view line) {
  // A line of spaces alone gives an empty string, as the minimum turns npos into the line's size.
  std::string key(line.substr(std::min(line.find_first_not_of(' '), line.size())));
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

std::vector<OutputLine> ReferenceOutput(const FuzzCase& c, const std::vector<std::string>& read) {
  const bool allied = c.side == rules::Side::Allied;
  const unsigned other_side = allied ? kSovietHouses : kAlliedHouses;
  const rules::SectionList listed = rules::LoadSectionList(c.side);
  const std::vector<std::string> shared =
      c.mode == Mode::kSeveralManipulations ? SharedSections(read, listed, other_side)
                                            : std::vector<std::string>{};
  const modes::ManipulationOptions& o = c.options;
  std::vector<OutputLine> out;
  bool own = false;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::string line(WithoutTrailingBlanks(read[i]));
    std::string name, key, value;
    const bool header = IsSectionLine(line, name);
    const bool entry = !header && IsEntry(line, key, value);
    const auto is = [&](const char* wanted) { return entry && SameLetters(key, wanted); };
    std::string_view replacement;
    // Kept apart from the text, because an empty replacement is a real one: a Prerequisite line
    // becomes an empty line. The first rule that applies wins.
    bool replaced = false;
    auto replace_if = [&](bool when, std::string_view text) {
      if (!when || replaced) return;
      replacement = text;
      replaced = true;
    };
    switch (c.mode) {
      case Mode::kHiddenStructures:
        if (header) own = SameLetters(name, "BIO") || SameLetters(name, "HOSP");
        replace_if(own && is("Cost"), "Cost=0");
        replace_if(own && is("TechLevel"), "TechLevel=1");
        replace_if(own && is("Owner"), allied ? "Owner=allies" : "Owner=soviet");
        break;
      case Mode::kMillionCredits:
        if (header) own = SameLetters(name, allied ? "TENT" : "BARR");
        replace_if(own && is("Cost"), c.cost_choice == '1' ? "Cost=0" : "Cost=2000000");
        break;
      case Mode::kSeveralManipulations:
        if (header) {
          // The added lines belong to the section that ends here, so they must go out before `own`
          // is set for the new one. They carry the number of the header that triggered them.
          if (own) {
            if (o.explodes) out.push_back({"Explodes=yes", Origin::kTrailer, i + 1});
            if (o.invisible) out.push_back({"Invisible=yes", Origin::kTrailer, i + 1});
            if (o.self_healing) out.push_back({"SelfHealing=yes", Origin::kTrailer, i + 1});
            out.push_back({"", Origin::kTrailer, i + 1});
          }
          own = InList(listed, name) &&
                std::find(shared.begin(), shared.end(), name) == shared.end();
        }
        // The two delays and the Owner rule below apply in any section, so they do not ask for
        // `own`.
        replace_if(is("RepairDelay") && o.no_computer_repair, "RepairDelay=999");
        replace_if(is("BuildDelay") && o.no_computer_rebuild, "BuildDelay=999");
        replace_if(own && is("Prerequisite") && o.no_prerequisites, "");
        replace_if(own && is("Power") && o.zero_power, "Power=0");
        replace_if(own && is("TechLevel") && o.level_one, "TechLevel=1");
        replace_if(own && is("Strength") && o.invulnerable, "Strength=999999");
        replace_if(own && is("Cost") && o.zero_cost, "Cost=0");
        replace_if(own && is("Armor") && o.heavy_armor, "Armor=heavy");
        replace_if(own && is("Explodes") && o.explodes, "Explodes=yes");
        replace_if(own && is("Invisible") && o.invisible, "Invisible=yes");
        replace_if(own && is("SelfHealing") && o.self_healing, "SelfHealing=yes");
        // The value must name the whole other side and nobody else. For an Allied player
        // "USSR,Ukraine,BadGuy" gives 0x380 and is replaced, while "USSR" alone gives 0x80 and
        // stays.
        replace_if(is("Owner") && o.build_enemy_units && OwnerHouses(line) == other_side,
                   "Owner=allies,soviet");
        break;
    }
    // A copied line has still lost its trailing spaces.
    out.push_back(replaced ? OutputLine{std::string(replacement), Origin::kReplaced, i + 1}
                           : OutputLine{line, Origin::kCopied, i + 1});
  }
  return out;
}

std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text.substr(0, 60)) {
    if (c >= 32 && c < 127) {
      shown.push_back(c);
    } else {
      char code[8];
      // Without the cast, a negative char would be widened with its sign and print as more than
      // two digits.
      std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
      shown += code;
    }
  }
  if (text.size() > 60) shown += "... (" + std::to_string(text.size()) + " bytes)";
  return shown;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "rules_fuzzer: %s\n", what.c_str());
  // An abort counts as a crash, which is how a fuzzer notices a finding.
  std::abort();
}

void Compare(const std::vector<OutputLine>& expected, std::string_view output) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const OutputLine& want = expected[i];
    const std::string with_end = want.text + "\r\n";
    // Output that ends too early fails here as well, since substr then returns fewer bytes. `pos`
    // moves only past matched text, so it cannot exceed the output's size.
    if (output.substr(pos, with_end.size()) != with_end) {
      Finding("output line " + std::to_string(i + 1) + " (" + OriginName(want.origin) +
              " from input line " + std::to_string(want.input_line) + ") should be \"" +
              Shown(with_end) + "\" but the output there is \"" +
              Shown(output.substr(pos, with_end.size() + 8)) + "\"");
    }
    pos += with_end.size();
  }
  if (pos != output.size())
    Finding("output goes on after its " + std::to_string(expected.size()) + " lines: \"" +
            Shown(output.substr(pos)) + "\"");
}

}  // namespace reference
