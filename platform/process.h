#pragma once

#include <string>

namespace platform {

// Thrown to end the program: unwinding closes every file and restores the console.
struct ProgramEnd {};

[[noreturn]] inline void EndProgram() { throw ProgramEnd{}; }

// Thrown when the system asked the program to end (SIGTERM, SIGHUP); RunProgram lets the
// request take its course once everything is cleaned up.
struct TerminationRequest {
  explicit TerminationRequest(int requested) : signal(requested) {}
  int signal;
  std::string note;  // as Failure::note: what the user must know of what the run left
};

// Opens the null device on standard input, output and error where they are closed, so that
// no descriptor of the program's own takes their place.
void OpenClosedStandardStreams();

// Ignores the interrupt keys' signals and turns termination requests into
// TerminationRequest at the next check. Every other signal that would end the program
// restores the console first.
void InstallSignalHandling();

// Throws TerminationRequest when one is pending and not held. Called wherever the program
// may wait.
void CheckTermination();

// Whether a termination request waits until EndIfRequested; returns what held before.
bool SetTerminationHeld(bool held);

// From here on requests wait: once a rewrite has passed its commit point, the run finishes
// and says so before it ends.
inline void HoldTermination() { SetTerminationHeld(true); }

// Holds termination requests back while it lives: an undo or a recovery, once begun, is
// finished before a request ends the run.
class TerminationHold {
 public:
  TerminationHold() : was_held_(SetTerminationHeld(true)) {}
  ~TerminationHold() { SetTerminationHeld(was_held_); }
  TerminationHold(const TerminationHold&) = delete;
  TerminationHold& operator=(const TerminationHold&) = delete;

 private:
  bool was_held_;
};

// Whether a termination request came, held or not.
bool TerminationRequested();

// Ends the process as a request that came meanwhile asked for; returns when none came.
void EndIfRequested();

// Ends the process the way the request asked for, after cleaning up.
[[noreturn]] void EndByRequest(const TerminationRequest& request);

}  // namespace platform
