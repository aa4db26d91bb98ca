#pragma once

#include "app/run_state.h"

namespace app {

// The dialogue from the banner to the chosen mode's end.
void RunDriver(RunState& state);

// The whole program: the dialogue with every failure caught by the error trap. Returns
// the exit code.
int RunProgram();

}  // namespace app
