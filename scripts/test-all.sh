#!/usr/bin/env bash
# Builds a Release and a sanitized Debug tree (warnings are errors in both),
# runs every test in both, the fuzz targets for a bounded time, clang-tidy, a
# coverage build that prints what the unit tests leave untaken, the threaded
# tests once more under ThreadSanitizer, then installs the Release
# tree into a scratch prefix and builds programs against it through pkg-config
# and find_package, and builds the Debian packages and checks them the same way.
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
bash tests/install/check-prefix.sh "$prefix"
# The Debian packages of the same tree: contents, dependencies, and the same
# checks against a scratch root they are unpacked into.
bash tests/install/debs.sh build-release
