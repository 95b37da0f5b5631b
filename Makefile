# Thin wrapper over CMake. `make test` and `make demo` are the two commands of the README.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test demo deps clean test-asan test-tsan

all: build

deps:
	@scripts/deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKORU_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DKORU_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug"

demo: build
	@if [ -x $(BUILD)/tools/koru/koru ]; then $(BUILD)/tools/koru/koru demo; else echo "make demo: not yet available"; fi

clean:
	rm -rf build build-asan build-tsan
