#pragma once

// The test seam behind FailFileOperations, shared by the file layers of every system.

#include <chrono>

namespace platform {

// Counts one file operation; true when it is the one a test asked to fail.
bool FileOperationMustFail();
// After an operation that FileOperationMustFail let through and that took effect: true when
// a test asked for it to be reported as failed all the same.
bool FileOperationMustFailAfter();

// How long a lock is waited for (SetLockWait).
std::chrono::milliseconds LockWait();

}  // namespace platform
