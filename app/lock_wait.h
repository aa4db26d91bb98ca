#pragma once

namespace app {

// Tells the player, on the error stream beside the notes, that another run or program holds
// the folder and the rewrite waits for it.
void SayWaitingForLock();

}  // namespace app
