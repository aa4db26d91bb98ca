#pragma once

#include <string>

#include "platform/failure.h"

namespace app {

// The one line that tells a player what went wrong and what to do about it, under 80
// columns: a name too long for them is shortened at its front.
std::string CauseLine(const platform::Failure& failure);

}  // namespace app
