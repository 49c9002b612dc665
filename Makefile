# The two commands a user needs are `make demo` and `make test`; both start
# from a fresh Debian 12 machine and install what is missing first.
BUILD      ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
PYPY       ?= pypy3
# Debian's pytest is pure Python and runs under PyPy from its own folder.
PYTEST_PATH = /usr/lib/python3/dist-packages
PYTEST_ENV  = PYTHONPATH=$(1)/python:$(PYTEST_PATH) PYTEST_DISABLE_PLUGIN_AUTOLOAD=1 PYTHONDONTWRITEBYTECODE=1
# The Python tests spread over one worker process per core: most of them
# start interpreters and git, and the sanitizer run is the longest step.
TEST_WORKERS ?= $(JOBS)
PYTEST      = $(PYPY) -m pytest -q -p no:cacheprovider -p xdist -n $(TEST_WORKERS)

.PHONY: deps build test demo bench asan fuzz clean

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(call PYTEST_ENV,$(abspath $(BUILD))) $(PYTEST) tests/python

# The demo needs the module alone, not the test binaries.
demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target _native
	$(call PYTEST_ENV,$(abspath $(BUILD))) $(PYPY) examples/demo.py

bench: deps
	@scripts/install-deps.sh --bench
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	BUILD=$(abspath $(BUILD)-bench) bench/run.sh

# The sanitizer run and the fuzz targets share one clang build: the whole
# core with AddressSanitizer and UndefinedBehaviorSanitizer, its layers also
# instrumented for the fuzzer's coverage (which costs the tests little),
# optimized so that the tests and the fuzzers run at a useful speed. One
# build instead of two halves what CI compiles for them.
$(SANITIZE_BUILD)/build.ninja:
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZE=ON -DZELK_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

# GoogleTest and pytest against the sanitizer build. PyPy is not
# instrumented, so the sanitizer runtime (clang's, which holds both
# sanitizers) is preloaded into it and into the interpreters the tests
# start; the tests start git without it. The interpreter's own allocations
# that it never frees before exiting are suppressed by module name in
# scripts/lsan.supp; allocation stacks are kept two frames deep (the
# allocator and its caller) so that the name only ever matches where the
# interpreter called malloc itself, never a frame of the interpreter below
# our own code (it calls every function of the module, some directly).
ASAN_RUNTIME = LD_PRELOAD="$$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)"
UBSAN_ENV    = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
asan: deps $(SANITIZE_BUILD)/build.ninja
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(UBSAN_ENV) ctest --output-on-failure -j $(JOBS)
	$(ASAN_RUNTIME) $(UBSAN_ENV) ASAN_OPTIONS=detect_leaks=1:malloc_context_size=2 \
	  LSAN_OPTIONS=suppressions=$(abspath scripts/lsan.supp):print_suppressions=0 \
	  $(call PYTEST_ENV,$(abspath $(SANITIZE_BUILD))) $(PYTEST) tests/python

# Every fuzz target for FUZZ_SECONDS each, side by side (libFuzzer comes with
# clang).
fuzz: deps $(SANITIZE_BUILD)/build.ninja
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target fuzz_targets
	fuzz/run.sh $(SANITIZE_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(SANITIZE_BUILD) .cache
