# Entry points. `make demo` and `make test` do all the set-up a fresh machine needs.
PRESETS := default asan ppc
JOBS ?= $(shell nproc)

.PHONY: all deps demo test test-default test-asan test-ppc build-% bench fuzz memcheck clean format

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

bench: deps
	@./scripts/bench.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
