#pragma once

// What the program says, line by line, as the suites of every system expect it.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dialogue {

inline constexpr std::string_view kBanner = " C&C Red Alert - RULES.INI Ruletwister v1.0 ";
inline constexpr std::string_view kSidePrompt = "- Are you (A)llied or (S)oviet? ";
inline constexpr std::string_view kSelect = "Select: ";
inline constexpr std::string_view kAborted = "*** Program aborted!";
// The first line of --help and the one line of --version.
inline constexpr std::string_view kUsageLine = "Usage: ruletwister [--help | --version]";
inline constexpr std::string_view kVersionLine = "ruletwister 1.0";

// The lines from the banner to the one before the side prompt.
inline std::vector<std::string> StartLines() {
  return {
      std::string(kBanner),
      "",
      "** This program was published in the Trickfolio - Jan/1997 **",
      "",
      "Notice: The manipulations you can make with this program affect only on party",
      " specific units. To prevent your opponent from getting the same advantages",
      " as you, units existing on both sides will not be edited! (e.g. a power plant)",
      "",
  };
}

// The lines after the answered side prompt, up to the one before "Select: ".
inline std::vector<std::string> MenuLines() {
  return {
      "",
      "",
      "Manipulation options:",
      "",
      " F1 - Several manipualting options",
      " F2 - Get 1 Mio. credits",
      " F3 - Get 2 hidden structures",
      "",
  };
}

// The lines that a missing probed file leaves after the publication line.
inline std::vector<std::string> NotFoundLines(const std::string& file) {
  return {"", file + " not found! This program has to be in the same directory as",
          "Red Alert and the Rules.Ini"};
}

// Lines ending in CR LF, as a DOS text file holds them.
inline std::string DosText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  return text;
}

inline std::string DosText(std::initializer_list<std::string_view> lines) {
  return DosText(std::vector<std::string>(lines.begin(), lines.end()));
}

}  // namespace dialogue
