# Entry points: `make run` starts the application, `make test` builds and
# runs every test. Both install what the machine is missing first.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Precompiled headers are safe to cache once ccache ignores their time stamps.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# Paths below the checkout are hashed relative to it, so a fresh clone in
# another folder reuses what an earlier build compiled.
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: deps configure build run test bench clean configure-only build-only test-only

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

test-only:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# g++ 12 at -O3 reports false overflow warnings inside libstdc++; the
# warning gate is the test build, so benchmarks build without -Werror.
bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_BENCH=ON -DKOVRA_BUILD_TESTS=OFF -DKOVRA_WERROR=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR)
