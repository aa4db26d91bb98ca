#pragma once

#include <string_view>

namespace app {

// Shows "Hit any key to return to system" through `show` and waits for one key, typed after
// the text was shown where the keyboard can tell (platform::DiscardTypedKeys). A failure
// to show the text or to read a key, the end of the input and a termination request end
// the wait; a request then takes its course as anywhere else.
void WaitForAnyKey(void (*show)(std::string_view text));

}  // namespace app
