/*
 * Runs a program on a pseudo-terminal and keeps what it writes both as raw bytes and as a screen
 * drawn by libvterm. A session opens the terminal, has it take in keys typed ahead, then forks and
 * executes the program. From then on the typing and waiting calls go through one poll loop, which
 * reads the terminal and the optional pipe and notices the program's end. Screen state therefore
 * moves on only while such a call runs; the queries read what has been fed so far. Lines that
 * scroll off the top are kept, so line numbers count from the first line that left the screen.
 */
#include "tests/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "platform/terminal_codes.h"

namespace pty {
namespace {

[[noreturn]] void ThrowSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Lead byte first, then six bits to each following byte: U+00E9 becomes C3 A9, and U+2502 becomes
// E2 94 82.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

Colour ColourOf(VTermScreen* screen, const VTermColor& colour, bool foreground) {
  Colour result;
  result.is_default =
      foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour);
  if (VTERM_COLOR_IS_INDEXED(&colour)) result.index = colour.indexed.idx;
  // The conversion overwrites its argument, so it works on a copy; the default flag and the
  // palette index are taken from the original.
  VTermColor rgb = colour;
  vterm_screen_convert_color_to_rgb(screen, &rgb);
  result.red = rgb.rgb.red;
  result.green = rgb.rgb.green;
  result.blue = rgb.rgb.blue;
  return result;
}

Cell CellOf(VTermScreen* screen, const VTermScreenCell& cell) {
  Cell result;
  // A cell holds a base character and its combining marks, ended by a zero. A cell with nothing in
  // it gives empty text, which RowText tells apart from a written space.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    if (cell.chars[i] == static_cast<uint32_t>(-1)) break;  // the right half of a wide glyph
    AppendUtf8(result.text, cell.chars[i]);
  }
  result.foreground = ColourOf(screen, cell.fg, true);
  result.background = ColourOf(screen, cell.bg, false);
  result.bold = cell.attrs.bold;
  result.reverse = cell.attrs.reverse;
  return result;
}

// What the line discipline shows for keys typed while it still echoes (ECHOCTL).
std::string EchoOf(std::string_view keys) {
  std::string echo;
  for (const char c : keys) {
    const auto byte = static_cast<unsigned char>(c);
    // Ctrl-C (3) is echoed as "^C", since 3 + 64 is 'C', and Esc (27) as "^[". Tab and newline are
    // echoed as themselves.
    if (byte < 32 && c != '\t' && c != '\n') {
      echo += '^';
      echo += static_cast<char>(byte + 64);
    } else if (byte == 127) {
      echo += "^?";
    } else {
      echo += c;
    }
  }
  return echo;
}

int MillisecondsUntil(Clock::time_point until) {
  // Rounded up, so that 0.4 ms left makes poll wait 1 ms; rounded down it would be 0, and a
  // waiting loop would spin until the deadline. A time already past gives 0, because poll takes a
  // negative timeout as no limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

// Called by libvterm from within Feed; `user` is the Session that the constructor registered.
struct ScreenEvents {
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<Session*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      session->cursor_visible_ = value->boolean != 0;
      // Stays set once the cursor has been hidden, so a hide and a show that arrive in one read
      // still leave a trace.
      if (!session->cursor_visible_) session->cursor_was_hidden_ = true;
    }
    return 1;
  }
  static int PushLine(int columns, const VTermScreenCell* cells, void* user) {
    auto* session = static_cast<Session*>(user);
    CellRow row;
    row.reserve(static_cast<std::size_t>(columns));
    // The cells are converted now, because libvterm reuses its own buffer once the callback
    // returns.
    for (int i = 0; i < columns; ++i) row.push_back(CellOf(session->screen_, cells[i]));
    session->scrolled_off_.push_back(std::move(row));
    return 1;
  }
};

namespace {
// The entries go by position: the fourth is settermprop, the seventh sb_pushline. There is no
// sb_popline, so a line that has scrolled off is not taken back onto the screen.
const VTermScreenCallbacks kScreenCallbacks = {nullptr,
                                               nullptr,
                                               nullptr,
                                               &ScreenEvents::SetTermProp,
                                               nullptr,
                                               nullptr,
                                               &ScreenEvents::PushLine,
                                               nullptr};
}  // namespace

