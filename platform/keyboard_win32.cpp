#include <windows.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>

#include "platform/console_win32.h"
#include "platform/failure.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace platform {
namespace win32 {
namespace {

constexpr unsigned long kAlt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
constexpr unsigned long kCtrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;

// Keys that only change other keys, and Ctrl+Break, which the control handler takes.
constexpr unsigned kKeysWithoutEffect[] = {
    VK_SHIFT, VK_CONTROL, VK_MENU, VK_LSHIFT,  VK_RSHIFT,  VK_LCONTROL, VK_RCONTROL, VK_LMENU,
    VK_RMENU, VK_LWIN,    VK_RWIN, VK_CAPITAL, VK_NUMLOCK, VK_SCROLL,   VK_CANCEL};

bool YieldsNothing(unsigned virtual_key) {
  return std::find(std::begin(kKeysWithoutEffect), std::end(kKeysWithoutEffect), virtual_key) !=
         std::end(kKeysWithoutEffect);
}

// The PC BIOS gives modified function keys codes of their own; the console reports the
// plain key's scan code, which would make Shift+F1 pass for F1.
unsigned FunctionKeyCode(unsigned virtual_key, unsigned long control_keys) {
  struct Codes {
    unsigned plain, shift, ctrl, alt;
  };
  const Codes codes = virtual_key <= VK_F10 ? Codes{59, 84, 94, 104} : Codes{133, 135, 137, 139};
  const unsigned index = virtual_key <= VK_F10 ? virtual_key - VK_F1 : virtual_key - VK_F11;
  if (control_keys & kAlt) return codes.alt + index;
  if (control_keys & kCtrl) return codes.ctrl + index;
  if (control_keys & SHIFT_PRESSED) return codes.shift + index;
  return codes.plain + index;
}

}  // namespace

std::vector<std::string> KeysFor(const KeyEvent& event) {
  if (!event.key_down || YieldsNothing(event.virtual_key)) return {};
  std::string key;
  // Alt with a letter is a key of its own, as on the PC; Ctrl+Alt is AltGr and types.
  const bool alt_combination = (event.control_keys & kAlt) && !(event.control_keys & kCtrl);
  if (event.virtual_key >= VK_F1 && event.virtual_key <= VK_F12) {
    key = {'\0', static_cast<char>(FunctionKeyCode(event.virtual_key, event.control_keys))};
  } else if (event.character != 0 && !alt_combination) {
    key = std::string(1, static_cast<char>(event.character));
  } else if ((event.scan_code & 0xFF) != 0) {
    key = {'\0', static_cast<char>(event.scan_code & 0xFF)};
  } else {
    return {};
  }
  return std::vector<std::string>(event.repeat_count > 0 ? event.repeat_count : 1, key);
}

}  // namespace win32

namespace {

HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }

// Sleeps until the console has events or the system asks the program to end.
void WaitForEvents(HANDLE input) {
  CheckTermination();
  HANDLE waits[2] = {input, win32::TerminationEvent()};
  const DWORD count = waits[1] != nullptr ? 2 : 1;
  if (WaitForMultipleObjects(count, waits, FALSE, INFINITE) == WAIT_FAILED)
    ThrowSystemFailure("keyboard");
  CheckTermination();
}

// Keys taken from the console but not yet returned: one event may stand for several.
std::deque<std::string> g_keys;

void TakeWaitingEvents(HANDLE input) {
  DWORD waiting = 0;
  if (!GetNumberOfConsoleInputEvents(input, &waiting)) ThrowSystemFailure("keyboard");
  if (waiting == 0) return;
  INPUT_RECORD records[64];
  DWORD read = 0;
  if (!ReadConsoleInputA(input, records, waiting < 64 ? waiting : 64, &read))
    ThrowSystemFailure("keyboard");
  for (DWORD i = 0; i < read; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;  // mouse, focus, size, menu
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    const win32::KeyEvent event{key.bKeyDown != FALSE,
                                key.wRepeatCount,
                                key.wVirtualKeyCode,
                                key.wVirtualScanCode,
                                static_cast<unsigned char>(key.uChar.AsciiChar),
                                key.dwControlKeyState};
    for (std::string& one : win32::KeysFor(event)) g_keys.push_back(std::move(one));
  }
}

