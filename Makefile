# Thin wrapper over CMake that also brings a fresh Debian machine up to date.

BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# ctest's slots: four a processor. A suite's entry that keeps a processor busy takes three, one
# busy half the time two, one whose cases mostly wait one (add_test_suite in
# tests/CMakeLists.txt).
TEST_JOBS  ?= $(shell echo $$(( 4 * $(JOBS) )))
PREFIX     ?= /usr/local
# What the program itself needs; the suites, benchmarks and checks need the rest.
PROGRAM_PACKAGES := cmake make g++ pkg-config libncurses-dev dpkg-dev
PACKAGES   := $(PROGRAM_PACKAGES) clang libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev \
              strace ccache

# The suites' trees compile through ccache where it is installed, so that a second run, in
# this clone or another of the same sources, compiles only what changed.
CACHED = -DCMAKE_CXX_COMPILER_LAUNCHER="$$(command -v ccache)"
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_SLOPPINESS := pch_defines,time_macros

.PHONY: all deps program-deps program run configure build check filesystems screenshot test \
        clang-check sanitize fuzz fuzz-coverage lint windows windows-deps windows-check plain-posix \
        required-files package macos-check install uninstall install-check clean \
        bench-deps startup-benchmark mutation

all: program

# Installs what is missing when run as root; otherwise says what to install. Without dpkg
# it only names what the build needs.
deps:
	@if ! command -v dpkg-query >/dev/null 2>&1; then \
	  echo "No dpkg here; the build needs these, or what this system calls them:" $(PACKAGES); \
	  exit 0; \
	fi; \
	missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages. Run:"; echo "  sudo apt-get install -y" $$missing; exit 1; \
	  fi; \
	fi

# The cross compiler and wine for the Windows program and its tests.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix wine wine64

windows-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(WINDOWS_PACKAGES)"

# A self-contained $(BUILD)-windows/ruletwister.exe, cross-built, with its suite.
windows: windows-deps
	cmake -S . -B $(BUILD)-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(CACHED) \
	  -DCMAKE_BUILD_TYPE=Release -DRULETWISTER_BENCHMARKS=OFF
	cmake --build $(BUILD)-windows -j $(JOBS)

# The Windows suite under wine.
windows-check: windows
	ctest --test-dir $(BUILD)-windows --output-on-failure -j $(TEST_JOBS)

program-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PROGRAM_PACKAGES)"

# Debian's hardening, as dpkg-buildflags gives it to every package: _FORTIFY_SOURCE, the
# stack protector, format checks, relro and bindnow. The optimisation and debug information
# stay the build type's. Nothing where dpkg-buildflags is missing.
BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP="-g -O2" \
  dpkg-buildflags --get
HARDENED = -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CPPFLAGS 2>/dev/null) $$($(BUILDFLAGS) CXXFLAGS 2>/dev/null)" \
  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS 2>/dev/null)"

# Run by root (sudo make install) in a tree that belongs to a player, what is built there is
# given back to the tree's owner, so that the player's own make run and uninstall still work.
GIVE_BACK = if [ "$$(id -u)" = 0 ]; then chown -R --reference=. $(BUILD)-program; fi

# The program alone, as a player builds it: no suites, no benchmarks.
program: program-deps
	cmake -S . -B $(BUILD)-program -DCMAKE_BUILD_TYPE=Release -DRULETWISTER_TESTS=OFF \
	  -DRULETWISTER_BENCHMARKS=OFF $(HARDENED)
	cmake --build $(BUILD)-program -j $(JOBS)
	@$(GIVE_BACK)

# Runs the tool in a copy of the sample game directory.
run: program
	@dir=$$(mktemp -d /tmp/ruletwister-demo.XXXXXX); \
	cp -R demo/. "$$dir"; \
	(cd "$$dir" && "$(CURDIR)/$(BUILD)-program/ruletwister"); \
	echo; echo "The sample game directory is $$dir:"; ls -l "$$dir"

# The Release build with its suites and benchmarks, hardened as the program is: the .deb is
# made from it.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(HARDENED) $(CACHED)

# The edit-compile-test loop: the Release build's suites and what they run, the mounted file
# systems aside.
check: configure
	cmake --build $(BUILD) -j $(JOBS) --target quick_suites
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) -LE '^filesystem$$'

# The program on exFAT, FAT and NTFS images mounted through FUSE (tests/filesystem.cmake), and
# under power cuts that a FUSE file system of the suite's own simulates (tests/powercut.cmake).
# Mounting needs root, /dev/fuse and loop devices, and the power cut needs libfuse3; where one
# is missing the tests skip, and this says so after the results. The build is configured again
# after the install, so that libfuse3, if it came just now, brings the power-cut file system.
FILESYSTEM_PACKAGES := exfat-fuse exfatprogs fusefat dosfstools ntfs-3g fuse3 libfuse3-dev