bool ExitResult::ExitedNormally() const { return WIFEXITED(status); }
// -1 stands for a program that did not exit by itself; Signal then tells which signal ended it,
// and gives 0 after a normal exit.
int ExitResult::Code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
int ExitResult::Signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
// User and system time together: 1 s 250000 us of one and 500000 us of the other make 1.75.
double ExitResult::CpuSeconds() const {
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Compares field by field, the speeds through their accessors, so that padding in the structure
// cannot make equal settings differ.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string DescribeSettings(const termios& settings) {
  std::ostringstream out;
  // The flags are in hex, the two counts in decimal. Without int{} the control characters, which
  // are unsigned char, would be printed as characters.
  out << std::hex << "iflag=" << settings.c_iflag << " oflag=" << settings.c_oflag
      << " cflag=" << settings.c_cflag << " lflag=" << settings.c_lflag << std::dec
      << " VMIN=" << int{settings.c_cc[VMIN]} << " VTIME=" << int{settings.c_cc[VTIME]};
  return out.str();
}

// Cells without text at the end of the row are dropped, those before it become spaces: "a", "",
// "b", "", "" gives "a b". Spaces that the program wrote at the end stay, and the right half of a
// wide glyph counts as a space.
std::string RowText(const CellRow& cells) {
  auto end = cells.size();
  while (end > 0 && cells[end - 1].text.empty()) --end;
  std::string text;
  for (std::size_t i = 0; i < end; ++i) text += cells[i].text.empty() ? " " : cells[i].text;
  return text;
}

namespace {

// How long the program waits after a lone Esc, with the settings of `environment`.
Clock::duration EscapeWait(const std::vector<std::string>& environment) {
  // The last usable setting wins: "ESCDELAY=50" gives 50 ms, while "ESCDELAY=" and "ESCDELAY=-5"
  // are passed over. 9 is the length of "ESCDELAY=".
  int wait_ms = platform::kEscapeWaitMs;
  for (const std::string& setting : environment)
    if (setting.starts_with("ESCDELAY=") && setting.size() > 9 &&
        setting.find_first_not_of("0123456789", 9) == std::string::npos)
      wait_ms = std::stoi(setting.substr(9));
  return std::chrono::milliseconds(wait_ms);
}

}  // namespace

Session::Session(const Launch& launch)
    : rows_(launch.rows),
      columns_(launch.columns),
      escape_gap_(EscapeWait(launch.environment) + kKeyGap) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) ThrowSystemError("openpty");
  // If the program inherited the master side, HangUp would close only one of two copies and the
  // terminal would not hang up.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // Read before the program exists, as the settings to compare with SettingsNow later.
  if (tcgetattr(slave, &settings_before_) != 0) ThrowSystemError("tcgetattr");

  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  // libvterm keeps `this`, so the session must stay at its address for as long as the terminal
  // lives.
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_reset(screen_, 1);

  if (!launch.typed_ahead.empty()) {
    // Keys typed while the shell is still starting the program: the terminal has taken
    // them in (and echoed them) before the program exists.
    WriteToTerminal(launch.typed_ahead);
    const std::string echo = EchoOf(launch.typed_ahead);
    if (!WaitFor([&] { return output_.ends_with(echo); }, kDeadline)) {
      close(slave);
      throw std::runtime_error("the terminal did not take the keys typed ahead");
    }
  }

  int pipe_ends[2] = {-1, -1};
  if (launch.output_to_pipe && pipe2(pipe_ends, O_CLOEXEC) != 0) ThrowSystemError("pipe2");

  const std::string program = launch.program.string();
  const std::string directory = launch.directory.string();
  const std::string input_file = launch.input_file.string();
  std::vector<std::string> environment = launch.environment;
  if (!launch.term.empty()) environment.push_back("TERM=" + launch.term);
  // The pointers lead into the strings of `environment` and, below, `arguments`, so neither vector
  // may change after this. All of it is built before the fork, so that the child need not allocate
  // memory before execve.
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  child_ = fork();
  if (child_ < 0) ThrowSystemError("fork");
  if (child_ == 0) {
    // A signal mask survives execve; without this the program would start with whatever signals
    // the test process blocks.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Starts a new session with the slave as its controlling terminal and as descriptors 0, 1 and
    // 2. The redirections below must come after it, or it would undo them. Exit code 126 means
    // that this preparation failed, 127 that execve did.
    if (login_tty(slave) != 0) _exit(126);
    if (!input_file.empty()) {
      const int input = open(input_file.c_str(), O_RDONLY);
      if (input < 0 || dup2(input, 0) < 0) _exit(126);
      close(input);
    }
    if (pipe_ends[1] >= 0 && dup2(pipe_ends[1], 1) < 0) _exit(126);
    // On the terminal this is the description that output and errors share too.
    if (launch.input_nonblocking && fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK) != 0)
      _exit(126);
    if (launch.input_closed) close(0);
    if (launch.output_closed) close(1);
    // Done before execve, so a relative program path is looked up from this directory.
    if (chdir(directory.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    // _exit, not exit: the child must not flush the stdio buffers or run the exit handlers it
    // copied from the test process.
    _exit(127);
  }
  // The parent must give up its copies of the slave and of the pipe's write end. While it held
  // them, the reads in Pump would never report the end, and WaitForExit would run to its deadline.
  close(slave);
  if (pipe_ends[1] >= 0) close(pipe_ends[1]);
  pipe_ = pipe_ends[0];
  // A pidfd becomes readable when the process ends, so one poll can wait for output and for the
  // exit together.
  process_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
  if (process_ < 0) ThrowSystemError("pidfd_open");
}

