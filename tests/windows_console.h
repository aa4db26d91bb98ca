#pragma once

// The console of the Windows console suite, which wine makes of the terminal the suite runs
// on: its modes, screen and cursor read back, keys typed into it, the program started in it.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace windows_console {

// Fails the test at once where there is no console, and starts with no keys queued.
class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override;
};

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

// Blanks the screen in the console's own colours, the cursor at the top left and visible at
// its usual height; returns the screen's size.
COORD ResetScreen();

}  // namespace windows_console
