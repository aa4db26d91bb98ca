#include "platform/file_faults.h"

#include "platform/files.h"

namespace platform {
namespace {

int g_fail_at = 0;
int g_counted = 0;

}  // namespace

bool FileOperationMustFail() { return ++g_counted == g_fail_at; }

void FailFileOperation(int n) {
  g_fail_at = n;
  g_counted = 0;
}

int FileOperationsCounted() { return g_counted; }

}  // namespace platform
