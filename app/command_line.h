#pragma once

#include <optional>
#include <string_view>

namespace app {

// The text that `--help` or `--version` asks for, whichever of them comes first among the
// arguments; nothing for any other command line, which the dialogue ignores.
std::optional<std::string_view> CommandLineAnswer(int argc, const char* const* argv);

}  // namespace app
