#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal_codes.h"

namespace {

// Two-character keys as the keyboard poll yields them.
std::string Extended(int scan_code) { return std::string{'\0', static_cast<char>(scan_code)}; }

constexpr int kF1 = 59, kF2 = 60, kF3 = 61;

// SCO console function keys: unknown to the built-in decoder, known through terminfo.
const platform::KeySequences kScoKeys = {{"\x1b[M", kF1}, {"\x1b[N", kF2}, {"\x1b[O", kF3}};
// Terminals whose function keys look like Alt with a letter to the built-in decoder.
const platform::KeySequences kVt52Keys = {{"\x1bP", kF1}, {"\x1bQ", kF2}, {"\x1bR", kF3}};
const platform::KeySequences kIbm3151Keys = {{"\033a\r", kF1}, {"\033b\r", kF2}};

struct KeyCase {
  std::string name;
  std::string bytes;
  bool more_may_follow;
  std::size_t consumed;
  std::string key;
  // Whole keys: no proper prefix may be taken as a key while more may follow, and bytes
  // behind them are left for the next call.
  bool whole_key = true;
  const platform::KeySequences* terminal_keys = nullptr;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// Esc is written \033 where a hex digit follows it.
// clang-format off
const std::vector<KeyCase> kKeyCases = {
    // The dialects of F1 to F3.
    {"Vt100F1", "\x1bOP", true, 3, Extended(kF1)},
    {"Vt100F2", "\x1bOQ", true, 3, Extended(kF2)},
    {"Vt100F3", "\x1bOR", false, 3, Extended(kF3)},
    {"Vt220F1", "\x1b[11~", true, 5, Extended(kF1)},
    {"Vt220F2", "\x1b[12~", true, 5, Extended(kF2)},
    {"Vt220F3", "\x1b[13~", false, 5, Extended(kF3)},
    {"LinuxF1", "\x1b[[A", true, 4, Extended(kF1)},
    {"LinuxF2", "\x1b[[B", true, 4, Extended(kF2)},
    {"LinuxF3", "\x1b[[C", false, 4, Extended(kF3)},
    {"TerminfoF1", "\x1b[M", true, 3, Extended(kF1), true, &kScoKeys},
    {"TerminfoF2", "\x1b[N", true, 3, Extended(kF2), true, &kScoKeys},
    {"TerminfoF3", "\x1b[O", false, 3, Extended(kF3), true, &kScoKeys},
    {"TerminfoVt52F1", "\x1bP", true, 2, Extended(kF1), true, &kVt52Keys},
    {"TerminfoVt52F3", "\x1bR", false, 2, Extended(kF3), true, &kVt52Keys},
    {"TerminfoIbm3151F1", "\033a\r", true, 3, Extended(kF1), true, &kIbm3151Keys},
    {"TerminfoIbm3151F2", "\033b\r", false, 3, Extended(kF2), true, &kIbm3151Keys},
    {"TerminfoIbm3151AltC", "\033c", true, 2, Extended(46), true, &kIbm3151Keys},
    {"ScoF1WithoutTerminfo", "\x1b[M", true, 3, Extended(0)},
    // Modified F1 is another key: Shift+F1 84, Ctrl+F1 94, Alt+F1 104 on the PC.
    {"XtermShiftF1", "\x1b[1;2P", true, 6, Extended(84)},
    {"XtermCtrlF1", "\x1b[1;5P", true, 6, Extended(94)},
    {"XtermAltF1", "\x1b[1;3P", true, 6, Extended(104)},
    {"XtermCtrlShiftF1", "\x1b[1;6P", true, 6, Extended(0)},
    {"KonsoleShiftF1", "\x1bO2P", true, 4, Extended(84)},
    {"VteShiftF1", "\x1bO1;2P", true, 6, Extended(84)},
    {"RxvtCtrlF1", "\x1b[11^", true, 5, Extended(94)},
    {"RxvtShiftF1", "\x1b[11$", true, 5, Extended(84)},
    {"RxvtCtrlShiftF1", "\x1b[11@", true, 5, Extended(0)},
    {"Vt220ShiftF1", "\x1b[11;2~", true, 7, Extended(84)},
    {"Vt220ShiftF3", "\x1b[13;2~", true, 7, Extended(86)},
    {"TerminfoModifiedF1", "\x1b[1;2M", true, 6, Extended(0), true, &kScoKeys},
    // Other keys, consumed whole.
    {"CursorUp", "\x1b[A", true, 3, Extended(72)},
    {"CursorDown", "\x1b[B", true, 3, Extended(80)},
    {"CursorRight", "\x1b[C", true, 3, Extended(77)},
    {"CursorLeft", "\x1b[D", true, 3, Extended(75)},
    {"ApplicationCursorUp", "\x1bOA", true, 3, Extended(72)},
    {"Home", "\x1b[H", true, 3, Extended(71)},
    {"End", "\x1b[F", true, 3, Extended(79)},
    {"CtrlCursorUp", "\x1b[1;5A", true, 6, Extended(0)},
    {"Insert", "\x1b[2~", true, 4, Extended(82)},
    {"Delete", "\x1b[3~", true, 4, Extended(83)},
    {"PageUp", "\x1b[5~", true, 4, Extended(73)},
    {"PageDown", "\x1b[6~", true, 4, Extended(81)},
    {"Vt100F4", "\x1bOS", true, 3, Extended(62)},
    {"Vt220F4", "\x1b[14~", true, 5, Extended(62)},
    {"LinuxF4", "\x1b[[D", true, 4, Extended(62)},
    {"LinuxF5", "\x1b[[E", true, 4, Extended(63)},
    {"F5", "\x1b[15~", true, 5, Extended(63)},
    {"F6", "\x1b[17~", true, 5, Extended(64)},
    {"F10", "\x1b[21~", true, 5, Extended(68)},
    {"F11", "\x1b[23~", true, 5, Extended(133)},
    {"F12", "\x1b[24~", true, 5, Extended(134)},
    {"UnknownTilde", "\x1b[99~", true, 5, Extended(0)},
    {"RxvtAltCursorUp", "\x1b\x1b[A", true, 4, Extended(0)},
    // Esc alone, and Esc before a character: one Alt key.
    {"LoneEsc", "\x1b", false, 1, "\x1b", false},
    {"LoneEscMayGoOn", "\x1b", true, 0, "", false},
    {"EscEsc", "\x1b\x1b", false, 1, "\x1b", false},
    {"AltA", "\033a", true, 2, Extended(30)},
    {"AltShiftA", "\033A", true, 2, Extended(30)},
    {"AltQ", "\x1bq", true, 2, Extended(16)},
    {"AltZ", "\x1bz", true, 2, Extended(44)},
    {"Alt1", "\0331", true, 2, Extended(120)},
    {"AltDot", "\x1b.", true, 2, Extended(0)},
    // Sequences cut short by the end of the input.
    {"CsiCutShort", "\x1b[1", false, 3, Extended(0), false},
    {"LinuxCutShort", "\x1b[[", false, 3, Extended(0), false},
    // Plain bytes, one key each.
    {"Letter", "a", true, 1, "a"},
    {"UpperLetter", "Y", true, 1, "Y"},
    {"CtrlC", "\x03", true, 1, "\x03"},
    {"Enter", "\r", true, 1, "\r"},
    {"Space", " ", true, 1, " "},
    {"HighByte", "\x80", true, 1, "\x80"},
    {"TopByte", "\xff", true, 1, "\xff"},
    // Bytes behind a key wait for the next call.
    {"F1ThenLetter", "\x1bOPx", true, 3, Extended(kF1), false},
    {"F2ThenF3", "\x1b[12~\x1b[13~", true, 5, Extended(kF2), false},
    {"LetterThenF1", "n\x1bOP", true, 1, "n", false},
    {"EscThenBrokenByte", "\x1b[1\x01", true, 3, Extended(0), false},
};
// clang-format on

class KeyDecoding : public testing::TestWithParam<KeyCase> {
 protected:
  platform::DecodedKey Decode(std::string_view bytes, bool more_may_follow) const {
    const KeyCase& c = GetParam();
    return c.terminal_keys ? platform::DecodeKey(bytes, more_may_follow, *c.terminal_keys)
                           : platform::DecodeKey(bytes, more_may_follow);
  }
};

TEST_P(KeyDecoding, GivesTheKeyAndConsumesItsBytes) {
  const KeyCase& c = GetParam();
  const platform::DecodedKey decoded = Decode(c.bytes, c.more_may_follow);
  EXPECT_EQ(decoded.consumed, c.consumed);
  EXPECT_EQ(decoded.key, c.key);
}

class WholeKeyDecoding : public KeyDecoding {};

// A key split across two reads: the first part waits, the whole gives the key.
TEST_P(WholeKeyDecoding, WaitsForTheRestOfTheKey) {
  const KeyCase& c = GetParam();
  for (std::size_t size = 1; size < c.bytes.size(); ++size) {
    const platform::DecodedKey first = Decode(c.bytes.substr(0, size), true);
    EXPECT_EQ(first.consumed, 0u) << "after " << size << " bytes";
    EXPECT_EQ(first.key, "") << "after " << size << " bytes";
  }
  const platform::DecodedKey whole = Decode(c.bytes, true);
  EXPECT_EQ(whole.consumed, c.consumed);
  EXPECT_EQ(whole.key, c.key);
}

TEST_P(WholeKeyDecoding, LeavesTheBytesBehindTheKey) {
  const KeyCase& c = GetParam();
  for (const std::string behind : {"x", "\x1b", "\x1b[A", "\r"}) {
    const platform::DecodedKey decoded = Decode(c.bytes + behind, c.more_may_follow);
    const std::string shown = testing::PrintToString(behind);
    EXPECT_EQ(decoded.consumed, c.consumed) << "followed by " << shown;
    EXPECT_EQ(decoded.key, c.key) << "followed by " << shown;
  }
}

std::string CaseName(const testing::TestParamInfo<KeyCase>& info) { return info.param.name; }

std::vector<KeyCase> WholeKeys() {
  std::vector<KeyCase> whole;
  for (const KeyCase& c : kKeyCases)
    if (c.whole_key) whole.push_back(c);
  return whole;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoding, testing::ValuesIn(kKeyCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Keys, WholeKeyDecoding, testing::ValuesIn(WholeKeys()), CaseName);

TEST(KeyDecodingInput, NothingPendingIsNoKey) {
  for (const bool more : {false, true}) {
    const platform::DecodedKey decoded = platform::DecodeKey("", more);
    EXPECT_EQ(decoded.consumed, 0u);
    EXPECT_EQ(decoded.key, "");
  }
}

// Long enough for the rest of a sequence over a slow link, short enough not to be felt.
TEST(KeyDecodingInput, LoneEscWaitsBriefly) {
  EXPECT_GE(platform::kEscapeWaitMs, 100);
  EXPECT_LE(platform::kEscapeWaitMs, 200);
}

// ESCDELAY as ncurses reads it, in milliseconds; what is no whole number keeps the default.
TEST(KeyDecodingInput, EscapeWaitFollowsEscdelay) {
  struct Row {
    const char* escdelay;
    int wait_ms;
  };
  const Row rows[] = {
      {nullptr, platform::kEscapeWaitMs},
      {"", platform::kEscapeWaitMs},
      {"0", 0},
      {"25", 25},
      {"1000", 1000},
      {"0250", 250},
      {"10000", platform::kLongestEscapeWaitMs},
      {"10001", platform::kLongestEscapeWaitMs},
      {"99999999999999999999", platform::kLongestEscapeWaitMs},
      {"-5", platform::kEscapeWaitMs},
      {"+5", platform::kEscapeWaitMs},
      {" 5", platform::kEscapeWaitMs},
      {"5ms", platform::kEscapeWaitMs},
      {"2.5", platform::kEscapeWaitMs},
      {"abc", platform::kEscapeWaitMs},
  };
  for (const Row& row : rows)
    EXPECT_EQ(platform::EscapeWaitMs(row.escdelay), row.wait_ms)
        << "ESCDELAY=" << (row.escdelay == nullptr ? "(unset)" : row.escdelay);
}

}  // namespace
