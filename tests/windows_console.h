#pragma once

// The console of the Windows console suite, which wine makes of the terminal the suite runs
// on: its modes, screen and cursor read back, keys typed into it, the program started in it.

#include <windows.h>

#include <string>
#include <vector>

namespace windows_console {

HANDLE Input();
HANDLE Output();

DWORD InputMode();
DWORD OutputMode();
WORD Attributes();
CONSOLE_CURSOR_INFO Cursor();

INPUT_RECORD KeyRecord(bool down, WORD repeat, WORD virtual_key, WORD scan_code, char character,
                       DWORD control_keys = 0);

// A row of the screen as characters and attributes; the text without trailing blanks.
struct ScreenRow {
  std::string text;
  std::vector<WORD> attributes;
};

ScreenRow ReadRow(SHORT row, SHORT width);

}  // namespace windows_console
