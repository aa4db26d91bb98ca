/*
 * Polls for single-key answers, folding ASCII letters to upper case before comparing, so callers
 * must pass capitals.
 */
#include "app/prompts.h"

#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace app {

char AskChoice(char first, char second) {
  for (;;) {
    std::string key = platform::PollKey();
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    // The whole key is compared, so a key of several bytes, such as a function key, cannot match
    // by one of them.
    if (key == std::string(1, first) || key == std::string(1, second)) {
      platform::PrintLine(key);
      return key[0];
    }
    if (key == platform::kEscKey) {
      platform::PrintLine();
      platform::PrintLine();
      platform::PrintLine("*** Program aborted!");
      platform::EndProgram();
    }
  }
}

bool AskYesNo() {
  platform::Print(" (Y/N)? ");
  return AskChoice('Y', 'N') == 'Y';
}

}  // namespace app
