#include <windows.h>

#include <string>
#include <utility>

#include "platform/console_win32.h"
#include "platform/failure.h"
#include "platform/process.h"

namespace platform {
namespace {

volatile LONG g_requested_event = 0;  // the console control event that asked for the end
HANDLE g_wake = nullptr;
bool g_termination_held = false;

// Runs on a thread of its own. Ctrl+C and Ctrl+Break interrupt nothing; closing the window,
// logging off or shutting down is a request to end, which the main thread carries out
// while this thread holds the system's forced end back for as long as it allows.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  InterlockedExchange(&g_requested_event, static_cast<LONG>(event));
  if (g_wake != nullptr) SetEvent(g_wake);
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void InstallSignalHandling() {
  g_termination_held = false;
  // A drive that is not ready fails the call instead of asking the user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  if (g_wake == nullptr) g_wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Handles are not numbered here: no handle of the program's own can take a missing standard
// handle's place, and the console layer takes a missing input as the end of the input.
void OpenClosedStandardStreams() {}

void CheckTermination() {
  const LONG event = InterlockedCompareExchange(&g_requested_event, 0, 0);
  if (event != 0 && !g_termination_held) throw TerminationRequest{static_cast<int>(event)};
}

bool SetTerminationHeld(bool held) { return std::exchange(g_termination_held, held); }

bool TerminationRequested() { return InterlockedCompareExchange(&g_requested_event, 0, 0) != 0; }

void EndIfRequested() {
  const LONG event = InterlockedCompareExchange(&g_requested_event, 0, 0);
  if (event != 0) EndByRequest(TerminationRequest{static_cast<int>(event)});
}

void EndByRequest(const TerminationRequest&) {
  // What the system's own handler would have ended the process with.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

namespace win32 {
void* TerminationEvent() { return g_wake; }
}  // namespace win32

}  // namespace platform
