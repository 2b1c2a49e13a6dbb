#!/usr/bin/env bash
# Line and branch coverage of src/ by the unit tests: a map of the paths, error
# paths above all, that no test takes. Builds build-coverage/ (Debug, GCC's
# coverage counters, no benchmarks), runs the unit tests and prints gcovr's
# tables: per file the lines and branches taken, and the lines never run.
# It sets no target and fails only when the build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORVANE_JOBS:-$(nproc)}
cmake -S . -B build-coverage -DCMAKE_BUILD_TYPE=Debug -DORVANE_WERROR=ON -DORVANE_COVERAGE=ON \
  -DORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-coverage -j "$jobs" --target orvane_unit_tests
find build-coverage -name '*.gcda' -delete
(cd build-coverage && ctest -L unit -E correlator_oracles -j "$jobs" --output-on-failure >/dev/null)
# Lines (with the lines never run), then branches. Branches of the
# compiler's own making (exception clean-ups, throws) are left out.
gcovr -r . --object-directory build-coverage -f 'src/' -j "$jobs" --exclude-throw-branches --exclude-unreachable-branches
gcovr -r . --object-directory build-coverage -f 'src/' -j "$jobs" --exclude-throw-branches --exclude-unreachable-branches --branches
