#pragma once

namespace app {

// Waits for one of two upper-case keys (lower case accepted), echoes it and returns it.
// Esc aborts the program; every other key is dropped without echo.
char AskChoice(char first, char second);

// " (Y/N)? " and AskChoice('Y', 'N'): true for Y.
bool AskYesNo();

}  // namespace app
