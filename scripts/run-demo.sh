#!/usr/bin/env bash
# Builds the library and runs the demo on the virtual camera.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j "$(nproc)"
prefix="$PWD/build-release/stage"
cmake --install build-release --prefix "$prefix" >/dev/null
cc -std=c99 tests/install/smoke.c -o build-release/smoke -I"$prefix/include" -L"$prefix/lib" -lorvane
LD_LIBRARY_PATH="$prefix/lib" build-release/smoke
