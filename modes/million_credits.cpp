/*
 * Changes one cost entry in the rule file, in the section that the player's side picks. The player
 * is first told how the trick works and asked for one of two costs; that answer and the side then
 * fix a line rule, which the rewrite applies to the text in order. Headers switch a shared flag
 * that decides whether a later cost entry is replaced.
 */
#include "modes/million_credits.h"

#include <optional>
#include <string>
#include <string_view>

#include "app/lock_wait.h"
#include "app/prompts.h"
#include "platform/console.h"
#include "rules/ini_lines.h"

namespace modes {

rules::LineRule MillionCreditsRule(rules::Side side, char cost_choice, bool& in_own_section) {
  const std::string_view target_section = side == rules::Side::Allied ? "TENT" : "BARR";
  // Any choice but '1' gives the high cost. Both texts are literals, so the views the rule keeps
  // and returns stay valid after this function ends.
  const std::string_view cost_line = cost_choice == '1' ? "Cost=0" : "Cost=2000000";
  return [target_section, cost_line, &in_own_section](const rules::RuleLine& current,
                                                      rules::LineWriter&) -> std::string_view {
    if (const std::optional<std::string_view> name = rules::SectionName(current.key)) {
      in_own_section = *name == target_section;
      return current.line;
    }
    // For the Allied side and choice '2', a Cost=300 under [TENT] becomes Cost=2000000, while one
    // under [BARR] stays. Entries before the first header go by the value the caller left in the
    // flag.
    if (in_own_section && rules::EntryKey(current.key) == "COST") return cost_line;
    return current.line;
  };
}

void RunMillionCredits(app::RunState& state) {
  using platform::PrintLine;
  // Kept in the singular, as the texts below add the plural s themselves.
  const std::string building_word = state.side == rules::Side::Allied ? "training tent" : "barrack";

  PrintLine();
  PrintLine("The process to get 1 Mio credits is a bit difficult, but it works");
  PrintLine("perfectly. The manipulators use the " + building_word + " to give you much, much");
  PrintLine("credits. If you're going to build a new " + building_word + " you'll have to set the");
  PrintLine("cost for this structure to zero. When you've built at least 2 " + building_word + "s");
  PrintLine("you can save your game and set the costs to 1 million.");
  PrintLine("After reloading your save game you only have to sell one " + building_word + ".");
  PrintLine("Guess what the credits counter does????");
  PrintLine();
  PrintLine(" 1 - Set the cost for the " + building_word + "s to zero");
  PrintLine(" 2 - Set the cost for the " + building_word + "s to maximum");
  PrintLine();
  platform::Print("Select: ");
  const char cost_choice = app::AskChoice('1', '2');

  rules::RewriteRuleFile(MillionCreditsRule(state.side, cost_choice, state.in_own_section),
                         app::SayWaitingForLock);
  PrintLine();
  PrintLine("Manipulations done successfully!");
}

}  // namespace modes
