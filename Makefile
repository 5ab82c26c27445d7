# Quick start: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
GENERATOR  ?= Ninja
JOBS       ?= 2
CMAKE_ARGS ?=

.PHONY: all deps configure build run test bench asan tsan fuzz samples screenshots clean install package format-check

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G $(GENERATOR) $(CMAKE_ARGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Decodes a bundled mixed recording on the command line; builds only what
# that needs (the tests and benchmarks wait for make test / make bench).
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target decodedialing
	@$(BUILD)/bin/decodedialing --cli samples/mixed_0815_a.raw

TEST_ENV ?=
test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen $(TEST_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

# The tree as clang-format (.clang-format) writes it; CI fails otherwise.
format-check: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# Remakes samples/ byte for byte (see samples/README.md).
samples: build
	@scripts/make-samples $(BUILD)/bin/dialgen

# Remakes the window screenshots under docs/.
screenshots: build
	@scripts/screenshot $(BUILD)

# Benchmarks, with SpanDSP's touch-tone receiver for scale (installed on demand).
bench:
	@scripts/install-deps bench
	@$(MAKE) --no-print-directory build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b || exit 1; done

# Every test under AddressSanitizer + UndefinedBehaviorSanitizer, or under
# ThreadSanitizer, each in a build tree of its own.
asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_ARGS="-DORVANE_SANITIZE=address -DORVANE_BUILD_BENCH=OFF"

tsan:
	@$(MAKE) --no-print-directory test BUILD=build-tsan CMAKE_ARGS="-DORVANE_SANITIZE=thread -DORVANE_BUILD_BENCH=OFF" \
		TEST_ENV="TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan-qt.supp"

# Installs into PREFIX (default /usr/local); DESTDIR is honoured as usual.
PREFIX ?= /usr/local
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Builds the Debian package orvane-suite_VERSION_ARCH.deb in $(BUILD).
package: build
	@cd $(BUILD) && cpack -G DEB
# The libFuzzer targets (clang) under AddressSanitizer +
# UndefinedBehaviorSanitizer, in a build tree of their own: the detector's
# and the capture inputs', each for half of FUZZ_SECONDS. Seeds are written
# by dialgen into $(FUZZ_BUILD)/fuzz/corpus and .../capture-corpus, which
# also keep what the fuzzers find interesting; a crash lands in
# $(FUZZ_BUILD)/fuzz/findings. Not part of `make test`.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_ARGS    ?=
FUZZ_HALF     = $$(( $(FUZZ_SECONDS) / 2 ))

fuzz:
	@scripts/install-deps fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G $(GENERATOR) -DORVANE_FUZZ=ON \
		-DORVANE_BUILD_GUI=OFF -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target detector_fuzzer fuzz_seeds capture_fuzzer \
		capture_fuzz_seeds
	@mkdir -p $(FUZZ_BUILD)/fuzz/corpus $(FUZZ_BUILD)/fuzz/capture-corpus $(FUZZ_BUILD)/fuzz/findings
	@$(FUZZ_BUILD)/bin/fuzz_seeds $(FUZZ_BUILD)/fuzz/corpus
	@$(FUZZ_BUILD)/bin/capture_fuzz_seeds $(FUZZ_BUILD)/fuzz/capture-corpus
	@$(FUZZ_BUILD)/bin/detector_fuzzer -max_total_time=$(FUZZ_HALF) -max_len=120000 \
		-timeout=30 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/fuzz/findings/ \
		$(FUZZ_ARGS) $(FUZZ_BUILD)/fuzz/corpus
	@$(FUZZ_BUILD)/bin/capture_fuzzer -max_total_time=$(FUZZ_HALF) -max_len=16384 \
		-timeout=30 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/fuzz/findings/capture- \
		$(FUZZ_ARGS) $(FUZZ_BUILD)/fuzz/capture-corpus

clean:
	rm -rf build build-asan build-tsan build-fuzz
