/*
 * Looks NO_COLOR up afresh at each call, keeping no state.
 */
#include "platform/no_colour.h"

#include <cstdlib>

namespace platform {

// Even "0" counts as a request: only emptiness is tested.
bool NoColourRequested() {
  const char* setting = std::getenv("NO_COLOR");
  return setting != nullptr && *setting != '\0';
}

}  // namespace platform
