#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and the orvane
# tool, installs them into build-release/stage and runs the tool on the
# virtual camera's photon scene. The files land in demo/ (ignored by git):
#   demo/demo.ome.tiff, demo/demo2.ome.tiff   1000 frames, counters 1 and 2
#   demo/demo-mean1.ome.tiff, -mean2          the mean image of each counter
#   demo/demo.orv                             100 frames in the raw format
#   demo/demo.png                             frame 1 of the raw file as a picture
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j "$(nproc)"
prefix="$PWD/build-release/stage"
cmake --install build-release --prefix "$prefix" >/dev/null
orvane="$prefix/bin/orvane"

mkdir -p demo
echo "== orvane list --virtual"
"$orvane" list --virtual
echo
echo "== orvane info --virtual"
"$orvane" info --virtual
echo
echo "== orvane snap: 1000 frames of two counters as OME-TIFF, with the mean images"
"$orvane" snap --virtual --scene photons --frames 1000 --counters 2 --out demo/demo --format ome-tiff --average --overwrite
echo
echo "== orvane snap: 100 frames in the raw format"
"$orvane" snap --virtual --scene photons --frames 100 --format raw --out demo/demo --overwrite
echo
echo "== orvane show demo/demo.orv"
"$orvane" show demo/demo.orv --png demo/demo.png --overwrite
echo
echo "Files written:"
ls -l demo
