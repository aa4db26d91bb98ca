#include "app/error_trap.h"

#include <exception>
#include <string>

#include "app/key_wait.h"
#include "platform/console.h"
#include "platform/failure.h"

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

// Returns whether it waited for a key.
bool ReportSecondFailure(const std::exception& failure) {
  platform::ReportFailure(std::string("Runtime error: ") + failure.what());
  if (!platform::BothEndsAreConsole()) return false;
  WaitForAnyKey(platform::ReportFailure);
  return true;
}

}  // namespace

bool ErrorTrap(const RunState& state, const std::exception& failure) {
  try {
    ShowMessage(state, failure);
  } catch (const std::exception& failure) {
    return ReportSecondFailure(failure);
  }
  return false;
}

}  // namespace app
