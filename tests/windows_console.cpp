#include "tests/windows_console.h"

#include <gtest/gtest.h>

namespace windows_console {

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
  result.text.erase(result.text.find_last_not_of(' ') + 1);
  return result;
}

}  // namespace windows_console
