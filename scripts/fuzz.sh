#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a
# bounded time: ORVANE_FUZZ_SECONDS (default 60) per target, all targets at
# once (each is one process on one core), each target's output in
# build-fuzz/logs/<name>.log. Names given as
# arguments (raw_reader, ...) pick targets; none runs them all. New inputs go
# to build-fuzz/corpus/<name>/; the seeds in tests/fuzz/corpus/ are not
# changed. A crash leaves its input in build-fuzz/crashes/ and fails the run.
# tests/fuzz/<name>.flags, where present, holds extra libFuzzer flags of a target.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORVANE_JOBS:-$(nproc)}
seconds=${ORVANE_FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON \
  -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target orvane_fuzzers

names=("$@")
if ((${#names[@]} == 0)); then
  for seeds in tests/fuzz/corpus/*/; do names+=("$(basename "$seeds")"); done
fi
mkdir -p build-fuzz/crashes build-fuzz/logs
pids=()
for name in "${names[@]}"; do
  mkdir -p "build-fuzz/corpus/$name"
  flags=()
  if [[ -f "tests/fuzz/$name.flags" ]]; then read -r -a flags < <(grep -v '^#' "tests/fuzz/$name.flags"); fi
  echo "fuzzing $name for ${seconds} s"
  "build-fuzz/tests/fuzz/orvane_fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 "${flags[@]}" \
    -artifact_prefix="build-fuzz/crashes/$name-" "build-fuzz/corpus/$name" "tests/fuzz/corpus/$name" \
    >"build-fuzz/logs/$name.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!names[@]}"; do
  if ! wait "${pids[$i]}"; then failed+=("${names[$i]}"); fi
done
for name in "${names[@]}"; do
  echo "== $name: $(grep -m1 -E '^stat::number_of_executed_units' "build-fuzz/logs/$name.log" || echo 'no final stats')"
done
if ((${#failed[@]} > 0)); then
  for name in "${failed[@]}"; do
    echo "fuzz target $name failed; the end of its log:"
    tail -n 60 "build-fuzz/logs/$name.log"
  done
  exit 1
fi
