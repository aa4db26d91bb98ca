#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "platform/files.h"
#include "rules/text_format.h"

namespace rules {

// Constant names joined into one, so that a name made from another follows it.
template <const std::string_view&... parts>
struct JoinedName {
  static constexpr auto kChars = [] {
    std::array<char, (parts.size() + ...)> chars{};
    auto end = chars.begin();
    ((end = std::copy(parts.begin(), parts.end(), end)), ...);
    return chars;
  }();
  static constexpr std::string_view kName{kChars.data(), kChars.size()};
};

inline constexpr std::string_view kRuleFile = "RULES.INI";
inline constexpr std::string_view kBackupFile = "RULES.BAK";
// The rewrite's own scratch names beside them: the new text (N) and the backup-to-be (K).
inline constexpr std::string_view kScratchSuffix = ".ruletwister-new";
inline constexpr std::string_view kNewTextFile = JoinedName<kRuleFile, kScratchSuffix>::kName;
inline constexpr std::string_view kNewBackupFile = JoinedName<kBackupFile, kScratchSuffix>::kName;
// The platform layer names its lock file without knowing the rule file's name.
inline constexpr std::string_view kLockSuffix = ".ruletwister-lock";
static_assert(platform::kLockFile == JoinedName<kRuleFile, kLockSuffix>::kName,
              "the lock file is named after the rule file");

// Writes the new text through `pass` into a replacement beside the rule file and puts it in
// the rule file's place in one step, keeping the former one as the backup. A failure before
// that step leaves every file as it was; one after it puts the former rule file back, and the
// older backup may be gone (the failure's note says so). Finishes or undoes first what an
// interrupted run left. `on_lock_wait`, if given, is called once when another holder of the
// folder has kept the run waiting for half a second. The pass may read the rule file from
// `source` as often as it needs.
using TextPass = std::function<void(const ReadBytesAt& source, LineWriter& writer)>;
void ReplaceRuleFile(const TextPass& pass, void (*on_lock_wait)() = nullptr);

}  // namespace rules
