#pragma once

#include <string_view>

namespace platform {

// Holds the console in the program's state while it lives: keys unbuffered and unechoed,
// cursor hidden. Destruction restores what was found, so every way out restores it.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
};

// Text at the cursor; a line end moves to the start of the next row.
void Print(std::string_view text);
void PrintLine(std::string_view text = {});

// PC text colours 0-15 for what is printed next. 7 on 0 is the console's own colour.
void SetColours(int foreground, int background);

// Whether both standard input and standard output are the console.
bool BothEndsAreConsole();

// Whether the console is the program's alone and closes when it ends, as the window that
// Windows opens for a program started by a double click does: no other process is attached
// to it, and both standard input and output are it. Never on POSIX systems, where the
// terminal outlives the program.
bool ConsoleClosesWithProgram();

// Last resort when even the failure message could not be shown: goes to the error
// stream and never fails.
void ReportFailure(std::string_view text);

}  // namespace platform
