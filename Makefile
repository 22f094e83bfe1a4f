# Top-level entry points; everything else is CMake.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-asan bench demo demo-prepare install package fuzz fuzz-build fuzz-regress clean

all: build

deps:
	@scripts/setup-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKWX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# kwx, kwxtool and banner in PREFIX/bin, their manual pages, kwxtool's bash completion,
# the demo and the starter application in PREFIX/share/kwx; DESTDIR stages the tree.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package of the same files under /usr, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

# The shop demo in build/demo (made anew every time), then kwx in this terminal.
demo: build
	@scripts/demo --build $(BUILD)

# The demo's folder without starting it.
demo-prepare: build
	@scripts/demo --prepare --build $(BUILD)

# libFuzzer targets (clang): `make fuzz` searches each for FUZZ_SECONDS (default 60);
# `make fuzz-regress` runs each over its seed corpus in tests/fuzz/corpus, as CI does.
FUZZ_SECONDS ?= 60
fuzz-build: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKWX_FUZZ=ON
	cmake --build build-fuzz --target fuzz_targets -j $(JOBS)

fuzz: fuzz-build
	scripts/fuzz run $(FUZZ_SECONDS)

fuzz-regress: fuzz-build
	scripts/fuzz regress

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
