#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// How long a lone Esc waits for the rest of a key sequence before it counts as Esc, unless
// ESCDELAY says otherwise: long enough for a remote terminal's sequence, as vim waits.
constexpr int kEscapeWaitMs = 100;
// Waits longer than this are taken as this: a lone Esc still ends a run within seconds.
constexpr int kLongestEscapeWaitMs = 10000;

// The wait that ESCDELAY, as ncurses reads it (milliseconds, a whole number), asks for: the
// default when it is unset, empty or not a number, at most kLongestEscapeWaitMs.
int EscapeWaitMs(const char* escdelay);

// Sequences the terminal's own description gives for keys, with the scan code each means.
using KeySequences = std::vector<std::pair<std::string, unsigned char>>;

struct DecodedKey {
  std::size_t consumed = 0;  // 0: the bytes so far may be the start of a longer key
  std::string key;
};

// The first key in `pending` bytes from a terminal. With `more_may_follow` the decoder
// waits for bytes that could complete a sequence; without it, it takes what is there.
DecodedKey DecodeKey(std::string_view pending, bool more_may_follow,
                     const KeySequences& terminal_keys = {});

// The SGR sequence for PC colours; 7 on 0, the console's own colour, is the reset.
std::string ColourSequence(int foreground, int background);

}  // namespace platform
