#pragma once

#include "app/run_state.h"

namespace app {

// The one end of every failure: names the probed file as missing during the start-up
// probe, else "Fatal error!". A failure while it runs gets the system's short report.
void ErrorTrap(const RunState& state);

}  // namespace app
