#include "app/error_trap.h"

#include <exception>
#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace app {
namespace {

void ShowMessage(const RunState& state) {
  platform::PrintLine();
  if (!state.probed_file.empty()) {
    platform::PrintLine(state.probed_file +
                        " not found! This program has to be in the same directory as");
    platform::PrintLine("Red Alert and the Rules.Ini");
  } else {
    platform::PrintLine("Fatal error!");
  }
}

void ReportSecondFailure(const std::exception& failure) {
  platform::ReportFailure(std::string("Runtime error: ") + failure.what());
  if (!platform::BothEndsAreConsole()) return;
  platform::ReportFailure("Hit any key to return to system");
  try {
    while (platform::PollKey().empty()) {
    }
  } catch (const platform::ProgramEnd&) {
  } catch (const std::exception&) {
  }
}

}  // namespace

void ErrorTrap(const RunState& state) {
  try {
    ShowMessage(state);
  } catch (const std::exception& failure) {
    ReportSecondFailure(failure);
  }
}

}  // namespace app
