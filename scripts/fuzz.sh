#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (preset "fuzz", without the tests)
# and runs each for a fixed number of inputs from a fixed seed, so a run is
# short and repeatable. A target's seed inputs are the directories named on
# a "// Seeds:" line of its source (test fixtures), and a "// Runs: N" line
# there sets its count where one input costs much more than most; new inputs
# go to a scratch corpus, never into the tree. A crash leaves its input in
# build-fuzz/artifacts/ and fails the script.
#   KOBALIN_FUZZ_RUNS  inputs per target without a Runs line (default 20000)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${KOBALIN_FUZZ_RUNS:-20000}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --preset fuzz -DKOBALIN_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
mkdir -p build-fuzz/artifacts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
while read -r name src; do
  [ -n "$name" ] || continue
  seeds=()
  for dir in $(sed -n 's|^// Seeds: *||p' "$src"); do seeds+=("$dir"); done
  mkdir -p "$scratch/$name"
  n=$(sed -n 's|^// Runs: *\([0-9]*\).*|\1|p' "$src" | head -1)
  n=${n:-$runs}
  echo "fuzz: $name, $n inputs, seeds: ${seeds[*]:-none}"
  if ! build-fuzz/"$name" -runs="$n" -seed=1 -max_len=4096 -timeout=20 \
      -artifact_prefix=build-fuzz/artifacts/"$name"- -print_final_stats=1 \
      "$scratch/$name" "${seeds[@]}" >"$scratch/$name.log" 2>&1; then
    tail -40 "$scratch/$name.log"
    echo "fuzz: $name failed; the input is in build-fuzz/artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$scratch/$name.log" || true
done <build-fuzz/fuzz_targets.txt
