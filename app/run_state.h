#pragma once

#include <string>

#include "rules/section_lists.h"

namespace app {

// Everything one run knows, from start to end.
struct RunState {
  std::string probed_file;  // the file being probed at start-up; empty at all other times
  rules::Side side = rules::Side::Allied;
  rules::SectionList section_list;
  bool in_own_section = false;
};

}  // namespace app
