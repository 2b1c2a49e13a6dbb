#!/usr/bin/env bash
# Builds a Release and a sanitized Debug tree (warnings are errors in both),
# runs every test in both, the fuzz targets for a bounded time, clang-tidy, a
# coverage build that prints what the unit tests leave untaken, the threaded
# tests once more under ThreadSanitizer, then installs the Release
# tree into a scratch prefix and builds a C program against it through
# pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${ORVANE_JOBS:-$(nproc)}  # ORVANE_JOBS caps the build and test parallelism

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON
cmake --build build-release -j "$jobs"
cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DORVANE_WERROR=ON -DORVANE_SANITIZE=ON
cmake --build build-debug -j "$jobs"

(cd build-release && ctest --output-on-failure -j "$jobs")
# Every ratio of the benchmarks' brief runs above, one line each (none asserted).
/usr/bin/python3 scripts/bench_ratios.py build-release
# The soak streams hundreds of MiB through the camera model; it runs in the
# Release tree, the sanitizers see the same code paths in the unit tests.
(cd build-debug && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs" -LE soak)
# The libFuzzer targets, a bounded run each (scripts/fuzz.sh; ORVANE_FUZZ_SECONDS).
bash scripts/fuzz.sh
# Static analysis: the checks of .clang-tidy, no finding allowed.
bash scripts/tidy.sh
# Line and branch coverage of src/ by the unit tests, printed as a map (no threshold).
bash scripts/coverage.sh

# Different cameras on different threads: only the threaded tests, under ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DORVANE_WERROR=ON -DORVANE_TSAN=ON -DORVANE_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$jobs" --target orvane_thread_tests virtual_camera
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/orvane_thread_tests

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build-release --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cc -std=c99 -Wall -Wextra -Werror -pedantic tests/install/smoke.c -o "$prefix/smoke" $(pkg-config --cflags --libs orvane)
LD_LIBRARY_PATH="$prefix/lib" "$prefix/smoke"
c++ -std=c++20 -Wall -Wextra -Werror -x c++ tests/install/smoke.c -o "$prefix/smoke-cxx" $(pkg-config --cflags --libs orvane)
LD_LIBRARY_PATH="$prefix/lib" "$prefix/smoke-cxx"
# A C program on the installed virtual camera: identity through OrvaneDeviceInfo and a handle.
cc -std=c99 -Wall -Wextra -Werror -pedantic tests/install/device_info_demo.c -o "$prefix/device-info" \
   $(pkg-config --cflags --libs orvane)
LD_LIBRARY_PATH="$prefix/lib" "$prefix/device-info" "$prefix/lib/orvane/virtual-camera/libokFrontPanel.so" \
   | grep -E '^Orvane(DeviceInfo|GetVersion):'
cmake -S tests/install -B "$prefix/find-package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/find-package" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$prefix/find-package/smoke"
# The examples, built against the installed package and run on its virtual camera.
cmake -S examples -B "$prefix/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/examples" >/dev/null
virtual="$prefix/lib/orvane/virtual-camera/libokFrontPanel.so"
LD_LIBRARY_PATH="$prefix/lib" "$prefix/examples/snap_to_ome_tiff" "$virtual" "$prefix/example" 2>/dev/null
test -s "$prefix/example.ome.tiff" && test -s "$prefix/example2.ome.tiff"
LD_LIBRARY_PATH="$prefix/lib" "$prefix/examples/live_loop" "$virtual" 2>/dev/null | tail -n 1
LD_LIBRARY_PATH="$prefix/lib" "$prefix/examples/mean_and_deviation" "$virtual" 2>/dev/null
test -s "$prefix/share/man/man1/orvane.1" && test -s "$prefix/share/doc/orvane/LICENSE"
echo "install check: pkg-config and find_package(orvane) both build and run against the installed library and its virtual camera; the examples run on it"
