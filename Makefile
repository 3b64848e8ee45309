# The two entry points: `make demo` and `make check`. Both install what is
# missing, configure and build first.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKEFLAGS ?=
# Extra ctest arguments, e.g. CTEST_ARGS="-L tsan" or "-LE heavy".
CTEST_ARGS ?=

.PHONY: all setup build check check-asan check-tsan check-armhf fuzz demo bench clean

all: build

setup:
	@tools/setup

# Configure every time: module folders join the build by existing, which
# CMake cannot notice by itself.
build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKEFLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 $(CTEST_ARGS)

# Tests labelled "heavy" (whole-corpus round trips) run in `make check` only.
check-asan:
	$(MAKE) check BUILD=build-asan CTEST_ARGS="-LE heavy $(CTEST_ARGS)" CMAKEFLAGS="-DSANITIZE=address -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"

check-tsan:
	$(MAKE) check BUILD=build-tsan CMAKEFLAGS="-DSANITIZE=thread -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"

# 32-bit ARM cross build; its tests run under qemu-arm user-mode emulation.
# Needs the host build too (for the host/target archive exchange).
check-armhf: build
	@tools/setup --armhf
	cmake -S . -B build-armhf -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DHOST_BUILD_DIR=$(abspath $(BUILD)) >/dev/null
	cmake --build build-armhf -j $(JOBS)
	cd build-armhf && ctest --output-on-failure -j $(JOBS) --timeout 900 -LE heavy $(CTEST_ARGS)

fuzz:
	$(MAKE) build BUILD=build-fuzz CMAKEFLAGS="-DFUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"

demo: build
	tools/demo $(BUILD)

# Sizes and speed against xz, zstd and brotli on the development corpora, in
# one run. Not part of `make check`.
bench: build
	tools/quillfold_bench/bench.sh $(BUILD)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-armhf

# Installs what has install rules (the quillfold tool and its manual page)
# under PREFIX (default /usr/local); DESTDIR is honoured.
PREFIX ?= /usr/local
.PHONY: install
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
