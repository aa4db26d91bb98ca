#pragma once

namespace platform {

// Thrown to end the program: unwinding closes every file and restores the console.
struct ProgramEnd {};

[[noreturn]] inline void EndProgram() { throw ProgramEnd{}; }

// Thrown when the system asked the program to end (SIGTERM, SIGHUP); main lets the
// request take its course once everything is cleaned up.
struct TerminationRequest {
  int signal;
};

// Ignores the interrupt keys' signals and turns termination requests into
// TerminationRequest at the next check.
void InstallSignalHandling();

// Throws TerminationRequest when one is pending. Called wherever the program may wait.
void CheckTermination();

// Ends the process the way the request asked for, after cleaning up.
[[noreturn]] void EndByRequest(const TerminationRequest& request);

}  // namespace platform
