#include <cstdio>

#include "app/command_line.h"
#include "app/run_driver.h"

int main(int argc, char** argv) {
  // Answered before the console session exists: the terminal and the files stay untouched.
  if (const auto answer = app::CommandLineAnswer(argc, argv)) {
    std::fwrite(answer->data(), 1, answer->size(), stdout);
    return 0;
  }
  return app::RunProgram();
}
