#pragma once

#include <string>

#include "platform/failure.h"

namespace app {

// The one line that tells a player what went wrong and what to do about it, under 80
// columns; empty for a file that is simply missing, which the trap's own message says.
std::string CauseLine(const platform::Failure& failure);

}  // namespace app
