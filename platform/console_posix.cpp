#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/no_colour.h"
#include "platform/process.h"
#include "platform/terminal_posix.h"

namespace platform {
namespace posix {
namespace {
TerminalState g_terminal;
}  // namespace

const TerminalState& Terminal() { return g_terminal; }

// terminfo's own header defines macros for every capability name; it stays in here.
void DescribeTerminal(TerminalState& terminal);

}  // namespace posix

namespace {

// Read by a signal handler too, so only plain data.
struct SavedConsole {
  volatile sig_atomic_t active = 0;
  bool input_saved = false;
  bool output_saved = false;
  termios input{};
  termios output{};
  bool cursor_hidden = false;
  volatile sig_atomic_t colours_changed = 0;
  char colour_reset[32] = {};
} g_saved;

constexpr int kInput = 0, kOutput = 1, kErrors = 2;
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// Writes all of `text`; false when a write fails. A terminal that a parent left
// non-blocking refuses bytes while its buffer is full: then the write waits for room.
// `check` lets a termination request end the wait; it must be off in a signal handler.
bool WriteFully(int fd, std::string_view text, bool check) {
  while (!text.empty()) {
    if (check) CheckTermination();
    const ssize_t written = write(fd, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (!(written < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

void WriteAll(int fd, std::string_view text) {
  if (!WriteFully(fd, text, true)) ThrowSystemFailure("console output");
}

void WriteQuietly(int fd, std::string_view text) noexcept { WriteFully(fd, text, false); }

bool SameTerminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

}  // namespace

ConsoleSession::ConsoleSession() {
  posix::TerminalState& terminal = posix::g_terminal;
  terminal = {};
  terminal.input_is_terminal = isatty(kInput) == 1;
  terminal.output_is_terminal = isatty(kOutput) == 1;
  if (terminal.input_is_terminal || terminal.output_is_terminal) posix::DescribeTerminal(terminal);
  if (NoColourRequested()) terminal.colours = false;

  g_saved = {};
  // Armed before anything changes: a signal in between restores what was changed so far.
  const std::string colour_reset = ColourSequence(7, 0);
  colour_reset.copy(g_saved.colour_reset, sizeof g_saved.colour_reset - 1);
  g_saved.active = 1;
  // TCSANOW: keys typed ahead of the first prompt must stay in the queue.
  if (terminal.input_is_terminal && tcgetattr(kInput, &g_saved.input) == 0) {
    termios raw = g_saved.input;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Counted as changed before the change, as everything below: a signal as it is made
    // puts back what was saved. Putting it back where it failed does no harm.
    g_saved.input_saved = true;
    tcsetattr(kInput, TCSANOW, &raw);
  }
  if (terminal.output_is_terminal &&
      !(terminal.input_is_terminal && SameTerminal(kInput, kOutput)) &&
      tcgetattr(kOutput, &g_saved.output) == 0) {
    termios plain = g_saved.output;
    plain.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    g_saved.output_saved = true;
    tcsetattr(kOutput, TCSANOW, &plain);
  }
  if (terminal.output_is_terminal && terminal.cursor_visibility) {
    g_saved.cursor_hidden = true;
    WriteQuietly(kOutput, kHideCursor);
  }
}

ConsoleSession::~ConsoleSession() {
  posix::RestoreConsoleFromSignal();
  g_saved = {};
  posix::g_terminal = {};
}

// Disarmed only when all is back: a signal that comes meanwhile puts it all back again
// before it takes its course, and each step does no harm twice.
void posix::RestoreConsoleFromSignal() noexcept {
  if (!g_saved.active) return;
  if (g_saved.colours_changed) WriteQuietly(kOutput, g_saved.colour_reset);
  if (g_saved.cursor_hidden) WriteQuietly(kOutput, kShowCursor);
  if (g_saved.output_saved) tcsetattr(kOutput, TCSANOW, &g_saved.output);
  if (g_saved.input_saved) tcsetattr(kInput, TCSANOW, &g_saved.input);
  g_saved.active = 0;
}

void Print(std::string_view text) { WriteAll(kOutput, text); }

void PrintLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  WriteAll(kOutput, line);
}

void SetColours(int foreground, int background) {
  const posix::TerminalState& terminal = posix::Terminal();
  if (!terminal.output_is_terminal || !terminal.colours) return;
  const bool changed = !(foreground == 7 && background == 0);
  // Counted as changed while either sequence may be on its way.
  if (changed) g_saved.colours_changed = 1;
  WriteAll(kOutput, ColourSequence(foreground, background));
  g_saved.colours_changed = changed;
}

bool BothEndsAreConsole() { return isatty(kInput) == 1 && isatty(kOutput) == 1; }

bool ConsoleClosesWithProgram() { return false; }

void ReportFailure(std::string_view text) {
  std::string line(text);
  line.append("\r\n");
  WriteQuietly(kErrors, line);
}

}  // namespace platform

#include <term.h>  // last: its capability macros would clash with the names above

namespace platform::posix {

void DescribeTerminal(TerminalState& terminal) {
  int status = 0;
  if (setupterm(nullptr, terminal.output_is_terminal ? 1 : 0, &status) != 0) {  // ERR
    // No description for this TERM: assume the ANSI forms every current terminal speaks.
    terminal.colours = true;
    terminal.cursor_visibility = true;
    return;
  }
  const auto capability = [](const char* name) -> const char* {
    const char* value = tigetstr(name);
    return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
  };
  terminal.colours = tigetnum("colors") > 0;
  terminal.cursor_visibility = capability("civis") != nullptr;
  constexpr const char* kFunctionKeys[] = {"kf1", "kf2", "kf3"};
  for (unsigned char i = 0; i < 3; ++i) {
    if (const char* sequence = capability(kFunctionKeys[i]))
      terminal.function_keys.emplace_back(sequence, static_cast<unsigned char>(59 + i));
  }
}

}  // namespace platform::posix
