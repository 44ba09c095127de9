# The two commands of the README:
#   make run   installs what is missing, builds, starts Velvanne
#   make test  installs what is missing, builds, runs the whole suite
# `make test QUICK=1` runs only the normal build's suite (no sanitizer or fuzz stages).

BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: run test build bench deps clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/velvanne $(ARGS)

# The benchmarks (not part of the normal build), into $(BUILD)/bench.
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

test: deps
	@QUICK=$(QUICK) JOBS=$(JOBS) bash scripts/run-tests.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz
