# Entry points. `make demo` and `make test` do all the set-up a fresh machine needs.
PRESETS := default asan ppc mips clang
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps demo test test-default test-asan test-ppc test-mips build-% bench fuzz memcheck abi-baseline clean format

all: build-default

deps:
	@./scripts/install-deps.sh

build/%/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset $* >/dev/null

build-%: build/%/build.ninja
	cmake --build --preset $* -j $(JOBS)

demo: build/default/build.ninja
	@cmake --build --preset default -j $(JOBS) --target pcctl >build/demo-build.log 2>&1 || { cat build/demo-build.log; exit 1; }
	@./scripts/demo.sh build/default

test: deps
	@./scripts/run-tests.sh $(PRESETS)

test-%: deps
	@./scripts/run-tests.sh $*

bench: deps
	@./scripts/bench.sh

fuzz: deps
	@./scripts/fuzz.sh $(FUZZ_SECONDS)

memcheck: deps
	@./scripts/memcheck.sh

# Deliberately accept the current ABI of libportclient.so as the new baseline (abi/).
abi-baseline: build-default
	./scripts/abi-check.sh --update build/default/platform/infra/port_client/libportclient.so

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
