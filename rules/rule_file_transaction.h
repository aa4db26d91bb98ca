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
// older backup may be gone. Finishes or undoes first what an interrupted run left. The pass
// may read the rule file from `source` as often as it needs.
using TextPass = std::function<void(const ReadBytesAt& source, LineWriter& writer)>;
void ReplaceRuleFile(const TextPass& pass);

}  // namespace rules
