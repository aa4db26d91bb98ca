#pragma once

#include <exception>

#include "app/run_state.h"

namespace app {

// The one end of every failure: names the probed file as missing during the start-up
// probe, else "Fatal error!", and then the failure's note for the user, if it has one, on
// the error stream. A failure while it runs gets the system's short report.
void ErrorTrap(const RunState& state, const std::exception& failure);

}  // namespace app