filesystems: build
	@if [ "$$(id -u)" = 0 ]; then \
	  $(MAKE) --no-print-directory deps PACKAGES="$(FILESYSTEM_PACKAGES)"; fi
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	@status=0; \
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) --no-tests=error \
	  -L '^filesystem$$' || status=1; \
	untested=$$(grep -hoE '(FILE SYSTEM|POWER CUT) NOT TESTED: .*' \
	  $(BUILD)/Testing/Temporary/LastTest.log | sort -u); \
	if [ -n "$$untested" ]; then \
	  echo "********************************************************************"; \
	  echo "$$untested"; \
	  echo "Mounting needs root, /dev/fuse and loop devices, and the power cut needs libfuse3;"; \
	  echo "those tests were skipped."; \
	  echo "********************************************************************"; \
	fi; \
	exit $$status

# docs/screenshot.svg: a run in a copy of demo/ (Allied, then F3) on the terminal test harness,
# drawn from the harness's model of the screen.
screenshot: build
	cmake --build $(BUILD) -j $(JOBS) --target screenshot
	$(BUILD)/tests/screenshot demo docs/screenshot.svg

# The same sources must also compile warning-free with clang++, and pass there, with the
# standard library's own checks (bounds of [], front(), back()) on.
clang-check: deps
	CXX=clang++ cmake -S . -B $(BUILD)-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CACHED) \
	  -DCMAKE_CXX_FLAGS="-Werror -D_GLIBCXX_ASSERTIONS" -DRULETWISTER_BENCHMARKS=ON
	cmake --build $(BUILD)-clang -j $(JOBS)
	ctest --test-dir $(BUILD)-clang --output-on-failure -j $(TEST_JOBS) -LE '^filesystem$$'

# The plain POSIX fallbacks of the calls only some systems have, built on this system and
# put through the file-safety and unit suites.
plain-posix: deps
	cmake -S . -B $(BUILD)-plain -DCMAKE_BUILD_TYPE=Release -DRULETWISTER_PLAIN_POSIX=ON $(CACHED) \
	  -DRULETWISTER_BENCHMARKS=OFF $(HARDENED)
	cmake --build $(BUILD)-plain -j $(JOBS) --target safety_tests unit_tests
	ctest --test-dir $(BUILD)-plain --output-on-failure -j $(TEST_JOBS) --no-tests=error -R '^safety\.'
	ctest --test-dir $(BUILD)-plain --output-on-failure -j $(TEST_JOBS) --no-tests=error -R '^unit\.'

# A source tree without any one of the suites' files must fail to configure.
required-files: deps windows-deps
	sh tests/required_files.sh . $(BUILD)-required

# The whole suite built with AddressSanitizer and UBSan; any report fails the test that hit it.
# LeakSanitizer needs ptrace, which some sandboxes forbid: a probe finds out first. The
# settings are built into the program too, for the tests that start it with an environment
# of their own.
ASAN_CHECKS  := halt_on_error=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1
UBSAN_CHECKS := halt_on_error=1:print_stacktrace=1

sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRULETWISTER_SANITIZE=ON $(CACHED) \
	  -DRULETWISTER_BENCHMARKS=OFF
	@probe=$(BUILD)-asan/leak-probe; \
	cxx=$$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' $(BUILD)-asan/CMakeCache.txt); \
	printf '#include <cstdlib>\nvoid* p;\nint main() { p = std::malloc(7); p = 0; }\n' >$$probe.cpp; \
	$$cxx -fsanitize=address -O0 $$probe.cpp -o $$probe; \
	if ASAN_OPTIONS=detect_leaks=1 $$probe 2>&1 | grep -q 'detected memory leaks'; then leaks=1; \
	else leaks=0; echo "NOTE: LeakSanitizer cannot run here (ptrace restricted); leak checks off."; fi; \
	asan="$(ASAN_CHECKS):detect_leaks=$$leaks"; \
	echo "ASAN_OPTIONS=$$asan UBSAN_OPTIONS=$(UBSAN_CHECKS)"; \
	cmake -S . -B $(BUILD)-asan -DRULETWISTER_ASAN_OPTIONS="$$asan" \
	  -DRULETWISTER_UBSAN_OPTIONS="$(UBSAN_CHECKS)" >/dev/null && \
	cmake --build $(BUILD)-asan -j $(JOBS) --target quick_suites && \
	ASAN_OPTIONS="$$asan" UBSAN_OPTIONS="$(UBSAN_CHECKS)" \
	  ctest --test-dir $(BUILD)-asan --output-on-failure -j $(TEST_JOBS) -LE '^filesystem$$'

