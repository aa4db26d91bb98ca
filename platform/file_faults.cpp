/*
 * Numbers the file operations as they pass and compares each number with those a test armed, to
 * fail the operation, raise a signal or end the process there.
 */
#include "platform/file_faults.h"

#include <csignal>
#include <cstdlib>
#include <utility>

#include "platform/files.h"

namespace platform {
namespace {

int g_fail_at[2] = {0, 0};
int g_fail_after = 0;
bool g_failing_after = false;
int g_end_at = 0;
int g_end_with = 0;
int g_signal_at = 0;
int g_signal = 0;
int g_counted = 0;
std::chrono::milliseconds g_lock_wait = std::chrono::seconds(10);

}  // namespace

bool FileOperationMustFail() {
  // Counted before comparing, so 0 never matches a fresh count: after FailFileOperations(2, 3) the
  // second and third calls return true.
  ++g_counted;
  if (g_counted == g_end_at) std::_Exit(g_end_with);
  if (g_counted == g_signal_at) std::raise(g_signal);
  // Set anew at each operation, so a request that was not collected lapses at the next one.
  g_failing_after = g_counted == g_fail_after;
  return g_counted == g_fail_at[0] || g_counted == g_fail_at[1];
}

bool FileOperationMustFailAfter() { return std::exchange(g_failing_after, false); }

void FailFileOperations(int n, int m) {
  g_fail_at[0] = n;
  g_fail_at[1] = m;
  g_fail_after = 0;
  g_failing_after = false;
  g_end_at = 0;
  g_signal_at = 0;
  g_counted = 0;
}

void FailAfterFileOperation(int n) {
  // Drops the faults armed earlier and restarts the count.
  FailFileOperations(0);
  g_fail_after = n;
}

void EndProcessAtFileOperation(int n, int exit_code) {
  FailFileOperations(0);
  g_end_at = n;
  g_end_with = exit_code;
}

void SignalAtFileOperation(int n, int signal) {
  g_signal_at = n;
  g_signal = signal;
}

int FileOperationsCounted() { return g_counted; }

void SetLockWait(std::chrono::milliseconds wait) { g_lock_wait = wait; }

std::chrono::milliseconds LockWait() { return g_lock_wait; }

}  // namespace platform
