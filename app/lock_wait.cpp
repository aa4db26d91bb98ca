/*
 * Prints one notice through platform::ReportFailure and returns; it does no waiting itself.
 */
#include "app/lock_wait.h"

#include "platform/console.h"

namespace app {

void SayWaitingForLock() {
  platform::ReportFailure(
      "Another run or program is using the files in this folder; waiting for it.");
}

}  // namespace app
