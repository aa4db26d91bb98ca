#pragma once

// Runs the program on a pseudo-terminal and keeps a model of the screen it draws, so that
// tests look at what a user would see: text, colours, the cursor, the terminal afterwards.

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace pty {

using Clock = std::chrono::steady_clock;

// Long enough for a loaded two-core machine; a passing test never waits for it.
inline constexpr Clock::duration kDeadline = std::chrono::seconds(15);
// The pause after each typed key: about a fast typist's pace. After a lone Esc the pause is
// longer by the time the program waits for the rest of a key sequence (ESCDELAY as the
// launch sets it, or the program's default), so that the next key is a key of its own.
inline constexpr Clock::duration kKeyGap = std::chrono::milliseconds(60);

// How the program is started. The terminal's settings before the start are the line
// discipline's defaults, as a shell leaves them for the command it runs.
struct Launch {
  std::filesystem::path program;
  std::vector<std::string> arguments;    // after the program's name
  std::filesystem::path directory;       // the current directory of the program
  std::string term = "xterm-256color";   // TERM; empty leaves it unset
  std::vector<std::string> environment;  // further NAME=value settings
  std::string typed_ahead;               // keys typed before the program is started
  std::filesystem::path input_file;      // standard input from this file, not the terminal
  bool output_to_pipe = false;           // standard output to a pipe, not the terminal
  bool input_closed = false;             // started with no standard input at all
  bool output_closed = false;            // started with no standard output at all
  bool input_nonblocking = false;        // standard input left in O_NONBLOCK, as a parent may
  int rows = 25;
  int columns = 80;
};

struct Colour {
  bool is_default = true;  // the terminal's own foreground or background colour
  int index = -1;          // the palette index when set by number (SGR 30-37, 90-97, ...)
  unsigned char red = 0, green = 0, blue = 0;  // as the emulator displays it
};

struct Cell {
  std::string text;  // UTF-8; empty where nothing was ever written
  Colour foreground;
  Colour background;
  bool bold = false;
  bool reverse = false;
};

using CellRow = std::vector<Cell>;

struct ExitResult {
  int status = 0;  // as from waitpid
  rusage usage{};  // of the program alone
  bool ExitedNormally() const;
  int Code() const;    // -1 unless it exited normally
  int Signal() const;  // 0 unless a signal ended it
  double CpuSeconds() const;
};

// Whether two sets of terminal settings are the same in every field that a program sets.
bool SameSettings(const termios& a, const termios& b);
std::string DescribeSettings(const termios& settings);

class Session {
 public:
  explicit Session(const Launch& launch);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t pid() const { return child_; }

  // Types one key: its bytes arrive in one piece, as a terminal sends a key, then a pause.
  void Type(std::string_view key);
  void Type(std::initializer_list<std::string_view> keys);
  // Sends one key and goes on at once, for keys that must arrive together in two sessions.
  void Press(std::string_view key);
  // Reads the program's output for `pause`, as a slow link holds back what follows.
  void Pause(Clock::duration pause);

  // Reads the program's output until the visible screen holds `text` anywhere, or until
  // line `line` of Lines() is `text`, or the deadline passes. False also when the program
  // ended without it.
  bool WaitForText(std::string_view text, Clock::duration within = kDeadline);
  bool WaitForLine(int line, std::string_view text, Clock::duration within = kDeadline);
  // With output_to_pipe: until the piped output holds `text`.
  bool WaitForPiped(std::string_view text, Clock::duration within = kDeadline);

  // Closes the terminal as a closed terminal window does: the program gets its hang-up.
  void HangUp();

  // Reads until the program has ended and closed the terminal, then collects its status.
  // A program still running at the deadline is killed; the status then says so.
  ExitResult WaitForExit(Clock::duration within = kDeadline);
  bool Exited() const { return reaped_; }

  // The visible screen. A row's text ends after its last written cell.
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  std::string Row(int row) const;
  Cell CellAt(int row, int column) const;
  CellRow Cells(int row) const;
  std::vector<std::string> Screen() const;
  // Every line the program drew: those scrolled off the top, then the visible rows, without
  // the empty rows below the last written one.
  std::vector<std::string> Lines() const;
  std::string Line(int line) const;  // of Lines(); empty below the last written row
  // The cells of every row: those scrolled off the top, then the whole visible screen.
  std::vector<CellRow> AllRows() const;
  int CursorRow() const;   // on the visible screen
  int CursorLine() const;  // as an index into Lines()
  int CursorColumn() const;

  bool CursorVisible() const { return cursor_visible_; }
  bool CursorWasHidden() const { return cursor_was_hidden_; }

  const std::string& Output() const { return output_; }      // raw bytes on the terminal
  const std::string& PipedOutput() const { return piped_; }  // with output_to_pipe
  const termios& SettingsBefore() const { return settings_before_; }
  termios SettingsNow() const;

 private:
  friend struct ScreenEvents;

  // Reads whatever arrives until `until`, or until something arrived when `until_any` is
  // set. False once nothing more can arrive.
  bool Pump(Clock::time_point until, bool until_any);
  void Feed(const char* bytes, std::size_t size);
  bool MoreCanArrive() const;
  void WriteToTerminal(std::string_view bytes);
  template <typename Found>
  bool WaitFor(Found found, Clock::duration within);

  int rows_;
  int columns_;
  Clock::duration escape_gap_;  // the pause after a lone Esc
  int master_ = -1;
  int pipe_ = -1;     // the read end of the output pipe
  int process_ = -1;  // pidfd of the child: readable once it has ended
  pid_t child_ = -1;
  bool reaped_ = false;
  bool master_open_ = true;
  ExitResult exit_;
  termios settings_before_{};
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  bool cursor_was_hidden_ = false;
  std::vector<CellRow> scrolled_off_;
  std::string output_;
  std::string piped_;
};

// The text of a row of cells, up to its last written cell.
std::string RowText(const CellRow& cells);

}  // namespace pty
