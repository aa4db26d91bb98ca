#include "platform/terminal_codes.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

constexpr char kEsc = 27;
constexpr std::size_t kLongestSequence = 32;

std::string Extended(unsigned char scan_code) {
  return std::string{'\0', static_cast<char>(scan_code)};
}

// PC scan codes of Alt with a letter or digit; 0 where the PC has none.
unsigned char AltScanCode(unsigned char c) {
  constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr unsigned char kRowStart[] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (int row = 0; row < 3; ++row) {
    const auto at = kRows[row].find(static_cast<char>(c));
    if (at != std::string_view::npos) return static_cast<unsigned char>(kRowStart[row] + at);
  }
  if (c >= '1' && c <= '9') return static_cast<unsigned char>(120 + c - '1');
  if (c == '0') return 129;
  return 0;
}

// xterm's modifier parameter: 1 none, 2 Shift, 3 Alt, 5 Ctrl; other combinations have no
// PC scan code.
enum Modifier { kNone = 1, kShift = 2, kAlt = 3, kCtrl = 5 };

unsigned char FunctionKeyScanCode(int number, int modifier) {
  if (number >= 1 && number <= 10) {
    switch (modifier) {
      case kNone: return static_cast<unsigned char>(58 + number);
      case kShift: return static_cast<unsigned char>(83 + number);
      case kCtrl: return static_cast<unsigned char>(93 + number);
      case kAlt: return static_cast<unsigned char>(103 + number);
    }
  } else if (number == 11 || number == 12) {
    switch (modifier) {
      case kNone: return static_cast<unsigned char>(122 + number);
      case kShift: return static_cast<unsigned char>(124 + number);
      case kCtrl: return static_cast<unsigned char>(126 + number);
      case kAlt: return static_cast<unsigned char>(128 + number);
    }
  }
  return 0;
}

// Cursor and editing keys named by a final letter (ESC [ A, ESC O H, ...).
unsigned char LetterKeyScanCode(char final, int modifier) {
  switch (final) {
    case 'P': return FunctionKeyScanCode(1, modifier);
    case 'Q': return FunctionKeyScanCode(2, modifier);
    case 'R': return FunctionKeyScanCode(3, modifier);
    case 'S': return FunctionKeyScanCode(4, modifier);
  }
  if (modifier != kNone) return 0;
  switch (final) {
    case 'A': return 72;
    case 'B': return 80;
    case 'C': return 77;
    case 'D': return 75;
    case 'H': return 71;
    case 'F': return 79;
  }
  return 0;
}

// Keys of the form ESC [ number ~ (VT220, rxvt, PuTTY).
unsigned char TildeKeyScanCode(int number, int modifier) {
  // clang-format off
  constexpr std::array<unsigned char, 25> kCodes = {
      0,  71, 82, 83, 79, 73, 81, 71, 79, 0, 0,    // 0-10: editing keys
      59, 60, 61, 62, 63, 0,                       // 11-16: F1-F5
      64, 65, 66, 67, 68, 0,                       // 17-22: F6-F10
      133, 134};                                   // 23-24: F11, F12
  // clang-format on
  if (number < 0 || number >= static_cast<int>(kCodes.size())) return 0;
  const unsigned char plain = kCodes[static_cast<std::size_t>(number)];
  if (modifier == kNone) return plain;
  for (int f = 1; f <= 12; ++f)
    if (FunctionKeyScanCode(f, kNone) == plain) return FunctionKeyScanCode(f, modifier);
  return 0;
}

