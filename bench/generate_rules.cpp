#include "bench/generate_rules.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "rules/section_lists.h"

namespace bench {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kShortestLine = 8;
constexpr std::size_t kLongestLine = 30;

// Sections that both sides have, or that belong to no side.
constexpr std::string_view kSharedSections[] = {"POWR", "APWR", "PROC", "FACT",   "WEAP",   "DOME",
                                                "FIX",  "SILO", "HPAD", "E1",     "HARV",   "MCV",
                                                "TRAN", "LST",  "90mm", "Dragon", "General"};
constexpr std::string_view kHiddenStructures[] = {"BIO", "HOSP"};

// A value is a number from `low` to `high` unless `words` gives the choices.
struct KeyShape {
  std::string_view key;
  int low;
  int high;
  std::vector<std::string_view> words;
};

const std::vector<KeyShape> kKeys = {
    {"Cost", 100, 3000, {}},
    {"TechLevel", -1, 13, {}},
    {"Owner", 0, 0, {}},  // the section's own: see OwnerOf
    {"Prerequisite", 0, 0, {"weap", "proc,dome", "tent", "barr,weap", "atek"}},
    {"Strength", 50, 1500, {}},
    {"Armor", 0, 0, {"none", "wood", "light", "heavy", "concrete"}},
    {"Speed", 3, 30, {}},
    {"Sight", 1, 10, {}},
    {"Primary", 0, 0, {"90mm", "Dragon", "M1Carbine", "TeslaZap", "Maverick"}},
    {"Points", 10, 80, {}},
    {"Power", -150, 200, {}},
    {"Passengers", 1, 5, {}},
    {"Cloakable", 0, 0, {"yes", "no"}},
    {"Crushable", 0, 0, {"yes", "no"}},
    {"ROT", 1, 10, {}},
    {"Ammo", 1, 50, {}},
    {"RepairDelay", 1, 30, {}},
    {"BuildDelay", 1, 30, {}},
};

constexpr std::string_view kComments[] = {"; cheap",  "; tuned",   "; was 800", "; slow",
                                          "; hidden", "; testing", "; x"};

// Long lines: a comment after the value out to 32 to 120 bytes, from these words.
constexpr std::size_t kLongLineFirst = 32;
constexpr std::size_t kLongLineLast = 120;
constexpr std::string_view kCommentWords[] = {
    "was", "changed", "for",      "the",   "second", "campaign", "mission", "balance",
    "see", "notes",   "Westwood", "patch", "1.08",   "slower",   "than",    "before"};

// Fixed-seed xorshift, so every run of a benchmark reads the same text.
class Random {
 public:
  std::uint32_t Below(std::uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ % n);
  }
  bool OneIn(std::uint32_t n) { return Below(n) == 0; }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15u;
};

// The owners a section of the game's own file names: the side of a listed section, both
// sides for any other. Never followed by a comment, so that the owner lines are ones that
// every version of this program read alike.
std::string_view OwnerOf(std::string_view name) {
  if (rules::LoadSectionList(rules::Side::Allied).Find(name)) return "allies";
  if (rules::LoadSectionList(rules::Side::Soviet).Find(name)) return "soviet";
  return "allies,soviet";
}

std::vector<std::string_view> SectionNames(SectionMix mix) {
  std::vector<std::string_view> names;
  const auto add_list = [&names](rules::Side side) {
    const rules::SectionList list = rules::LoadSectionList(side);
    names.insert(names.end(), list.names.begin(), list.names.end());
  };
  add_list(rules::Side::Allied);
  if (mix == SectionMix::AlliedOnly) return names;
  add_list(rules::Side::Soviet);
  names.insert(names.end(), std::begin(kSharedSections), std::end(kSharedSections));
  names.insert(names.end(), std::begin(kHiddenStructures), std::end(kHiddenStructures));
  return names;
}

void AppendLongComment(Random& random, std::string& line) {
  const std::size_t size =
      kLongLineFirst + random.Below(static_cast<std::uint32_t>(kLongLineLast - kLongLineFirst + 1));
  line += " ;";
  while (line.size() < size) {
    line += ' ';
    line += kCommentWords[random.Below(std::size(kCommentWords))];
  }
  line.resize(size);
}

void AppendKeyLine(Random& random, LineLengths lengths, std::string_view owner, std::string& out) {
  const KeyShape& shape = kKeys[random.Below(kKeys.size())];
  std::string line;
  if (random.OneIn(64)) line = "  ";  // an indented line
  line += shape.key;
  line += '=';
  if (shape.key == "Owner") {
    line += owner;
    if (random.OneIn(32)) line += ' ';  // a trailing blank
    out += line;
    out += kLineEnd;
    return;
  }
  if (shape.words.empty()) {
    line += std::to_string(shape.low + static_cast<int>(random.Below(shape.high - shape.low + 1)));
  } else {
    line += shape.words[random.Below(shape.words.size())];
  }
  // Comments after some values, and after every value too short on its own.
  if (line.size() < kShortestLine || random.OneIn(8)) {
    const std::size_t first = random.Below(std::size(kComments));
    for (std::size_t i = 0; i < std::size(kComments); ++i) {
      const std::string_view comment = kComments[(first + i) % std::size(kComments)];
      const std::size_t size = line.size() + 1 + comment.size();
      if (size >= kShortestLine && size <= kLongestLine) {
        line += ' ';
        line += comment;
        break;
      }
    }
  }
  if (lengths == LineLengths::Realistic && random.OneIn(6)) AppendLongComment(random, line);
  if (random.OneIn(32) && line.size() < kLongestLine) line += ' ';  // a trailing blank
  out += line;
  out += kLineEnd;
}

}  // namespace

std::string GenerateRules(std::size_t size, SectionMix mix, LineLengths lengths) {
  const std::vector<std::string_view> names = SectionNames(mix);
  Random random;
  std::string out;
  out.reserve(size + 1024);
  while (out.size() < size) {
    if (random.OneIn(4)) {
      out += "; ------------------";
      out += kLineEnd;
    }
    const std::string_view name = names[random.Below(names.size())];
    out += '[';
    out += name;
    out += ']';
    out += kLineEnd;
    const std::string_view owner = OwnerOf(name);
    const std::uint32_t lines = 6 + random.Below(11);
    for (std::uint32_t i = 0; i < lines; ++i) AppendKeyLine(random, lengths, owner, out);
    out += kLineEnd;
  }
  return out;
}

}  // namespace bench
