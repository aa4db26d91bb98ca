#pragma once

#include <string>
#include <string_view>

namespace platform {

// The next key, without echo: one character as typed, or code 0 and the PC scan code for a
// key without a character (F1 = 0,59). Empty when no key is waiting; an empty poll then
// sleeps until input arrives, so a polling loop costs no CPU. The end of redirected input
// ends the program.
std::string PollKey();

// Drops the keys typed so far, so that the next key PollKey returns is one typed from now
// on: a key typed ahead with the last answer must not end a wait that the player has not
// seen yet. Only the Windows console drops them; a terminal's input is left as it is.
void DiscardTypedKeys();

// What PollKey returns for Esc.
inline constexpr std::string_view kEscKey = "\x1b";

}  // namespace platform