std::string PollConsole() {
  const HANDLE input = Input();
  if (g_keys.empty()) TakeWaitingEvents(input);
  if (g_keys.empty()) {
    WaitForEvents(input);
    return {};
  }
  std::string key = std::move(g_keys.front());
  g_keys.pop_front();
  return key;
}

// A file or a pipe: each byte is a key. A read of a pipe returns for nothing but bytes or
// the end of the input, so it runs on a thread of its own, and the wait for it also ends
// when the system asks the program to end.
class InputReader {
 public:
  explicit InputReader(HANDLE input)
      : input_(input),
        done_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        wanted_(CreateEventA(nullptr, FALSE, TRUE, nullptr)) {
    if (done_ == nullptr || wanted_ == nullptr) ThrowSystemFailure("keyboard");
    const HANDLE thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    if (thread == nullptr) ThrowSystemFailure("keyboard");
    CloseHandle(thread);  // it runs on; nothing waits for it
  }

  // Appends the next bytes read; the end of the input ends the program.
  void Take(std::string& into) {
    HANDLE waits[2] = {done_, win32::TerminationEvent()};
    DWORD count = waits[1] != nullptr ? 2 : 1;
    for (;;) {
      CheckTermination();
      const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
      if (woken == WAIT_FAILED) ThrowSystemFailure("keyboard");
      if (woken == WAIT_OBJECT_0) break;
      count = 1;  // a request held back: only the input ends the wait now
    }
    CheckTermination();
    if (error_ == ERROR_BROKEN_PIPE || error_ == ERROR_HANDLE_EOF ||
        error_ == ERROR_INVALID_HANDLE || (error_ == 0 && count_ == 0))
      EndProgram();
    if (error_ != 0) {
      SetLastError(error_);
      ThrowSystemFailure("keyboard");
    }
    into.append(buffer_, count_);
    SetEvent(wanted_);
  }

 private:
  // Between `wanted_` and `done_` the buffer and the result are this thread's, else the
  // program's. After the end of the input or a failure it reads no more.
  static DWORD WINAPI Run(void* context) {
    InputReader& reader = *static_cast<InputReader*>(context);
    for (;;) {
      WaitForSingleObject(reader.wanted_, INFINITE);
      reader.count_ = 0;
      reader.error_ =
          ReadFile(reader.input_, reader.buffer_, sizeof reader.buffer_, &reader.count_, nullptr)
              ? 0
              : GetLastError();
      const bool last = reader.error_ != 0 || reader.count_ == 0;
      SetEvent(reader.done_);
      if (last) return 0;
    }
  }

  HANDLE input_;
  HANDLE done_;    // a read has ended
  HANDLE wanted_;  // the next read may begin
  char buffer_[4096];
  DWORD count_ = 0;
  DWORD error_ = 0;
};

std::string PollRedirected() {
  static std::string buffered;
  static std::size_t next = 0;
  if (next == buffered.size()) {
    CheckTermination();
    const HANDLE input = Input();
    if (input == nullptr || input == INVALID_HANDLE_VALUE) EndProgram();
    // Never destroyed: its thread may still wait in a read when the program ends.
    static InputReader& reader = *new InputReader(input);
    buffered.clear();
    next = 0;
    reader.Take(buffered);
  }
  return std::string(1, buffered[next++]);
}

}  // namespace

// Redirected input is no one's typing: it is read as it comes.
void DiscardTypedKeys() {
  if (!win32::Console().input_is_console) return;
  FlushConsoleInputBuffer(Input());
  g_keys.clear();
}

std::string PollKey() {
  return win32::Console().input_is_console ? PollConsole() : PollRedirected();
}

}  // namespace platform
