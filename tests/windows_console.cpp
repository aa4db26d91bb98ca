/*
 * Gives tests the real console behind the standard handles: its modes, cursor and screen cells are
 * read back, and key events are built for its input. Set-up first proves that a console is there
 * and drops queued keys; for a program run it then blanks the screen and turns processed input
 * off, which tear-down turns on again. The mode, attribute and cursor readers use EXPECT, so a
 * failed call marks the test failed and yields zeros.
 */
#include "tests/windows_console.h"

namespace windows_console {

void ConsoleTest::SetUp() {
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(Input(), &mode) && GetConsoleMode(Output(), &mode))
      << "no console: run these tests on a terminal";
  FlushConsoleInputBuffer(Input());
}

void ProgramRunTest::SetUp() {
  ConsoleTest::SetUp();
  // A failed ASSERT returns only from the base's SetUp, so without this check the set-up would go
  // on without a console.
  if (HasFatalFailure()) return;
  screen_ = ResetScreen();
  ASSERT_GE(screen_.Y, 25) << "the screen is too small for the run";
  ASSERT_GE(screen_.X, 80);
  former_mode_ = InputMode() & ~ENABLE_PROCESSED_INPUT;
  ASSERT_TRUE(SetConsoleMode(Input(), former_mode_));
}

void ProgramRunTest::TearDown() {
  FlushConsoleInputBuffer(Input());
  SetConsoleTextAttribute(Output(), 0x07);
  SetConsoleMode(Input(), former_mode_ | ENABLE_PROCESSED_INPUT);
}

// Looked up at each call, so a replaced standard handle is seen; the handle is not the caller's to
// close.
HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }
HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

DWORD InputMode() {
  DWORD mode = 0;
  EXPECT_TRUE(GetConsoleMode(Input(), &mode));
  return mode;
}

DWORD OutputMode() {
  DWORD mode = 0;
  EXPECT_TRUE(GetConsoleMode(Output(), &mode));
  return mode;
}

WORD Attributes() {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  EXPECT_TRUE(GetConsoleScreenBufferInfo(Output(), &screen));
  return screen.wAttributes;
}

CONSOLE_CURSOR_INFO Cursor() {
  CONSOLE_CURSOR_INFO cursor{};
  EXPECT_TRUE(GetConsoleCursorInfo(Output(), &cursor));
  return cursor;
}

INPUT_RECORD KeyRecord(bool down, WORD repeat, WORD virtual_key, WORD scan_code, char character,
                       DWORD control_keys) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = repeat;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.wVirtualScanCode = scan_code;
  record.Event.KeyEvent.uChar.AsciiChar = character;
  record.Event.KeyEvent.dwControlKeyState = control_keys;
  return record;
}

ScreenRow ReadRow(SHORT row, SHORT width) {
  ScreenRow result{std::string(width, ' '), std::vector<WORD>(width)};
  DWORD read = 0;
  ReadConsoleOutputCharacterA(Output(), result.text.data(), width, {0, row}, &read);
  ReadConsoleOutputAttribute(Output(), result.attributes.data(), width, {0, row}, &read);
  // "Select:   " has its last non-blank at 6 and is cut from 7; in a blank row npos + 1 wraps to
  // 0, which empties the text. The attributes keep the full width.
  result.text.erase(result.text.find_last_not_of(' ') + 1);
  return result;
}

COORD ResetScreen(WORD colours) {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  EXPECT_TRUE(GetConsoleScreenBufferInfo(Output(), &screen));
  DWORD written = 0;
  const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  FillConsoleOutputCharacterA(Output(), ' ', cells, {0, 0}, &written);
  FillConsoleOutputAttribute(Output(), colours, cells, {0, 0}, &written);
  // The fill colours only the cells already there; this colours what is written later.
  SetConsoleTextAttribute(Output(), colours);
  SetConsoleCursorPosition(Output(), {0, 0});
  const CONSOLE_CURSOR_INFO visible{25, TRUE};
  SetConsoleCursorInfo(Output(), &visible);
  return screen.dwSize;
}

}  // namespace windows_console
