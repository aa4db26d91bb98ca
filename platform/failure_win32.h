#pragma once

// Shared between the Windows failure and file layers; not for other layers.

#include <string>

namespace platform::win32 {

// The system's text for a Windows error code, without the line end it comes with.
std::string SystemText(unsigned long error);

}  // namespace platform::win32
