#pragma once

// Shared between the Windows console, keyboard and control handling; not for other layers.
// Plain types only, so that the key table can be tested without a console.

#include <string>
#include <vector>

namespace platform::win32 {

struct ConsoleState {
  bool input_is_console = false;
  bool output_is_console = false;
  bool colours = false;  // the output is the console and NO_COLOR does not forbid colours
};

// Filled in by ConsoleSession; all false outside one.
const ConsoleState& Console();

// An event handle (a HANDLE) that is signalled when the system asks the program to end, so
// that a wait can include it.
void* TerminationEvent();

// The fields of a console key event that decide which keys it stands for.
struct KeyEvent {
  bool key_down = true;
  unsigned repeat_count = 1;
  unsigned virtual_key = 0;
  unsigned scan_code = 0;
  unsigned char character = 0;  // in the console's input code page; 0 for none
  unsigned long control_keys = 0;
};

// The PC keys one event stands for, each one character or code 0 and a scan code; none
// for a key going up, a lone modifier or Ctrl+Break.
std::vector<std::string> KeysFor(const KeyEvent& event);

}  // namespace platform::win32
