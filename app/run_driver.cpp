/*
 * Runs the program from start to exit code. RunProgram prepares streams and signals, opens the
 * console session and calls RunDriver, which probes the files, asks for the side, loads its
 * section list and hands the shared RunState to the chosen mode. The state lives outside the try
 * blocks, so the error trap can still read it after an exception has left the dialogue.
 */
#include "app/run_driver.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/error_trap.h"
#include "app/key_wait.h"
#include "app/prompts.h"
#include "modes/hidden_structures.h"
#include "modes/million_credits.h"
#include "modes/several_manipulations.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "rules/rewrite_pass.h"

namespace app {
namespace {

constexpr int kBrightWhite = 15, kRed = 4, kLightGrey = 7, kBlack = 0;
constexpr std::string_view kGameData = "GAME.DAT";

// The menu's keys come exactly as polled: code 0 and the scan code of F1, F2, F3.
struct MenuChoice {
  std::string_view key;
  std::string_view echo;
  void (*run)(RunState& state);
};

// The length 2 is spelled out because a view made from the bare literal would end at its leading
// zero byte and be empty.
constexpr MenuChoice kMenu[] = {
    {std::string_view("\0\x3b", 2), "F1", modes::RunSeveralManipulations},
    {std::string_view("\0\x3c", 2), "F2", modes::RunMillionCredits},
    {std::string_view("\0\x3d", 2), "F3", modes::RunHiddenStructures},
};

void ProbeGameDirectory(RunState& state) {
  for (const std::string_view name : {rules::kRuleFile, kGameData}) {
    // Set before the probe, so that the name is still there for the error trap if ProbeFile
    // throws.
    state.probed_file = std::string(name);
    platform::ProbeFile(name);
  }
  // Must be emptied once both probes pass, or a later failure would be reported as a file not
  // found.
  state.probed_file.clear();
}

}  // namespace

void RunDriver(RunState& state) {
  using platform::Print;
  using platform::PrintLine;

  platform::SetColours(kBrightWhite, kRed);
  Print(" C&C Red Alert - RULES.INI Ruletwister v" RULETWISTER_VERSION " ");
  // Set back before the line ends, to keep the red to the banner.
  platform::SetColours(kLightGrey, kBlack);
  PrintLine();
  PrintLine();
  PrintLine("** This program was published in the Trickfolio - Jan/1997 **");

  ProbeGameDirectory(state);

  PrintLine();
  PrintLine("Notice: The manipulations you can make with this program affect only on party");
  PrintLine(" specific units. To prevent your opponent from getting the same advantages");
  PrintLine(" as you, units existing on both sides will not be edited! (e.g. a power plant)");
  PrintLine();

  Print("- Are you (A)llied or (S)oviet? ");
  // AskChoice returns one of the two letters it was given, so anything but 'A' means 'S'.
  state.side = AskChoice('A', 'S') == 'A' ? rules::Side::Allied : rules::Side::Soviet;
  state.section_list = rules::LoadSectionList(state.side);

  PrintLine();
  PrintLine();
  PrintLine("Manipulation options:");
  PrintLine();
  PrintLine(" F1 - Several manipualting options");
  PrintLine(" F2 - Get 1 Mio. credits");
  PrintLine(" F3 - Get 2 hidden structures");
  PrintLine();
  Print("Select: ");

  for (;;) {
    const std::string key = platform::PollKey();
    // Esc in the menu is a normal return, without the abort message that AskChoice prints.
    if (key == platform::kEscKey) return;
    for (const MenuChoice& choice : kMenu) {
      if (key == choice.key) {
        PrintLine(choice.echo);
        return choice.run(state);
      }
    }
  }
}

int RunProgram() {
  platform::OpenClosedStandardStreams();
  platform::InstallSignalHandling();
  // Asked before the dialogue: the command interpreter that the rewrite starts shares the
  // console while it runs.
  const bool console_closes = platform::ConsoleClosesWithProgram();
  RunState state;
  try {
    // Declared outside the inner try, so the session outlives an exception from the dialogue and
    // is still open for the error trap and the wait for a key.
    std::optional<platform::ConsoleSession> console;
    bool key_awaited = false;
    try {
      // Opened inside the inner try, so that a failure to open the console reaches the error trap
      // too.
      console.emplace();
      RunDriver(state);
    } catch (const platform::ProgramEnd&) {
    } catch (const std::exception& failure) {
      key_awaited = ErrorTrap(state, failure);
    }
    // Else the window would close over the outcome before anyone could read it.
    if (console_closes && !key_awaited) {
      WaitForAnyKey([](std::string_view text) {
        platform::PrintLine();
        platform::PrintLine(text);
      });
    }
  } catch (const platform::TerminationRequest& request) {
    if (!request.note.empty()) platform::ReportFailure(request.note);
    platform::EndByRequest(request);
  }
  // A request held back while a finished rewrite was reported.
  platform::EndIfRequested();
  return 0;
}

}  // namespace app
