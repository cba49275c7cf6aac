# Entry points: `make run` starts the application, `make test` builds and
# runs every test. Both install what the machine is missing first.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++
RELEASE_DIR ?= build-release
BUSY ?= 0
JOBS ?= $(shell nproc)
# Tests wait on git, the display and the page about a third of the time, so
# one more test than processors keeps them busy (measured on two cores: the
# tests take 405 s instead of 480 s, and no more is gained beyond that).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 1 )))
CMAKE_FLAGS ?=
# Precompiled headers are safe to cache once ccache ignores their time stamps.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# Paths below the checkout are hashed relative to it, so a fresh clone in
# another folder reuses what an earlier build compiled.
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: deps configure build run test bench release bench-app clean configure-only build-only test-only fuzz

deps:
	@bash scripts/install-deps

configure: deps configure-only

configure-only:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure build-only

build-only:
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/apps/desktop/kovra ]; then \
	  $(BUILD_DIR)/apps/desktop/kovra; \
	else \
	  echo "the desktop program is not built yet; the libraries and their tests are"; \
	fi

test: build test-only

# The tests' scratch folders go to a folder of this run's own on a RAM-backed
# file system when the machine has one with room (see kovra_testing's
# scratch_root), removed after the run whatever its outcome. It is open to
# all as /tmp is: some tests drop to another user that must reach its folders.
test-only:
	@scratch=; \
	if [ "$$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && \
	   [ "$$(df --output=avail -B1M /dev/shm 2>/dev/null | tail -n 1)" -ge 2048 ] 2>/dev/null; then \
	  scratch=$$(mktemp -d /dev/shm/kovra-tests-XXXXXX) || scratch=; \
	  [ -z "$$scratch" ] || chmod 1777 "$$scratch"; \
	fi; \
	cd $(BUILD_DIR) && KOVRA_TEST_SCRATCH=$$scratch ctest --output-on-failure -j $(TEST_JOBS) --timeout 600; \
	status=$$?; [ -z "$$scratch" ] || rm -rf "$$scratch"; exit $$status

# The readers of git's files under libFuzzer with AddressSanitizer and
# UBSan, built with clang in a folder of their own (the product and its
# tests stay on g++), each run for FUZZ_SECONDS from seeds made in a real
# repository.
fuzz:
	cmake -S fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	bash fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

# g++ 12 at -O3 reports false overflow warnings inside libstdc++; the
# warning gate is the test build, so benchmarks build without -Werror.
bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_BENCH=ON -DKOVRA_BUILD_TESTS=OFF -DKOVRA_WERROR=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

# The program optimised as it ships, with its web bundle, in its own folder.
# It is built with the tests switched on only so that it accepts the
# WebDriver automation the in-program benchmarks drive it through; only the
# program itself is built.
release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_TESTS=ON -DKOVRA_WERROR=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target kovra

# The in-program benchmarks on the release build: what a user waits for,
# from the click to the screen. BUSY=N runs N CPU-bound jobs beside them.
APP_BENCHES := stage-file preview discard-100k status-list history-100k big-diff branches-100k bisect-50k
bench-app: release
	@cd apps/desktop/web && for b in $(APP_BENCHES); do \
	  node tests/e2e/bench/$$b.mjs --program $(CURDIR)/$(RELEASE_DIR)/apps/desktop/kovra \
	    --artifacts $(CURDIR)/$(RELEASE_DIR)/bench-artifacts/$$b --busy $(BUSY) || exit 1; \
	done
	@cd apps/desktop/web && node tests/e2e/bench/status-list.mjs --files 20000 \
	  --program $(CURDIR)/$(RELEASE_DIR)/apps/desktop/kovra \
	  --artifacts $(CURDIR)/$(RELEASE_DIR)/bench-artifacts/status-list-20k --busy $(BUSY)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(RELEASE_DIR)
