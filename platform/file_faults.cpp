#include "platform/file_faults.h"

#include <cstdlib>

#include "platform/files.h"

namespace platform {
namespace {

int g_fail_at[2] = {0, 0};
int g_end_at = 0;
int g_end_with = 0;
int g_counted = 0;

}  // namespace

bool FileOperationMustFail() {
  ++g_counted;
  if (g_counted == g_end_at) std::_Exit(g_end_with);
  return g_counted == g_fail_at[0] || g_counted == g_fail_at[1];
}

void FailFileOperations(int n, int m) {
  g_fail_at[0] = n;
  g_fail_at[1] = m;
  g_end_at = 0;
  g_counted = 0;
}

void EndProcessAtFileOperation(int n, int exit_code) {
  FailFileOperations(0);
  g_end_at = n;
  g_end_with = exit_code;
}

int FileOperationsCounted() { return g_counted; }

}  // namespace platform
