#include "modes/several_manipulations.h"

#include "app/lock_wait.h"
#include "app/prompts.h"
#include "platform/console.h"

namespace modes {

void RunSeveralManipulations(app::RunState& state) {
  using platform::PrintLine;
  PrintLine();
  ManipulationOptions options;
  for (const Question& question : kQuestions) {
    platform::Print(question.text);
    options.*question.flag = app::AskYesNo() == question.set_by_yes;
  }

  rules::RewriteRuleFile(
      SeveralManipulationsRule(options, state.side, state.section_list, state.in_own_section),
      app::SayWaitingForLock);
  PrintLine();
  PrintLine("Manipulations done successfully!");
  PrintLine();
  PrintLine("You'll have to start a new level or restart your current level to be able");
  PrintLine("to use these little advantages you'll have now!");
  PrintLine("To undo all manipulations or if you want to play the other party you'll have");
  PrintLine("to reinstall the original RULES.INI.");
}

}  // namespace modes
