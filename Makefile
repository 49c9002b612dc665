# The two commands a user needs are `make demo` and `make test`; both start
# from a fresh Debian 12 machine and install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
PYPY       ?= pypy3
# Debian's pytest is pure Python and runs under PyPy from its own folder.
PYTEST_PATH = /usr/lib/python3/dist-packages
PYTEST_ENV  = PYTHONPATH=$(1)/python:$(PYTEST_PATH) PYTEST_DISABLE_PLUGIN_AUTOLOAD=1 PYTHONDONTWRITEBYTECODE=1

.PHONY: deps build test demo bench asan clean

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure
	$(call PYTEST_ENV,$(abspath $(BUILD))) $(PYPY) -m pytest -q -p no:cacheprovider tests/python

demo: build
	$(call PYTEST_ENV,$(abspath $(BUILD))) $(PYPY) examples/demo.py

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	BUILD=$(abspath $(BUILD)-bench) bench/run.sh

# The extension is loaded into PyPy with the sanitizer runtime preloaded;
# leaks that belong to the interpreter itself are suppressed by name.
asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(abspath scripts/lsan.supp) \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(call PYTEST_ENV,$(abspath $(ASAN_BUILD))) $(PYPY) -m pytest -q -p no:cacheprovider tests/python

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(ASAN_BUILD)
