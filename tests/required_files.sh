#!/bin/sh
# Every file a suite is built from is required: a copy of the source tree without one of
# them must fail to configure, naming the file, so that no suite drops out of a build
# unnoticed. Each build is configured once whole (which must succeed), then again without
# each of its files in turn, in the same build tree so that the compiler checks run once.
#
# Usage: required_files.sh SOURCE_DIRECTORY SCRATCH_DIRECTORY
set -eu

source_dir=$(cd "$1" && pwd)
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/source"
(cd "$source_dir" && git ls-files -co --exclude-standard -z |
  xargs -0 cp --parents -t "$scratch/source")

linux_options="-DCMAKE_BUILD_TYPE=Release -DRULETWISTER_TESTS=ON -DRULETWISTER_BENCHMARKS=ON"
windows_options="-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DRULETWISTER_BENCHMARKS=OFF"

configure() {  # build, log file
  if [ "$1" = windows ]; then options=$windows_options; else options=$linux_options; fi
  # shellcheck disable=SC2086
  (cd "$scratch/source" && cmake -S . -B "$scratch/$1" $options) >"$2" 2>&1
}

fail() {  # message, log file to show
  echo "FAIL: $1"
  [ -z "${2:-}" ] || cat "$2"
  exit 1
}

for build in linux windows; do
  configure "$build" "$scratch/$build-whole.log" ||
    fail "the whole source tree does not configure for $build" "$scratch/$build-whole.log"
done

while read -r build file; do
  log="$scratch/$build-without-$(echo "$file" | tr / _).log"
  mv "$scratch/source/$file" "$scratch/removed"
  if configure "$build" "$log"; then fail "$build configures without $file"; fi
  grep -q "$(basename "$file")" "$log" ||
    fail "$build fails without $file but does not name it" "$log"
  echo "ok: $build fails to configure without $file"
  mv "$scratch/removed" "$scratch/source/$file"
done <<CASES
linux tests/unit.cmake
linux tests/terminal.cmake
linux tests/screenshot.cmake
linux tests/safety.cmake
linux tests/filesystem.cmake
linux tests/filesystem_test.cpp
linux tests/powercut.cmake
linux tests/powercut_sweep_test.cpp
linux tests/terminal_keys_test.cpp
linux tests/demo_rules_test.cpp
linux bench/CMakeLists.txt
windows tests/windows.cmake
windows tests/windows_files_test.cpp
windows tests/demo_rules_test.cpp
CASES

rm -rf "$scratch"