# About a minute of libFuzzer on a scratch copy of the seed corpus; any finding fails.
# One process: forked jobs spend more on start-up than they gain on two cores.
FUZZ_TIME ?= 60
fuzz: deps
	@$(MAKE) --no-print-directory deps PACKAGES="libclang-rt-dev"
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ $(CACHED) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DRULETWISTER_FUZZ=ON -DRULETWISTER_TESTS=OFF -DRULETWISTER_BENCHMARKS=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target rules_fuzzer
	rm -rf fuzz/corpus-run && mkdir -p fuzz/corpus-run/queue fuzz/corpus-run/findings
	cp fuzz/corpus/* fuzz/corpus-run/queue/
	$(BUILD)-fuzz/fuzz/rules_fuzzer -max_total_time=$(FUZZ_TIME) \
	  -max_len=4096 -timeout=10 -print_final_stats=1 \
	  -artifact_prefix=fuzz/corpus-run/findings/ fuzz/corpus-run/queue

# What the last `make fuzz` reached (or the seeds, before any): its corpus run once through a
# build with clang's source coverage, reported for the pass and the modes' rules.
COVERAGE_FILES := rules/text_format.cpp rules/rewrite_pass.cpp rules/ini_lines.cpp \
                  rules/houses.cpp rules/section_lists.cpp modes/several_manipulations.cpp \
                  modes/million_credits.cpp modes/hidden_structures.cpp
fuzz-coverage: deps
	@$(MAKE) --no-print-directory deps PACKAGES="libclang-rt-dev llvm"
	cmake -S . -B $(BUILD)-fuzz-coverage -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRULETWISTER_FUZZ=ON -DRULETWISTER_TESTS=OFF \
	  -DRULETWISTER_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate
	cmake --build $(BUILD)-fuzz-coverage -j $(JOBS) --target rules_fuzzer
	rm -f $(BUILD)-fuzz-coverage/corpus.profraw
	LLVM_PROFILE_FILE=$(BUILD)-fuzz-coverage/corpus.profraw $(BUILD)-fuzz-coverage/fuzz/rules_fuzzer \
	  -runs=0 $(if $(wildcard fuzz/corpus-run/queue/*),fuzz/corpus-run/queue,fuzz/corpus)
	llvm-profdata merge -o $(BUILD)-fuzz-coverage/corpus.profdata $(BUILD)-fuzz-coverage/corpus.profraw
	llvm-cov report $(BUILD)-fuzz-coverage/fuzz/rules_fuzzer \
	  -instr-profile=$(BUILD)-fuzz-coverage/corpus.profdata $(COVERAGE_FILES)

# Every program source compiled, not linked, for macOS on Intel and Apple processors with
# zig's bundled macOS headers and the configure's choices for macOS (tools/macos_check.sh).
# zig comes from the npm registry, pinned, into $(BUILD)-macos; npm from Debian's package
# where no npm is on the PATH (Node.js from elsewhere brings its own).
macos-check:
	@$(MAKE) --no-print-directory deps PACKAGES="cmake make python3 libncurses-dev"
	@command -v npm >/dev/null 2>&1 || $(MAKE) --no-print-directory deps PACKAGES=npm
	sh tools/macos_check.sh $(BUILD)-macos $(JOBS)

# The complete check: each stage in turn, main suite first so that a plain failure shows
# early, its output in a log of its own; a line for each stage as it ends, and a last line
# with the count. A failed stage fails the target, after the others have run.
TEST_STAGES := \
  check \
  filesystems \
  required-files \
  clang-check \
  sanitize \
  fuzz \
  windows-check \
  plain-posix \
  lint \
  package \
  macos-check \
  install-check
TEST_LOGS ?= $(BUILD)-logs

test:
	@mkdir -p $(TEST_LOGS); passed=0; failed=0; \
	for stage in $(TEST_STAGES); do \
	  log=$(TEST_LOGS)/$$stage.log; start=$$(date +%s); \
	  if $(MAKE) --no-print-directory $$stage >$$log 2>&1 </dev/null; then \
	    passed=$$((passed + 1)); verdict=passed; \
	  else \
	    failed=$$((failed + 1)); verdict="FAILED, see $$log"; \
	  fi; \
	  printf '%-15s %s (%s s)\n' "$$stage:" "$$verdict" $$(( $$(date +%s) - start )); \
	done; \
	echo "$$passed passed, $$failed failed"; \
	[ $$failed = 0 ]

# clang-format in check mode, clang-tidy over the program's own sources, the layer check
# (tools/check_layers.py) and the mutation script's self-test; reports, changes nothing.
LINT_SOURCES := $(wildcard app/*.cpp rules/*.cpp modes/*.cpp platform/*_posix.cpp) \
                platform/terminal_codes.cpp platform/no_colour.cpp
LINT_HEADERS := $(filter-out %_win32.h,$(wildcard app/*.h rules/*.h modes/*.h platform/*.h))
# Built only with the sanitizers, which name its functions and define its options.
SANITIZER_ONLY := app/sanitizer_defaults.cpp
lint: deps
	@$(MAKE) --no-print-directory deps PACKAGES="clang-format clang-tidy"
	cmake -S . -B $(BUILD)-lint -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	  -DRULETWISTER_TESTS=OFF -DRULETWISTER_BENCHMARKS=OFF >/dev/null
	@status=0; \
	clang-format --dry-run --Werror $(LINT_SOURCES) $(LINT_HEADERS) || status=1; \
	python3 tools/check_layers_test.py -q && python3 tools/check_layers.py || status=1; \
	python3 tools/mutate_test.py -q || status=1; \
	printf '%s\n' $(filter-out $(SANITIZER_ONLY),$(LINT_SOURCES)) | \
	  xargs -P $(JOBS) -n 1 clang-tidy -p $(BUILD)-lint --quiet || status=1; \
	exit $$status

# Mutants of the file-safety code, one at a time, each built in a copy of the tree and put
# through the safety, file-system and power-cut suites (tools/mutate.py); it takes long, so it
# is not part of `make test`. MUTATION_FLAGS passes options, e.g. MUTATION_FLAGS="-j 2".
MUTATION_FLAGS ?=
mutation: deps
	@if [ "$$(id -u)" = 0 ]; then \
	  $(MAKE) --no-print-directory deps PACKAGES="$(FILESYSTEM_PACKAGES)"; fi
	python3 tools/mutate.py --scratch $(BUILD)-mutation --suite powercut_tests --suite terminal_tests \
	  $(MUTATION_FLAGS)

# A .deb of the Release build and a .zip of the Windows one, each unpacked and checked.
PACKAGING_PACKAGES := dpkg-dev unzip lintian

package: build windows
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGING_PACKAGES)"
	rm -f $(BUILD)/*.deb $(BUILD)-windows/*.zip
	cd $(BUILD) && cpack -G DEB
	cd $(BUILD)-windows && cpack -G ZIP
	WINEPREFIX="$(CURDIR)/$(BUILD)-windows/wineprefix" sh tests/package_check.sh \
	  $(BUILD)/ruletwister_*.deb $(BUILD)-windows/ruletwister-*.zip $(BUILD)-package-check
	@echo "Packages:" $(BUILD)/ruletwister_*.deb $(BUILD)-windows/ruletwister-*.zip

# The program and its manual page under $(PREFIX); uninstall removes what the last
# install put there, as its manifest lists it.
install: program
	cmake --install $(BUILD)-program --prefix "$(PREFIX)"
	@$(GIVE_BACK)

uninstall:
	@manifest=$(BUILD)-program/install_manifest.txt; \
	if [ ! -f $$manifest ]; then echo "Nothing to uninstall: no $$manifest"; exit 1; fi; \
	while IFS= read -r file || [ -n "$$file" ]; do \
	  echo "Removing $$file"; rm -f "$$file" || exit 1; \
	done <$$manifest; \
	rm -f $$manifest

# Installs into a scratch prefix and uninstalls again: nothing may be left behind. The
# manifest of an install made before is kept.
install-check: program
	@manifest=$(BUILD)-program/install_manifest.txt; scratch="$(CURDIR)/$(BUILD)-installed"; \
	if [ -f $$manifest ]; then mv $$manifest $$manifest.kept; fi; \
	trap 'if [ -f $$manifest.kept ]; then mv $$manifest.kept $$manifest; fi' EXIT; \
	set -ex; \
	rm -rf "$$scratch"; \
	$(MAKE) --no-print-directory install PREFIX="$$scratch"; \
	"$$scratch/bin/ruletwister" --version; \
	cmp docs/ruletwister.1 "$$scratch/share/man/man1/ruletwister.1"; \
	$(MAKE) --no-print-directory uninstall; \
	test -z "$$(find "$$scratch" ! -type d)"; \
	rm -rf "$$scratch"

# The benchmarks' tools (bench/README.md): Google Benchmark, hyperfine, GNU time, taskset.
BENCH_PACKAGES := libbenchmark-dev hyperfine time util-linux python3
bench-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_PACKAGES)"

# The start-up of the program as `make program` builds it, hardened, against the same sources
# built without Debian's flags, pinned to the last processor (bench/README.md, "Start-up").
startup-benchmark: program bench-deps
	cmake -S . -B $(BUILD)-unhardened -DCMAKE_BUILD_TYPE=Release -DRULETWISTER_TESTS=OFF \
	  -DRULETWISTER_BENCHMARKS=OFF
	cmake --build $(BUILD)-unhardened -j $(JOBS)
	python3 bench/startup.py hardened=$(BUILD)-program/ruletwister \
	  unhardened=$(BUILD)-unhardened/ruletwister

clean:
	rm -rf $(BUILD) $(BUILD)-*
