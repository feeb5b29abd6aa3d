# `make` builds into build/, `make test` runs the whole suite, `make demo` the demo,
# `make docs` writes the reference docs, `make dist` the release archive.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build setup test demo docs dist bench clean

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

demo: setup
	$(MAKE) build
	$(BUILD)/demo/quorvane-demo --brief examples/story.json

docs: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target quorvane-docgen
	$(BUILD)/tools/docgen/quorvane-docgen docs examples

dist: setup
	JOBS=$(JOBS) scripts/dist

bench: setup
	$(MAKE) build
	$(BUILD)/bench/startup_bench $(BUILD)/quorvane-provider-stratova $(BUILD)/bench/minimal_grpc_server
	$(BUILD)/bench/protocol_bench --benchmark_min_time=0.5
	$(BUILD)/bench/source_checksum
	$(BUILD)/bench/connection_bench 5
	$(BUILD)/bench/platform_bench

clean:
	rm -rf $(BUILD)
