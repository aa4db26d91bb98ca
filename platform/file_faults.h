#pragma once

// The test seam behind FailFileOperations, shared by the file layers of every system.

namespace platform {

// Counts one file operation; true when it is the one a test asked to fail.
bool FileOperationMustFail();

}  // namespace platform