Session::~Session() {
  // Killed only while not yet reaped: until then the process id cannot pass to another process.
  if (!reaped_ && child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  for (int fd : {master_, pipe_, process_})
    if (fd >= 0) close(fd);
  if (vterm_ != nullptr) vterm_free(vterm_);
}

void Session::WriteToTerminal(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(master_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (!(written < 0 && errno == EINTR)) {
      ThrowSystemError("writing to the terminal");
    }
  }
}

void Session::Type(std::string_view key) {
  WriteToTerminal(key);
  // The gap makes the program read each key by itself. After an Esc it is longer than the
  // program's own wait, or the next key would be taken as the rest of an escape sequence.
  Pump(Clock::now() + (key.ends_with('\x1b') ? escape_gap_ : kKeyGap), false);
}

// Reads no output and leaves no gap, so keys pressed one after another may reach the program in
// one read.
void Session::Press(std::string_view key) { WriteToTerminal(key); }

void Session::Pause(Clock::duration pause) { Pump(Clock::now() + pause, false); }

void Session::Type(std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) Type(key);
}

void Session::HangUp() {
  close(master_);
  // Keeps the destructor from closing the descriptor again. SettingsNow throws from here on, but
  // the screen can still be read.
  master_ = -1;
  master_open_ = false;
}

void Session::Feed(const char* bytes, std::size_t size) {
  output_.append(bytes, size);
  vterm_input_write(vterm_, bytes, size);
}

bool Session::MoreCanArrive() const { return master_open_ || pipe_ >= 0; }

// Handles output and the exit until `until`, or with `until_any` until one round of events is
// done. False means that nothing is left to watch, so waiting longer is useless; true says only
// that time ran out or something happened.
bool Session::Pump(Clock::time_point until, bool until_any) {
  for (;;) {
    pollfd ready[3];
    nfds_t count = 0;
    const auto watch = [&](int fd) {
      if (fd >= 0) ready[count++] = {fd, POLLIN, 0};
    };
    if (master_open_) watch(master_);
    watch(pipe_);
    // An ended process leaves its pidfd readable, so watching it after the reaping would make poll
    // return at once every time.
    if (!reaped_) watch(process_);
    if (count == 0) return false;

    const int events = poll(ready, count, MillisecondsUntil(until));
    if (events < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("poll");
    }
    if (events == 0) return true;

    for (nfds_t i = 0; i < count; ++i) {
      if (ready[i].revents == 0) continue;
      const int fd = ready[i].fd;
      if (fd == process_) {
        if (wait4(child_, &exit_.status, WNOHANG, &exit_.usage) == child_) reaped_ = true;
        continue;
      }
      char buffer[4096];
      // Also done when poll reports only a hang-up: the read then gives what is left, or the end.
      // One buffer is read each round, and the next poll reports the rest.
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        if (fd == master_) Feed(buffer, static_cast<std::size_t>(got));
        else piped_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // EIO: every holder of the other side has closed it; all it wrote has been read.
      if (fd == master_) {
        // Only the flag changes: the descriptor stays open for SettingsNow, and the destructor
        // closes it.
        master_open_ = false;
      } else {
        close(pipe_);
        pipe_ = -1;
      }
    }
    if (until_any) return true;
  }
}

