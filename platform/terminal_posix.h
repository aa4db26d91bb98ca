#pragma once

// Shared between the POSIX console, keyboard and signal handling; not for other layers.

#include "platform/terminal_codes.h"

namespace platform::posix {

struct TerminalState {
  bool input_is_terminal = false;
  bool output_is_terminal = false;
  bool colours = false;            // SGR colour sequences are understood
  bool cursor_visibility = false;  // DECTCEM is understood
  KeySequences function_keys;      // what the terminal's description says F1-F3 send
};

// Filled in by ConsoleSession; all false outside one.
const TerminalState& Terminal();

// Puts the console back as the program found it: cursor, colours, settings. Safe to call
// from a signal handler; does nothing outside a ConsoleSession.
void RestoreConsoleFromSignal() noexcept;

// A descriptor that becomes readable when a termination request arrives, so that a
// wait can include it.
int TerminationDescriptor();

}  // namespace platform::posix
