# Entry points. `make demo` and `make test` do all the set-up a fresh machine needs.
PRESETS := default asan ppc
JOBS ?= $(shell nproc)

.PHONY: all deps demo test test-default test-asan test-ppc build-% bench fuzz memcheck abi-baseline clean format

all: build-default

deps:
	@./scripts/install-deps.sh

build/%/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset $* >/dev/null

build-%: build/%/build.ninja
	cmake --build --preset $* -j $(JOBS)

demo: build-default
	./scripts/demo.sh build/default

test: deps
	@./scripts/run-tests.sh $(PRESETS)

test-%: deps
	@./scripts/run-tests.sh $*

# Each fuzz target for FUZZ_SECONDS seconds (scripts/fuzz.sh).
FUZZ_SECONDS ?= 60
fuzz: deps
	./scripts/fuzz.sh $(FUZZ_SECONDS)

# The host suite under valgrind memcheck.
memcheck: deps
	./scripts/memcheck.sh

# Deliberately accept the current ABI of libportclient.so as the new baseline (abi/).
abi-baseline: build-default
	./scripts/abi-check.sh --update build/default/platform/infra/port_client/libportclient.so

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
