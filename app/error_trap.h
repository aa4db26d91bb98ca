#pragma once

#include <exception>

#include "app/run_state.h"

namespace app {

// The one end of every failure: names the probed file as missing during the start-up
// probe, else "Fatal error!", and then on the error stream the line that says why and, if
// the failure left something the user must know of, its note. A failure while it runs gets the
// system's short report and, on a console, a wait for a key. Returns whether it waited for a key.
bool ErrorTrap(const RunState& state, const std::exception& failure);

}  // namespace app
