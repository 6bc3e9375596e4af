#!/usr/bin/env bash
# Runs every fuzz target (fuzz/targets.txt) for a set time, several
# processes at once, and
# reports the executions each target reached and what it found.
#
#   fuzz/run_all.sh [options] [TARGET...]
#     -j, --jobs N             processes at a time (default 4)
#     -t, --time SECONDS       time per target (default 600)
#     -t, --time TARGET=SECONDS      the time for one target
#     -w, --workers TARGET=N   processes for one target, sharing its corpus
#                              (default 1; fuzz_gif_decoder 2)
#     --build DIR              build directory (default build-fuzz)
#
# Two builds of the targets, both with clang's libFuzzer: the runs use the
# one with the address sanitizer (fast enough for millions of executions);
# afterwards every input of every corpus is run once more through the one
# with the address and undefined-behaviour sanitizers together.
#
# Each target keeps its corpus in DIR/runs/TARGET/corpus, seeded from
# fuzz/seeds/TARGET/ (the GIF decoder also from samples/), and
# runs the inputs of fuzz/regressions/TARGET/ first. A finding is copied to
# fuzz/regressions/TARGET/ under its own name, to be kept as a regression
# input; the script then exits 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
. "$here/seed.sh"
build="$root/build-fuzz"
jobs=4
default_time=600
declare -A time_of workers_of
workers_of[fuzz_gif_decoder]=2
targets=()

while [ $# -gt 0 ]; do
  case "$1" in
    -j|--jobs) jobs=$2; shift 2 ;;
    -t|--time)
      if [[ $2 == *=* ]]; then time_of[${2%%=*}]=${2#*=}; else default_time=$2; fi
      shift 2 ;;
    -w|--workers) workers_of[${2%%=*}]=${2#*=}; shift 2 ;;
    --build) build=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    -*) echo "run_all.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

configure() {  # DIR SANITIZERS
  cmake -S "$here" -B "$1" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPIXVANE_FUZZ_SANITIZERS="$2" >/dev/null
  cmake --build "$1" -j"$jobs" >/dev/null
}
echo "building the targets (address; address and undefined behaviour) ..."
configure "$build/address" address
configure "$build/full" address,undefined

if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(fuzz_targets)
fi
[ ${#targets[@]} -gt 0 ] || { echo "run_all.sh: no fuzz targets built" >&2; exit 2; }


# One process of a target: its log is runs/TARGET/log.N.
run_one() {  # TARGET N SECONDS
  local target=$1 n=$2 seconds=$3 work="$build/runs/$1"
  local regressions="$here/regressions/$target" extra=()
  [ -d "$regressions" ] && extra=("$regressions")
  cd "$work"
  # A smaller quarantine keeps the resident size well under the limit.
  ASAN_OPTIONS="quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
    "$build/address/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$work/findings/" -print_final_stats=1 \
      corpus "${extra[@]}" >"$work/log.$n" 2>&1 || true
}

units=()
for t in "${targets[@]}"; do
  [ -x "$build/address/$t" ] || { echo "run_all.sh: no target $t" >&2; exit 2; }
  work="$build/runs/$t"
  rm -rf "$work"/log.* "$work/findings" "$work/replay-findings"
  mkdir -p "$work/corpus" "$work/findings"
  seed_corpus "$t" "$work/corpus"
  for ((n = 1; n <= ${workers_of[$t]:-1}; n++)); do units+=("$t $n ${time_of[$t]:-$default_time}"); done
done

echo "running ${#units[@]} processes, $jobs at a time ..."
start=$(date +%s)
running=0
for u in "${units[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  # shellcheck disable=SC2086
  run_one $u &
  running=$((running + 1))
done
wait
elapsed=$(( $(date +%s) - start ))

# Executions of one log: the final statistics, or the last progress line
# of a process that stopped at a finding.
executions() {
  local n
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -1)
  [ -n "$n" ] || n=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$1" | tail -1)
  echo "${n:-0}"
}

# A finding goes to fuzz/regressions/TARGET/ under its own name.
keep() {  # TARGET FILE HOW
  mkdir -p "$here/regressions/$1"
  [ -e "$here/regressions/$1/$(basename "$2")" ] || cp "$2" "$here/regressions/$1/"
  echo "finding$3: $1 $(basename "$2") (kept in fuzz/regressions/$1/)" >&2
}

status=0
printf '\n%-24s %7s %8s %14s %9s %8s %9s\n' target workers seconds executions exec/s findings replayed
for t in "${targets[@]}"; do
  work="$build/runs/$t"
  total=0
  for log in "$work"/log.*; do total=$((total + $(executions "$log"))); done
  seconds=${time_of[$t]:-$default_time}
  findings=0
  for f in "$work"/findings/*; do
    [ -f "$f" ] || continue
    findings=$((findings + 1))
    keep "$t" "$f" ""
  done
  # Every input once more, now with the undefined-behaviour checks as well.
  replay_dirs=("$work/corpus")
  [ -d "$here/regressions/$t" ] && replay_dirs+=("$here/regressions/$t")
  mkdir -p "$work/replay-findings"
  if ! (cd "$work" && ASAN_OPTIONS="quarantine_size_mb=64" "$build/full/$t" -runs=0 -max_len="$(max_len "$t")" \
        -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/replay-findings/" \
        "${replay_dirs[@]}" >"$work/replay.log" 2>&1); then
    for f in "$work"/replay-findings/*; do
      [ -f "$f" ] || continue
      findings=$((findings + 1))
      keep "$t" "$f" " (replay)"
    done
    [ "$findings" -gt 0 ] || { findings=1; echo "replay of $t failed: see $work/replay.log" >&2; }
  fi
  replayed=$(find "${replay_dirs[@]}" -maxdepth 1 -type f | wc -l)
  rate=$(( seconds > 0 ? total / seconds : 0 ))
  printf '%-24s %7s %8s %14s %9s %8s %9s\n' "$t" "${workers_of[$t]:-1}" "$seconds" "$total" "$rate" \
    "$findings" "$replayed"
  [ "$findings" -eq 0 ] || status=1
done
echo "wall time ${elapsed} s, at most $jobs processes at a time"
exit $status
