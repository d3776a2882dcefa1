# The two commands of the README: `make run` builds and opens the window, `make test` builds and
# passes the whole test suite. Both install missing Debian packages first when run as root.
PRESET ?= dev
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps all-deps build run test package bench bench-build fuzz format clean

all: build

# What building and running need; the targets that test, measure or package install the rest.
deps:
	@sh cmake/install-deps.sh run

all-deps:
	@sh cmake/install-deps.sh all

build: all-deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j$(JOBS)

run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target hailpost
	./build/release/src/hailpost

test: all-deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j$(JOBS)
	ctest --preset $(PRESET)

# The Debian package: the release build under /usr, then cpack, which leaves
# build/package/hailpost_<version>_<arch>.deb.
package: all-deps
	cmake --preset package >/dev/null
	cmake --build --preset package -j$(JOBS)
	cd build/package && cpack

# The benchmarks built without running them (CI builds them so that they keep building).
bench-build: all-deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j$(JOBS)

bench: bench-build
	sh bench/run.sh build/bench/bench

fuzz: all-deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j$(JOBS)
	sh fuzz/run.sh build/fuzz/fuzz $(FUZZ_SECONDS)

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
