#!/usr/bin/env bash
# Builds the Debian packages (liborvane1, liborvane-dev, orvane,
# orvane-virtual-camera) from a Release tree into <tree>/debs and prints
# their paths. Usage: scripts/build-debs.sh [TREE]  (default build-release;
# configured and built here when it is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build-release}
jobs=${ORVANE_JOBS:-$(nproc)}
if [ ! -f "$tree/CMakeCache.txt" ]; then
  cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON >/dev/null
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$tree/CMakeCache.txt")
if [ "$type" != Release ]; then
  echo "build-debs: $tree is a $type tree; packages are built from a Release tree" >&2
  exit 1
fi
cmake --build "$tree" -j "$jobs" >/dev/null
rm -rf "$tree/debs"
mkdir -p "$tree/debs"
log="$tree/debs/cpack.log"
if ! (cd "$tree" && cpack -G DEB) >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
realpath "$tree"/debs/*.deb
