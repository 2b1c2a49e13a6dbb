#!/usr/bin/env bash
# clang-tidy over the library, the tool and the virtual camera with the checks
# of .clang-tidy (every finding is an error). Configures build-tidy/ with clang
# for its compile commands; builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORVANE_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B build-tidy -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DORVANE_BUILD_BENCHMARKS=OFF >/dev/null
root=$(pwd)
# Only the findings: not the command of each file nor clang's count of the
# warnings it kept to itself.
run-clang-tidy -p build-tidy -j "$jobs" -quiet "$root/src/" "$root/tools/" "$root/virtual-camera/" 2>&1 |
  { grep -vE '^(clang-tidy-[0-9]+ |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$)' || true; }
echo "clang-tidy: no finding"
