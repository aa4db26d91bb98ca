# Thin wrapper over CMake that also brings a fresh Debian machine up to date.

BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES   := cmake make g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
              libncurses-dev libvterm-dev

.PHONY: all deps build run test clang-check install clean

all: build

# Installs what is missing when run as root; otherwise says what to install.
deps:
	@missing=$$(for p in $(PACKAGES); do \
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

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Runs the tool in a copy of the sample game directory.
run: build
	@dir=$$(mktemp -d /tmp/ruletwister-demo.XXXXXX); \
	cp -R demo/. "$$dir"; \
	(cd "$$dir" && "$(CURDIR)/$(BUILD)/ruletwister"); \
	echo; echo "The sample game directory is $$dir:"; ls -l "$$dir"

# The same sources must also compile warning-free with clang++.
clang-check: deps
	CXX=clang++ cmake -S . -B $(BUILD)-clang -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS=-Werror -DRULETWISTER_BENCHMARKS=ON
	cmake --build $(BUILD)-clang -j $(JOBS)

test: build clang-check
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-*