// A CSI (ESC [) or SS3 (ESC O) sequence starting at pending[0] == ESC.
DecodedKey DecodeControlSequence(std::string_view pending, bool more_may_follow) {
  const bool csi = pending[1] == '[';
  std::size_t at = 2;
  if (csi && pending.size() > 2 && pending[2] == '[') {  // Linux console: ESC [ [ A..E
    if (pending.size() == 3) {
      if (more_may_follow) return {};
      return {3, Extended(0)};
    }
    const char letter = pending[3];
    const unsigned char code =
        letter >= 'A' && letter <= 'E' ? FunctionKeyScanCode(letter - 'A' + 1, kNone) : 0;
    return {4, Extended(code)};
  }
  std::vector<int> parameters;
  bool in_number = false;
  for (; at < pending.size() && at < kLongestSequence; ++at) {
    const auto c = static_cast<unsigned char>(pending[at]);
    if (c >= '0' && c <= '9') {
      if (!in_number) parameters.push_back(0);
      in_number = true;
      if (parameters.back() < 10000) parameters.back() = parameters.back() * 10 + (c - '0');
      continue;
    }
    if (c == ';') {
      if (!in_number) parameters.push_back(0);
      in_number = false;
      continue;
    }
    if (c >= 0x3C && c <= 0x3F) continue;  // private markers: part of the key, no meaning here
    const std::size_t consumed = at + 1;
    // rxvt ends modified keys in $ (Shift), ^ (Ctrl), @ (Ctrl+Shift).
    if (c == '~' || c == '^' || c == '$' || c == '@') {
      if (!csi || parameters.empty()) return {consumed, Extended(0)};
      int modifier = parameters.size() > 1 ? parameters[1] : kNone;
      if (c == '^') modifier = kCtrl;
      if (c == '$') modifier = kShift;
      if (c == '@') modifier = 6;
      return {consumed, Extended(TildeKeyScanCode(parameters[0], modifier))};
    }
    if (c >= 0x20 && c <= 0x2F) continue;  // intermediate bytes
    if (c >= 0x40 && c <= 0x7E) {
      int modifier = kNone;
      if (parameters.size() >= 2) modifier = parameters[1];
      else if (parameters.size() == 1) modifier = parameters[0];
      if (modifier == 0) modifier = kNone;
      return {consumed, Extended(LetterKeyScanCode(static_cast<char>(c), modifier))};
    }
    // A byte that cannot belong to a sequence ends the broken one before it.
    return {at, Extended(0)};
  }
  if (at >= kLongestSequence) return {at, Extended(0)};
  if (more_may_follow) return {};
  if (pending.size() == 2)
    return {2, Extended(AltScanCode(static_cast<unsigned char>(pending[1])))};
  return {pending.size(), Extended(0)};
}

}  // namespace

DecodedKey DecodeKey(std::string_view pending, bool more_may_follow,
                     const KeySequences& terminal_keys) {
  if (pending.empty()) return {};
  if (pending[0] != kEsc) return {1, std::string(1, pending[0])};

  for (const auto& [sequence, scan_code] : terminal_keys) {
    if (sequence.size() < 2) continue;
    if (pending.substr(0, sequence.size()) == sequence)
      return {sequence.size(), Extended(scan_code)};
    if (more_may_follow && sequence.substr(0, pending.size()) == pending) return {};
  }

  if (pending.size() == 1) {
    if (more_may_follow) return {};
    return {1, std::string(1, kEsc)};
  }
  const char second = pending[1];
  if (second == '[' || second == 'O') return DecodeControlSequence(pending, more_may_follow);
  if (second == kEsc) {
    // Alt with a key that sends a sequence (rxvt): one key, never F1.
    if (pending.size() == 2) {
      if (more_may_follow) return {};
      return {1, std::string(1, kEsc)};
    }
    if (pending[2] == '[' || pending[2] == 'O') {
      const DecodedKey inner = DecodeControlSequence(pending.substr(1), more_may_follow);
      if (inner.consumed == 0) return {};
      return {inner.consumed + 1, Extended(0)};
    }
    return {1, std::string(1, kEsc)};
  }
  return {2, Extended(AltScanCode(static_cast<unsigned char>(second)))};
}

int EscapeWaitMs(const char* escdelay) {
  if (escdelay == nullptr || *escdelay == '\0') return kEscapeWaitMs;
  int wait = 0;
  for (const char* digit = escdelay; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return kEscapeWaitMs;
    wait = std::min(wait * 10 + (*digit - '0'), kLongestEscapeWaitMs);
  }
  return wait;
}

std::string ColourSequence(int foreground, int background) {
  if (foreground == 7 && background == 0) return "\x1b[0m";
  // PC colour order (blue, green, red bits) to ANSI order (red, green, blue bits).
  constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int fg = kAnsi[foreground & 7] + (foreground & 8 ? 90 : 30);
  const int bg = kAnsi[background & 7] + (background & 8 ? 100 : 40);
  return "\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

}  // namespace platform
