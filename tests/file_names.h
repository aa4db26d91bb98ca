#pragma once

// The names of the files the program reads and writes, taken from the program, so that a
// renamed file changes the suites in one place; and names spelled otherwise, made from them.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "rules/rule_file_transaction.h"

namespace file_names {

inline const std::string kRuleFile(rules::kRuleFile);
inline const std::string kBackup(rules::kBackupFile);
inline const std::string kNewText(rules::kNewTextFile);
inline const std::string kNewBackup(rules::kNewBackupFile);
inline const std::string kLock(platform::kLockFile);

inline std::string Lower(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The part before the last dot in lower case: "rules.BAK".
inline std::string LowerStem(std::string_view name) {
  const std::size_t dot = std::min(name.rfind('.'), name.size());
  return Lower(name.substr(0, dot)).append(name.substr(dot));
}

// Each part between dots with a capital first letter: "Rules.Bak".
inline std::string Capitalised(std::string_view name) {
  std::string spelled = Lower(name);
  for (std::size_t at = 0; at < spelled.size(); at = spelled.find('.', at) + 1) {
    spelled[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(spelled[at])));
    if (spelled.find('.', at) == std::string::npos) break;
  }
  return spelled;
}

// Names in the order a sorted listing gives them.
inline std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Names sorted and joined by blanks, as a listing of a directory shows them.
inline std::string Listing(const std::vector<std::string>& names) {
  std::string listing;
  for (const std::string& name : Sorted(names)) listing += (listing.empty() ? "" : " ") + name;
  return listing;
}

}  // namespace file_names
