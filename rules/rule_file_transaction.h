#pragma once

#include <functional>
#include <string_view>

#include "rules/text_format.h"

namespace rules {

inline constexpr std::string_view kRuleFile = "RULES.INI";
inline constexpr std::string_view kBackupFile = "RULES.BAK";
// The rewrite's own scratch names beside them: the new text (N) and the backup-to-be (K).
inline constexpr std::string_view kNewTextFile = "RULES.INI.ruletwister-new";
inline constexpr std::string_view kNewBackupFile = "RULES.BAK.ruletwister-new";

// Writes the new text through `pass` into a replacement beside the rule file and puts it in
// the rule file's place in one step, keeping the former one as the backup. A failure before
// that step leaves every file as it was; one after it puts the former rule file back, and the
// older backup may be gone (the failure's note says so). Finishes or undoes first what an
// interrupted run left. `on_lock_wait`, if given, is called once when another holder of the
// folder has kept the run waiting for half a second.
using TextPass = std::function<void(LineReader& reader, LineWriter& writer)>;
void ReplaceRuleFile(const TextPass& pass, void (*on_lock_wait)() = nullptr);

}  // namespace rules
