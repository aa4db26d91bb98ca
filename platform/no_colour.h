#pragma once

namespace platform {

// Whether the environment asks for text without colours: NO_COLOR set and not empty.
bool NoColourRequested();

}  // namespace platform
