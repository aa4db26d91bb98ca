/*
 * Checks how one console key event becomes the strings a program reads as keys. Each row of a
 * constant table pairs a hand-built event with the exact list expected, and one parameterized test
 * passes the event to KeysFor and compares the two. The rows cover function keys with modifiers,
 * plain characters, Alt combinations, lone modifier keys, key releases and repeat counts. The rows
 * share no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/console_win32.h"

namespace {

using platform::win32::KeyEvent;
using Keys = std::vector<std::string>;

// Builds a two-byte string, a zero byte and then the code. The braces make a list of characters,
// so the leading zero counts towards the length instead of ending the text. Extended(134) narrows
// to the byte 0x86.
std::string Extended(int scan_code) { return std::string{'\0', static_cast<char>(scan_code)}; }

// The table fills these fields by position, so a change to their order must be made in every row
// too.
struct KeyCase {
  const char* name;
  KeyEvent event;
  // One string for each key press, in order: a repeat count of 3 on 'n' expects three "n" entries,
  // and a key release expects an empty list.
  Keys expected;
};

// Events as the console reports them: down, repeat, virtual key, scan code, character, state.
const KeyCase kKeyCases[] = {
    {"F1", {true, 1, VK_F1, 0x3B, 0, 0}, {Extended(59)}},
    {"F2", {true, 1, VK_F2, 0x3C, 0, 0}, {Extended(60)}},
    {"F3", {true, 1, VK_F3, 0x3D, 0, 0}, {Extended(61)}},
    {"F3WithNumLockOn", {true, 1, VK_F3, 0x3D, 0, NUMLOCK_ON}, {Extended(61)}},
    {"ShiftF1", {true, 1, VK_F1, 0x3B, 0, SHIFT_PRESSED}, {Extended(84)}},
    {"CtrlF2", {true, 1, VK_F2, 0x3C, 0, LEFT_CTRL_PRESSED}, {Extended(95)}},
    {"RightCtrlF1", {true, 1, VK_F1, 0x3B, 0, RIGHT_CTRL_PRESSED}, {Extended(94)}},
    {"AltF3", {true, 1, VK_F3, 0x3D, 0, LEFT_ALT_PRESSED}, {Extended(106)}},
    {"F10", {true, 1, VK_F10, 0x44, 0, 0}, {Extended(68)}},
    {"F12", {true, 1, VK_F12, 0x58, 0, 0}, {Extended(134)}},
    {"ShiftF11", {true, 1, VK_F11, 0x57, 0, SHIFT_PRESSED}, {Extended(135)}},
    {"LowerCaseA", {true, 1, 'A', 0x1E, 'a', 0}, {"a"}},
    {"UpperCaseS", {true, 1, 'S', 0x1F, 'S', SHIFT_PRESSED}, {"S"}},
    {"CapsLockY", {true, 1, 'Y', 0x15, 'Y', CAPSLOCK_ON}, {"Y"}},
    {"Digit1", {true, 1, '1', 0x02, '1', 0}, {"1"}},
    {"Escape", {true, 1, VK_ESCAPE, 0x01, 27, 0}, {"\x1b"}},
    {"Enter", {true, 1, VK_RETURN, 0x1C, 13, 0}, {"\r"}},
    {"CtrlC", {true, 1, 'C', 0x2E, 3, LEFT_CTRL_PRESSED}, {"\x03"}},
    {"HighByte", {true, 1, 0xDE, 0x28, 0x84, 0}, {"\x84"}},
    {"AltGrTypesItsCharacter",
     {true, 1, 'Q', 0x10, '@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED},
     {"@"}},
    {"AltLetterIsExtended", {true, 1, 'X', 0x2D, 'x', LEFT_ALT_PRESSED}, {Extended(0x2D)}},
    {"CursorUp", {true, 1, VK_UP, 0x48, 0, ENHANCED_KEY}, {Extended(72)}},
    {"CursorLeftOnKeypad", {true, 1, VK_LEFT, 0x4B, 0, 0}, {Extended(75)}},
    {"Delete", {true, 1, VK_DELETE, 0x53, 0, ENHANCED_KEY}, {Extended(83)}},
    {"KeyUp", {false, 1, 'A', 0x1E, 'a', 0}, {}},
    {"F1Up", {false, 1, VK_F1, 0x3B, 0, 0}, {}},
    {"AltAlone", {true, 1, VK_MENU, 0x38, 0, LEFT_ALT_PRESSED}, {}},
    {"ShiftAlone", {true, 1, VK_SHIFT, 0x2A, 0, SHIFT_PRESSED}, {}},
    {"CtrlAlone", {true, 1, VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED}, {}},
    {"CapsLockAlone", {true, 1, VK_CAPITAL, 0x3A, 0, CAPSLOCK_ON}, {}},
    {"WindowsKeyAlone", {true, 1, VK_LWIN, 0x5B, 0, ENHANCED_KEY}, {}},
    {"CtrlBreak", {true, 1, VK_CANCEL, 0x46, 0, LEFT_CTRL_PRESSED | ENHANCED_KEY}, {}},
    {"NoScanCodeNoCharacter", {true, 1, 0, 0, 0, 0}, {}},
    {"RepeatedLetter", {true, 3, 'N', 0x31, 'n', 0}, {"n", "n", "n"}},
    {"RepeatedF2", {true, 2, VK_F2, 0x3C, 0, 0}, {Extended(60), Extended(60)}},
    {"RepeatCountZeroIsOne", {true, 0, 'Y', 0x15, 'y', 0}, {"y"}},
    {"RepeatedKeyUp", {false, 4, 'Y', 0x15, 'y', 0}, {}},
};

class KeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, GivesThePcKeys) {
  EXPECT_EQ(platform::win32::KeysFor(GetParam().event), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ConsoleKeyEvents, KeyTable, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           // GoogleTest needs this suffix to be unique and made of letters, digits
                           // or underscores; "ShiftF1" gives
                           // ConsoleKeyEvents/KeyTable.GivesThePcKeys/ShiftF1.
                           return std::string(info.param.name);
                         });

}  // namespace
