#include "modes/hidden_structures.h"

#include "app/lock_wait.h"
#include "platform/console.h"

namespace modes {

void RunHiddenStructures(app::RunState& state) {
  rules::RewriteRuleFile(HiddenStructuresRule(state.side, state.in_own_section),
                         app::SayWaitingForLock);
  platform::PrintLine();
  platform::PrintLine("Manipulations done successfully!");
  platform::PrintLine("Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)");
}

}  // namespace modes
