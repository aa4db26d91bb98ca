/*
 * Turns a Windows error code into one line of text; the throwing function feeds it the calling
 * thread's last error.
 */
#include "platform/failure_win32.h"

#include <windows.h>

#include <string>

#include "platform/failure.h"

namespace platform {

namespace win32 {

std::string SystemText(unsigned long error) {
  char* buffer = nullptr;
  // The system allocates the text and stores its address in `buffer`, hence LocalFree below; when
  // it has none, code 5 gives "System error 5".
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text =
      length > 0 ? std::string(buffer, length) : "System error " + std::to_string(error);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace win32

void ThrowSystemFailure(const std::string& place) {
  throw Failure(win32::SystemText(GetLastError()), place);
}

}  // namespace platform
