#include "app/error_trap.h"

#include <exception>
#include <string>

#include "app/cause_lines.h"
#include "app/key_wait.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace app {
namespace {

// A file that is there but cannot be opened is still reported as not found during the
// probe, with the reason after it; one that another program holds open is not said to be
// missing at all, as the player would look for a file that is there.
bool ReportedAsNotFound(const RunState& state, const platform::Failure* reported) {
  if (state.probed_file.empty()) return false;
  return reported == nullptr || reported->cause() != platform::Cause::kInUse;
}

void ShowMessage(const RunState& state, const std::exception& failure) {
  const auto* reported = dynamic_cast<const platform::Failure*>(&failure);
  platform::PrintLine();
  if (ReportedAsNotFound(state, reported)) {
    platform::PrintLine(state.probed_file +
                        " not found! This program has to be in the same directory as");
    platform::PrintLine("Red Alert and the Rules.Ini");
  } else {
    platform::PrintLine("Fatal error!");
  }
  if (reported == nullptr) return platform::ReportFailure(failure.what());
  // "not found" says all there is to say of a missing file.
  if (!(ReportedAsNotFound(state, reported) && reported->cause() == platform::Cause::kMissing))
    platform::ReportFailure(CauseLine(*reported));
  if (!reported->note().empty()) platform::ReportFailure(reported->note());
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
