#pragma once

// What the program says, line by line, as the suites of every system expect it.

#include <string>
#include <string_view>
#include <vector>

#include "tests/test_files.h"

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

// Mode F1's questions in the order they are asked, each followed by kYesNo.
inline constexpr std::string_view kSeveralManipulationsQuestions[] = {
    "- Allow computer to repair its units",
    "- Allow computer to rebuild destroyed structures",
    "- Set costs for your units to zero",
    "- Set armor of your units to heavy",
    "- Make your units invulnerable",
    "- Make all units available at Level 1",
    "- Set the power requirement of your buildings to zero",
    "- Delete prerequirements (e.g. a factory for a tank?)",
    "- Shell all units explode when destroyed",
    "- Make all units invisible for your opponent",
    "- Enable self-healing for all units",
    "- Ability to build enemy's units",
};
inline constexpr std::string_view kYesNo = " (Y/N)? ";

// The lines that a missing probed file leaves after the publication line.
inline std::vector<std::string> NotFoundLines(const std::string& file) {
  return {"", file + " not found! This program has to be in the same directory as",
          "Red Alert and the Rules.Ini"};
}

// The line that says why a run failed, after "Fatal error!" or a probe's message, for each
// reason the player can take away; `name` is a file's, `folder` the folder's own name.
namespace why {
inline std::string NotWritable(const std::string& folder) {
  return "You may not write in " + folder + "; get write access, then run again.";
}
inline std::string ReadOnlyDisk(const std::string& folder) {
  return folder + " is on a read-only disk; copy the game to another one.";
}
inline std::string DiskFull(const std::string& folder) {
  return "The disk of " + folder + " is full; free some space, then run again.";
}
inline std::string QuotaUsedUp(const std::string& folder) {
  return "Your disk quota for " + folder + " is used up; free some space first.";
}
inline std::string WriteProtected(const std::string& name) {
  return name + " is write-protected; remove the protection, then run again.";
}
inline std::string InUse(const std::string& name) {
  return name + " is open in another program (the game?); close it first.";
}
inline std::string Unreadable(const std::string& name) {
  return name + " is there, but you may not read it; get read access first.";
}
inline std::string NotPlainFile(const std::string& name) {
  return name + " is not a plain file; move it away, then run again.";
}
inline std::string Directory(const std::string& name) {
  return name + " is a directory; move it away, then run again.";
}
inline std::string OtherUsers(const std::string& name, const std::string& owner) {
  return name + " belongs to " + owner + "; only they or root can remove it.";
}
inline std::string Empty(const std::string& name) {
  return name + " is empty; put the game's rule file in its place.";
}
inline std::string LineTooLong(int line, const std::string& name) {
  return "Line " + std::to_string(line) + " of " + name +
         " is longer than 32767 bytes; shorten it, then run again.";
}
inline std::string LockHeld(const std::string& folder) {
  return "Another run or program holds " + folder + "; let it end, then run again.";
}
inline constexpr std::string_view kLockWait =
    "Another run or program is using the files in this folder; waiting for it.";
}  // namespace why

// The screen from the banner to the line before "Select: ", the side answered with `side_echo`.
inline std::vector<std::string> MenuScreen(std::string_view side_echo) {
  std::vector<std::string> lines = StartLines();
  lines.push_back(std::string(kSidePrompt).append(side_echo));
  for (std::string& line : MenuLines()) lines.push_back(std::move(line));
  return lines;
}

using test_files::DosText;

}  // namespace dialogue
