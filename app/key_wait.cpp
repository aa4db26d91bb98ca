/*
 * Drops earlier keys, shows the prompt and polls for a key, swallowing ordinary exceptions so that
 * a failed wait ends quietly.
 */
#include "app/key_wait.h"

#include <exception>

#include "platform/keyboard.h"
#include "platform/process.h"

namespace app {

void WaitForAnyKey(void (*show)(std::string_view text)) {
  try {
    platform::DiscardTypedKeys();
    show("Hit any key to return to system");
    while (platform::PollKey().empty() && !platform::TerminationRequested()) {
    }
  } catch (const platform::ProgramEnd&) {
  } catch (const std::exception&) {
  }
}

}  // namespace app
