# Entry points. `make demo` and `make test` do all the set-up a fresh machine needs.
# release: the build type a packager uses (-O3), with warnings as errors like every preset.
PRESETS := default asan ppc mips clang release
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps demo test test-default test-asan test-ppc test-mips test-clang test-release build-% bench bench-rounds fuzz memcheck abi-baseline clean format

all: build-default

deps:
	@./scripts/install-deps.sh

build/%/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset $* >/dev/null

build-%: build/%/build.ninja
	cmake --build --preset $* -j $(JOBS)

demo:
	@JOBS=$(JOBS) ./scripts/demo.sh

test: deps
	@JOBS=$(JOBS) ./scripts/run-tests.sh $(PRESETS)

test-%: deps
	@JOBS=$(JOBS) ./scripts/run-tests.sh $*

bench:
	@./scripts/bench.sh

# The suite run BENCH_ROUNDS times (default 5), each its own process, with the medians over
# the runs of every ratio to protobuf and every scaling figure.
bench-rounds:
	@./scripts/bench-rounds.sh $(or $(BENCH_ROUNDS),5)

fuzz: deps
	@./scripts/fuzz.sh $(FUZZ_SECONDS)

memcheck: deps
	@./scripts/memcheck.sh

# Deliberately accept the current ABI of libportclient.so as the new baseline (abi/).
abi-baseline: build-default
	./scripts/abi-check.sh --update build/default/platform/infra/port_client/libportclient.so

# Deliberately rewrite the golden corpus of the wire format (tests/golden/) from the code as it is.
.PHONY: golden-update
golden-update: build-default
	./build/default/tests/test_golden --update tests/golden

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
