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
constexpr std::size_t kLongest = 32767;
// Eight runs and a few bytes reach the longest line and just past it; more runs would
// only slow the fuzzer down.
constexpr std::size_t kRunLength = 4095;
constexpr int kMostRuns = 9;
constexpr unsigned char kRunMarker = 0xFF;

bool InList(const rules::SectionList& list, std::string_view header) {
  return std::find(list.headers.begin(), list.headers.end(), header) != list.headers.end();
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

FuzzCase Decode(const std::uint8_t* data, std::size_t size) {
  FuzzCase c;
  const unsigned flags = data[0];
  c.side = flags & 1 ? rules::Side::Soviet : rules::Side::Allied;
  constexpr Mode kModes[] = {Mode::kSeveralManipulations, Mode::kMillionCredits,
                             Mode::kHiddenStructures, Mode::kSeveralManipulations};
  c.mode = kModes[(flags >> 1) & 3];
  c.cost_choice = flags & 8 ? '2' : '1';
  const unsigned answers = data[1] | (data[2] << 8);
  for (std::size_t i = 0; i < std::size(modes::kQuestions); ++i)
    c.options.*modes::kQuestions[i].flag = (answers >> i) & 1;
  c.read_buffer = kReadBuffers[data[3] & 7];
  c.largest_read = kLargestReads[(data[3] >> 3) & 7];
  c.write_buffer = kWriteBuffers[(data[3] >> 6) & 3];
  int runs_left = flags & 16 ? kMostRuns : 0;
  for (std::size_t i = 4; i < size; ++i) {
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
  const std::string_view data = file.substr(0, std::min(file.find(kCtrlZ), file.size()));
  if (data.empty()) {
    result.fails = true;  // nothing to read
    return result;
  }
  std::size_t pos = 0;
  do {
    std::string line;
    while (pos < data.size()) {
      const char c = data[pos++];
      if (c == 0) continue;
      if (c == kLineFeed) break;
      if (c == kReturn) {
        if (pos < data.size() && data[pos] == kLineFeed) ++pos;
        break;
      }
      line.push_back(c);
    }
    if (line.size() > kLongest) {
      result.fails = true;
      return result;
    }
    result.lines.push_back(std::move(line));
  } while (pos < data.size());
  return result;
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string KeyOf(std::string_view line) {
  std::string key(line.substr(std::min(line.find_first_not_of(' '), line.size())));
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

std::vector<OutputLine> ReferenceOutput(const FuzzCase& c, const std::vector<std::string>& read) {
  const bool allied = c.side == rules::Side::Allied;
  const rules::SectionList own_sections = rules::LoadSectionList(c.side);
  const modes::ManipulationOptions& o = c.options;
  std::vector<OutputLine> out;
  bool own = false;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::string line(WithoutTrailingBlanks(read[i]));
    const std::string key = KeyOf(line);
    const bool header = line.starts_with('[');
    std::string_view replacement;
    bool replaced = false;
    auto replace_if = [&](bool when, std::string_view text) {
      if (!when) return;
      replacement = text;
      replaced = true;
    };
    switch (c.mode) {
      case Mode::kHiddenStructures:
        if (header) own = false;
        if (key == "[BIO]" || key == "[HOSP]") own = true;
        replace_if(own && key.starts_with("COST="), "Cost=0");
        replace_if(own && key.starts_with("TECHLEVEL="), "TechLevel=1");
        replace_if(own && key.starts_with("OWNER="), allied ? "Owner=allies" : "Owner=soviet");
        break;
      case Mode::kMillionCredits:
        if (header) own = false;
        if (key == (allied ? "[TENT]" : "[BARR]")) own = true;
        replace_if(own && key.starts_with("COST="),
                   c.cost_choice == '1' ? "Cost=0" : "Cost=2000000");
        break;
      case Mode::kSeveralManipulations:
        if (header) {
          if (own) {
            if (o.explodes) out.push_back({"Explodes=yes", Origin::kTrailer, i + 1});
            if (o.invisible) out.push_back({"Invisible=yes", Origin::kTrailer, i + 1});
            if (o.self_healing) out.push_back({"SelfHealing=yes", Origin::kTrailer, i + 1});
            out.push_back({"", Origin::kTrailer, i + 1});
          }
          own = InList(own_sections, line);
        }
        replace_if(key.starts_with("REPAIRDELAY=") && o.no_computer_repair, "RepairDelay=999");
        replace_if(key.starts_with("BUILDDELAY=") && o.no_computer_rebuild, "BuildDelay=999");
        replace_if(own && key.starts_with("PREREQUISITE=") && o.no_prerequisites, "");
        replace_if(own && key.starts_with("POWER=") && o.zero_power, "Power=0");
        replace_if(own && key.starts_with("TECHLEVEL=") && o.level_one, "TechLevel=1");
        replace_if(own && key.starts_with("STRENGTH=") && o.invulnerable, "Strength=999999");
        replace_if(own && key.starts_with("COST=") && o.zero_cost, "Cost=0");
        replace_if(own && key.starts_with("ARMOR=") && o.heavy_armor, "Armor=heavy");
        replace_if(own && key.starts_with("EXPLODES=") && o.explodes, "Explodes=yes");
        replace_if(own && key.starts_with("INVISIBLE=") && o.invisible, "Invisible=yes");
        replace_if(own && key.starts_with("SELFHEALING=") && o.self_healing, "SelfHealing=yes");
        replace_if(key == (allied ? "OWNER=SOVIET" : "OWNER=ALLIES") && o.build_enemy_units,
                   "Owner=allies,soviet");
        break;
    }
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
      std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
      shown += code;
    }
  }
  if (text.size() > 60) shown += "... (" + std::to_string(text.size()) + " bytes)";
  return shown;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "rules_fuzzer: %s\n", what.c_str());
  std::abort();
}

void Compare(const std::vector<OutputLine>& expected, std::string_view output) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const OutputLine& want = expected[i];
    const std::string with_end = want.text + "\r\n";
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
