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

// For a run of the program on this console: a blank screen of at least 80 by 25 cells, and
// Ctrl+C an ordinary key while keys are typed into a program that already runs (with
// processed input on, one queued would be a signal to this process). The run must leave
// the input mode `former_mode_`.
class ProgramRunTest : public ConsoleTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  COORD screen_{};
  DWORD former_mode_ = 0;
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

// Blanks the screen in `colours`, which become the console's own, the cursor at the top left
// and visible at its usual height; returns the screen's size.
COORD ResetScreen(WORD colours = 0x07);

}  // namespace windows_console
