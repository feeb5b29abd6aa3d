# `make` builds into build/, `make test` runs the whole suite, `make demo` the demo,
# `make docs` writes the reference docs, `make dist` the release archives,
# `make dist-check` builds them twice and compares them, then runs them.
# `make test-asan` and `make test-tsan` run the suite, and its concurrent part,
# under the sanitizers, each in a build directory of its own.
# `make windows` cross-builds the Windows program into build-windows/.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)

.PHONY: all build setup test test-asan test-tsan fuzz demo docs dist dist-check bench clean windows windows-deps test-windows

all: build

setup:
	scripts/setup

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: setup
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The sanitizer builds stay cheap: the shared gRPC of the system (no link of the
# static archives), no thread-safety pass (the plain build does it), no
# benchmarks or demo, -O1 with line tables only.
SANITIZER_BUILD_FLAGS = -DQV_STATIC_GRPC=OFF -DQV_CLANG_CHECK=OFF -DQV_BUILD_EXTRAS=OFF \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) $(SANITIZER_BUILD_FLAGS) -DQV_SANITIZE=ON

test-asan: setup $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --output-on-failure -j $(JOBS) --timeout 600

# The tests whose threads meet: concurrent calls through the real binary
# (built under the thread sanitizer too), shutdown with calls in flight, the
# add-on creation lock, the waiter, the platform client's connection pool, and
# version-4 streams that end with calls in flight (through the binary, and
# the call layer alone), the lookups of a read made at once (their helper
# threads and the refreshes that use them), and the source archive's threads,
# which read, compress and write out its chunks.
TSAN_TARGETS = e2e_tests framework_tests apiclient_tests plugin_tests base_tests formats_tests
TSAN_TESTS = ^(CallPoolTest|CancelledCalls|Shutdown|ShutdownInFlight|AddonCreationLockTest|LoadTest|WaitForStateTest|Service|LegacyStreamsTest|LegacyHostGone|ServeCalls|RunConcurrentlyTest|RefreshRequestsTest|ArchiveTest)\.

$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) $(SANITIZER_BUILD_FLAGS) -DQV_TSAN=ON

test-tsan: setup $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 -R '$(TSAN_TESTS)'

# Every fuzz target (fuzz/*_fuzz.cpp) for FUZZ_SECONDS each, from the seeds in
# fuzz/corpus/<target>/; what a run adds stays in $(FUZZ_BUILD)/corpus/, a
# crashing input lands in $(FUZZ_BUILD)/ and fails the run.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 25
FUZZ_TARGETS = $(basename $(notdir $(wildcard fuzz/*_fuzz.cpp)))

$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) $(SANITIZER_BUILD_FLAGS) -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1"

fuzz: setup $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  $(FUZZ_BUILD)/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/$$t- $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t; \
	done

demo: setup
	$(MAKE) build
	$(BUILD)/demo/quorvane-demo --brief examples/story.json

docs: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target quorvane-docgen
	$(BUILD)/tools/docgen/quorvane-docgen docs examples

# Both release archives, the Linux one and the Windows one (DIST_WINDOWS=0:
# the Linux one alone), with the third-party libraries scripts/deps builds
# for each into a cache outside the tree.
DIST_SETUP = if [ "$${DIST_WINDOWS:-1}" != 0 ]; then scripts/setup windows; else scripts/setup deps; fi

dist: setup
	$(DIST_SETUP)
	JOBS=$(JOBS) scripts/dist

# The release built twice in clean folders and compared byte by byte, then
# each archive's program playing the demo's story (scripts/dist-check); the
# development build brings the demo driver and the emulator.
dist-check: setup $(BUILD)/CMakeCache.txt
	$(DIST_SETUP)
	cmake --build $(BUILD) -j $(JOBS) --target quorvane-demo stratova-emulator
	JOBS=$(JOBS) scripts/dist-check $(BUILD)

bench: setup
	$(MAKE) build
	$(BUILD)/bench/startup_bench $(BUILD)/quorvane-provider-stratova $(BUILD)/bench/minimal_grpc_server
	$(BUILD)/bench/protocol_bench --benchmark_min_time=0.5
	$(BUILD)/bench/source_checksum
	$(BUILD)/bench/connection_bench 5
	$(BUILD)/bench/platform_bench
	$(BUILD)/bench/refresh_bench

# The Windows program, cross-built with mingw-w64 against the libraries that
# `scripts/deps windows-amd64` builds once into a cache outside the tree:
# $(WINDOWS_BUILD)/quorvane-provider-stratova.exe, statically linked. The
# build type is RelWithDebInfo's optimisation without its debug information
# (which would make the static program ten times its size).
WINDOWS_BUILD ?= build-windows
WINDOWS_CMAKE_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
	-DQV_CLANG_CHECK=OFF -DQV_BUILD_EXTRAS=OFF

windows-deps:
	scripts/setup windows
	JOBS=$(JOBS) scripts/deps windows-amd64 >/dev/null

# Configured afresh when the libraries' folder has changed (its hash names
# what built them).
windows: windows-deps
	deps=$$(scripts/deps windows-amd64 --prefix); \
	if ! grep -qx "QV_DEPS:[A-Z]*=$$deps" $(WINDOWS_BUILD)/CMakeCache.txt 2>/dev/null; then \
	  rm -rf $(WINDOWS_BUILD) && cmake -S . -B $(WINDOWS_BUILD) $(WINDOWS_CMAKE_FLAGS) -DQV_DEPS=$$deps; \
	fi
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target quorvane-provider-stratova

# The Windows program's tests under Wine (scripts/test-windows): the unit
# tests of the Windows build, then the end-to-end suite of the Linux build
# driving the .exe.
test-windows: windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	$(MAKE) build
	JOBS=$(JOBS) scripts/test-windows $(WINDOWS_BUILD) $(BUILD)

clean:
	rm -rf $(BUILD)
