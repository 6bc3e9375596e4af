#!/usr/bin/env bash
# Runs every test binary of a build whole, in shuffled order, under two
# seeds: a test that passes only after (or before) another one fails here.
# The binaries run side by side; the seeds of one binary one after another,
# since a binary's tests may share a scratch name.
# Usage: scripts/shuffled_runs.sh BUILD_DIR [SEED...]   (seeds default: 1 2)
set -uo pipefail
build=${1:?usage: shuffled_runs.sh BUILD_DIR [SEED...]}
shift
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for binary in "$build"/test_*; do
  [ -f "$binary" ] && [ -x "$binary" ] || continue
  name=$(basename "$binary")
  (
    for seed in "${seeds[@]}"; do
      if ! "$binary" --gtest_shuffle --gtest_random_seed="$seed" >"$logs/$name.$seed" 2>&1; then
        echo "FAILED: $name --gtest_shuffle --gtest_random_seed=$seed"
        grep -E '^\[  FAILED  \] [A-Za-z]' "$logs/$name.$seed" | sort -u | sed 's/^/  /'
        exit 1
      fi
    done
  ) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ $status -eq 0 ] && echo "Shuffled runs passed (seeds ${seeds[*]})."
exit $status
