# A configure for macOS with zig's bundled macOS headers, for `make macos-check`. The
# compiler is a wrapper that runs `zig c++ -target <arch>-macos`. Nothing here can link or
# run a macOS program, so the configure's checks compile static libraries instead, and the
# check compiles the sources without linking them.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# macOS has no pkg-config file for its ncurses: the build takes the curses library there.
set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig ON)