// The condition is tested before the clock, so one that already holds succeeds even with no time
// allowed. When no more can arrive, it is tested a last time instead of waiting out the deadline.
template <typename Found>
bool Session::WaitFor(Found found, Clock::duration within) {
  const auto deadline = Clock::now() + within;
  for (;;) {
    if (found()) return true;
    if (Clock::now() >= deadline) return false;
    if (!Pump(deadline, true)) return found();
  }
}

// Looks at the screen as it stands, not at lines scrolled off, and finds only text that lies
// within one row.
bool Session::WaitForText(std::string_view text, Clock::duration within) {
  return WaitFor(
      [&] {
        for (int row = 0; row < rows_; ++row)
          if (Row(row).find(text) != std::string::npos) return true;
        return false;
      },
      within);
}

bool Session::WaitForLine(int line, std::string_view text, Clock::duration within) {
  return WaitFor([&] { return Line(line) == text; }, within);
}

bool Session::WaitForPiped(std::string_view text, Clock::duration within) {
  return WaitFor([&] { return piped_.find(text) != std::string::npos; }, within);
}

ExitResult Session::WaitForExit(Clock::duration within) {
  const auto deadline = Clock::now() + within;
  // The exit alone is not enough: it can be noticed while output is still unread, so the loop also
  // waits for the terminal and the pipe to end.
  while (MoreCanArrive() || !reaped_) {
    if (Clock::now() >= deadline) {
      kill(child_, SIGKILL);
      wait4(child_, &exit_.status, 0, &exit_.usage);
      reaped_ = true;
      break;
    }
    Pump(deadline, true);
  }
  return exit_;
}

Cell Session::CellAt(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  return CellOf(screen_, cell);
}

CellRow Session::Cells(int row) const {
  CellRow cells;
  cells.reserve(static_cast<std::size_t>(columns_));
  for (int column = 0; column < columns_; ++column) cells.push_back(CellAt(row, column));
  return cells;
}

std::string Session::Row(int row) const { return RowText(Cells(row)); }

std::vector<std::string> Session::Screen() const {
  std::vector<std::string> screen;
  for (int row = 0; row < rows_; ++row) screen.push_back(Row(row));
  return screen;
}

// Empty lines at the end are dropped, those between others stay. AllRows keeps every row, so its
// size does not depend on what is blank.
std::vector<std::string> Session::Lines() const {
  std::vector<std::string> lines;
  for (const CellRow& row : scrolled_off_) lines.push_back(RowText(row));
  for (std::string& row : Screen()) lines.push_back(std::move(row));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<CellRow> Session::AllRows() const {
  std::vector<CellRow> all = scrolled_off_;
  for (int row = 0; row < rows_; ++row) all.push_back(Cells(row));
  return all;
}

std::string Session::Line(int line) const {
  const int scrolled = static_cast<int>(scrolled_off_.size());
  if (line < 0) return {};
  if (line < scrolled) return RowText(scrolled_off_[static_cast<std::size_t>(line)]);
  if (line - scrolled < rows_) return Row(line - scrolled);
  return {};
}

int Session::CursorRow() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.row;
}

int Session::CursorLine() const { return CursorRow() + static_cast<int>(scrolled_off_.size()); }

int Session::CursorColumn() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.col;
}

termios Session::SettingsNow() const {
  // On the master side the settings read are those of the terminal the program had.
  termios settings{};
  if (tcgetattr(master_, &settings) != 0) ThrowSystemError("tcgetattr");
  return settings;
}

}  // namespace pty
