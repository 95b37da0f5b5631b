# Thin wrapper over CMake. `make test` and `make demo` are the two commands of the README.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test demo deps clean koru-header test-asan test-tsan fuzz soak soak-noise bench crash install deb windows windows-installer test-windows

all: build

deps:
	@scripts/deps.sh python3 python3-pip pkg-config binutils dpkg-dev file lintian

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

# libFuzzer targets, built with clang in a folder of their own: first every committed
# corpus input once (the regression run), then each target for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz

fuzz:
	@scripts/deps.sh clang libclang-rt-14-dev
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The soak under faults: SOAK_COUNT transactions with faults from SOAK_SEED (default: the
# clock; the seed is printed). `make soak SOAK_COUNT=100` is the short form.
SOAK_COUNT ?= 1000
SOAK_SEED ?=
soak: build
	$(BUILD)/soak/koru-soak --count $(SOAK_COUNT) $(if $(SOAK_SEED),--seed $(SOAK_SEED))

# The noisy serial line: SOAK_COUNT serial transactions while the terminal simulator
# corrupts one byte in SOAK_NOISE on the line. `make soak-noise SOAK_COUNT=100` is the short form.
SOAK_NOISE ?= 10000
soak-noise: build
	$(BUILD)/soak/koru-soak --noise $(SOAK_NOISE) --count $(SOAK_COUNT) $(if $(SOAK_SEED),--seed $(SOAK_SEED))

# The crash test of the transaction journal: CRASH_COUNT purchases over both links, each
# killed with SIGKILL at a moment drawn from CRASH_SEED (default: the clock; printed).
CRASH_COUNT ?= 300
CRASH_SEED ?=
crash: build
	$(BUILD)/crash/koru-crash --count $(CRASH_COUNT) $(if $(CRASH_SEED),--seed $(CRASH_SEED))

# Figures of speed and weight, printed as one table (needs Google Benchmark).
bench:
	@scripts/deps.sh libbenchmark-dev
	$(MAKE) build BUILD=build-bench CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release"
	build-bench/bench/koru-bench

# The Windows control, koru.dll, for 32-bit and 64-bit tills, cross-built with mingw-w64
# (build-windows-x86/koru.dll, build-windows-x64/koru.dll), and its tests under Wine
# against the simulators of the native build. gcc-multilib builds, for each Wine loader, the
# shim that the serial tests preload (tests/windows/PtyModemLines.cpp).
WINDOWS_PACKAGES = g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools libwine-dev wine wine64 wine32:i386 gcc-multilib
WINDOWS_ARCHES = x86 x64

windows:
	@scripts/deps.sh $(WINDOWS_PACKAGES)
	cmake -S . -B build-windows-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-windows-x86 -j $(JOBS)
	cmake -S . -B build-windows-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-windows-x64 -j $(JOBS)

# koru-setup.exe: both DLLs, registered, with a sample koru.ini and an uninstaller (NSIS).
WINDOWS_INSTALLER = build-windows-installer/koru-setup.exe
windows-installer: windows
	@scripts/deps.sh nsis
	@mkdir -p $(dir $(WINDOWS_INSTALLER))
	makensis -V2 -DVERSION=$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows-x64/CMakeCache.txt) \
		-DX86_DLL=$(CURDIR)/build-windows-x86/koru.dll -DX64_DLL=$(CURDIR)/build-windows-x64/koru.dll \
		-DSAMPLE_INI=$(CURDIR)/installer/koru.ini -DOUTFILE=$(CURDIR)/$(WINDOWS_INSTALLER) installer/koru.nsi

test-windows: windows-installer build
	@for arch in $(WINDOWS_ARCHES); do \
		tests/windows/run.sh build-windows-$$arch $(BUILD) \
			$$([ $$arch = x64 ] && echo build-windows-x86 $(WINDOWS_INSTALLER)) || exit 1; \
	done

# The demo builds only what it runs (the control, koru and koru-sim) and keeps the build's
# output out of sight unless the build fails, so that the demo's own lines are what shows.
demo: deps
	@log=$$(mktemp); \
	if { [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS); } >$$log 2>&1 && \
	   cmake --build $(BUILD) -j $(JOBS) --target koru_program koru-sim >>$$log 2>&1; then \
		rm -f $$log; \
	else \
		cat $$log; rm -f $$log; echo "make demo: the build failed (its output is above)"; exit 1; \
	fi
	@$(BUILD)/tools/koru/koru demo

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench build-windows-x86 build-windows-x64 build-windows-installer

# Installs the build under PREFIX (default /usr/local); DESTDIR works as usual.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package of the build, written to $(BUILD)/package.
deb: build
	cd $(BUILD) && cpack -G DEB -B $(CURDIR)/$(BUILD)/package

# Rewrites the parts of include/koru/koru.h that come from the component's tables (error
# codes, Result values, properties) after one of those tables changed.
koru-header: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target koru-header
	$(BUILD)/tools/koru-header --write include/koru/koru.h
