#include "app/error_trap.h"

#include <exception>
#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace app {
namespace {

void ShowMessage(const RunState& state, const std::exception& failure) {
  platform::PrintLine();
  if (!state.probed_file.empty()) {
    platform::PrintLine(state.probed_file +
                        " not found! This program has to be in the same directory as");
    platform::PrintLine("Red Alert and the Rules.Ini");
    return;
  }
  platform::PrintLine("Fatal error!");
  const auto* reported = dynamic_cast<const platform::Failure*>(&failure);
  if (reported != nullptr && !reported->note().empty()) platform::ReportFailure(reported->note());
}

void ReportSecondFailure(const std::exception& failure) {
  platform::ReportFailure(std::string("Runtime error: ") + failure.what());
  if (!platform::BothEndsAreConsole()) return;
  platform::ReportFailure("Hit any key to return to system");
  try {
    while (platform::PollKey().empty() && !platform::TerminationRequested()) {
    }
  } catch (const platform::ProgramEnd&) {
  } catch (const std::exception&) {
  }
}

}  // namespace

void ErrorTrap(const RunState& state, const std::exception& failure) {
  try {
    ShowMessage(state, failure);
  } catch (const std::exception& failure) {
    ReportSecondFailure(failure);
  }
}

}  // namespace app
