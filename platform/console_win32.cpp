#include "platform/console_win32.h"

#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/no_colour.h"
#include "platform/process.h"

namespace platform {
namespace win32 {
namespace {
ConsoleState g_console;
}  // namespace

const ConsoleState& Console() { return g_console; }

}  // namespace win32

namespace {

// What the session found at start, to be put back on every way out.
struct SavedConsole {
  bool input_mode_saved = false;
  DWORD input_mode = 0;
  bool output_mode_saved = false;
  DWORD output_mode = 0;
  bool attributes_saved = false;
  WORD attributes = 0;
  bool colours_changed = false;
  bool cursor_saved = false;
  CONSOLE_CURSOR_INFO cursor{};
} g_saved;

// The console's default cursor height, for when it reports none.
constexpr DWORD kDefaultCursorSize = 25;

// Off: line editing, echo, Ctrl+C as a signal, and the events the poll would only skip.
constexpr DWORD kCookedInput = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                               ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT |
                               ENABLE_VIRTUAL_TERMINAL_INPUT;

HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }
HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// WriteFile serves the console and a redirected handle alike, without translating bytes.
bool WriteBytes(HANDLE handle, std::string_view text, bool check) {
  while (!text.empty()) {
    if (check) CheckTermination();
    DWORD written = 0;
    const DWORD size = text.size() < 16384 ? static_cast<DWORD>(text.size()) : 16384;
    if (!WriteFile(handle, text.data(), size, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// Names and the system's texts come from the ANSI calls; a console shows its own code page.
// Text that does not convert is written as it is.
std::string InConsoleCodePage(std::string_view text) {
  const UINT console = GetConsoleOutputCP();
  if (text.empty() || console == 0 || console == GetACP()) return std::string(text);
  const int size = static_cast<int>(text.size());
  const int wide_size = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  if (wide_size == 0 ||
      MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), wide_size) == 0)
    return std::string(text);
  const int converted_size =
      WideCharToMultiByte(console, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(converted_size), '\0');
  if (converted_size == 0 ||
      WideCharToMultiByte(console, 0, wide.data(), wide_size, converted.data(), converted_size,
                          nullptr, nullptr) == 0)
    return std::string(text);
  return converted;
}

void WriteAll(std::string_view text) {
  if (!WriteBytes(Output(), text, true)) ThrowSystemFailure("console output");
}

}  // namespace

ConsoleSession::ConsoleSession() {
  win32::ConsoleState& console = win32::g_console;
  g_saved = {};
  const HANDLE input = Input();
  const HANDLE output = Output();
  console.input_is_console = IsConsole(input);
  console.output_is_console = IsConsole(output);
  console.colours = console.output_is_console && !NoColourRequested();

  // Keys typed ahead of the first prompt stay in the queue: nothing is flushed.
  if (console.input_is_console && GetConsoleMode(input, &g_saved.input_mode)) {
    g_saved.input_mode_saved = SetConsoleMode(input, g_saved.input_mode & ~kCookedInput) != 0;
  }
  if (console.output_is_console) {
    // Line ends move to the next row however the console was left by others.
    if (GetConsoleMode(output, &g_saved.output_mode)) {
      g_saved.output_mode_saved =
          SetConsoleMode(output, g_saved.output_mode | ENABLE_PROCESSED_OUTPUT |
                                     ENABLE_WRAP_AT_EOL_OUTPUT) != 0;
    }
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(output, &screen)) {
      g_saved.attributes = screen.wAttributes;
      g_saved.attributes_saved = true;
    }
    if (GetConsoleCursorInfo(output, &g_saved.cursor)) {
      CONSOLE_CURSOR_INFO hidden = g_saved.cursor;
      if (hidden.dwSize < 1 || hidden.dwSize > 100) hidden.dwSize = kDefaultCursorSize;
      hidden.bVisible = FALSE;
      g_saved.cursor_saved = SetConsoleCursorInfo(output, &hidden) != 0;
    }
  }
}

ConsoleSession::~ConsoleSession() {
  const HANDLE output = Output();
  if (g_saved.colours_changed && g_saved.attributes_saved)
    SetConsoleTextAttribute(output, g_saved.attributes);
  if (g_saved.cursor_saved) {
    CONSOLE_CURSOR_INFO former = g_saved.cursor;
    if (former.dwSize < 1 || former.dwSize > 100) former.dwSize = kDefaultCursorSize;
    SetConsoleCursorInfo(output, &former);
  }
  if (g_saved.output_mode_saved) SetConsoleMode(output, g_saved.output_mode);
  if (g_saved.input_mode_saved) SetConsoleMode(Input(), g_saved.input_mode);
  g_saved = {};
  win32::g_console = {};
}

void Print(std::string_view text) { WriteAll(text); }

void PrintLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  WriteAll(line);
}

// The console takes the PC attribute byte as it is: background in the high nibble. 7 on 0
// is the console's own colours, as the session found them.
void SetColours(int foreground, int background) {
  if (!win32::Console().colours) return;
  const bool own = foreground == 7 && background == 0 && g_saved.attributes_saved;
  const WORD attribute = own ? g_saved.attributes
                             : static_cast<WORD>(((background & 0x0F) << 4) | (foreground & 0x0F));
  if (!SetConsoleTextAttribute(Output(), attribute)) ThrowSystemFailure("console colours");
  g_saved.colours_changed = true;
}

bool BothEndsAreConsole() { return IsConsole(Input()) && IsConsole(Output()); }

bool ConsoleClosesWithProgram() {
  DWORD attached[2];
  return BothEndsAreConsole() && GetConsoleProcessList(attached, 2) == 1;
}

void ReportFailure(std::string_view text) {
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  std::string line = IsConsole(errors) ? InConsoleCodePage(text) : std::string(text);
  line.append("\r\n");
  WriteBytes(errors, line, false);
}

}  // namespace platform
