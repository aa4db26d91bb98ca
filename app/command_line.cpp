/*
 * Answers the two informational options by comparing each argument in turn with their exact
 * spelling.
 */
#include "app/command_line.h"

namespace app {
namespace {

// Program text that must be kept in step with the file names and the menu elsewhere, since nothing
// here derives it from them.
constexpr std::string_view kUsage =
    "Usage: ruletwister [--help | --version]\n"
    "\n"
    "Rewrites RULES.INI, the rule file of C&C Red Alert, so that your side gets the\n"
    "advantages you choose, one key press at a time. Start it without arguments in\n"
    "the game's directory, the one that holds RULES.INI and GAME.DAT.\n"
    "\n"
    "Files, all in the current directory:\n"
    "  RULES.INI  read, then replaced by the rewritten text\n"
    "  RULES.BAK  the rule file as it was before the run; an older one is replaced\n"
    "  GAME.DAT   only checked for, as the sign of the game's directory\n"
    "and, while a rewrite runs, two scratch files of its own beside them,\n"
    "RULES.INI.ruletwister-new and RULES.BAK.ruletwister-new, and the lock file\n"
    "RULES.INI.ruletwister-lock on Windows and where the directory cannot be locked.\n"
    "\n"
    "The manual: man ruletwister, or README.txt beside ruletwister.exe on Windows.\n";

// RULETWISTER_VERSION must be a string literal, because the compiler joins it to its neighbours.
constexpr std::string_view kVersion = "ruletwister " RULETWISTER_VERSION "\n";

}  // namespace

// The returned view points at constant text, so it stays valid for the whole run.
std::optional<std::string_view> CommandLineAnswer(int argc, const char* const* argv) {
  // Starts at 1, as argv[0] holds the program's name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") return kUsage;
    if (argument == "--version") return kVersion;
  }
  return std::nullopt;
}

}  // namespace app
