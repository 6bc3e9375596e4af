#!/usr/bin/env bash
# A short fuzz run for the test suite: BINARY for SECONDS on a fresh corpus
# seeded from fuzz/seeds/TARGET/ (the GIF decoder also from samples/), with
# the kept regression inputs of fuzz/regressions/TARGET/ run first. A finding
# fails the run; its input is left in the work directory the run names (the
# long runs, run_all.sh, keep findings as regression inputs).
#   fuzz/short_run.sh BINARY [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:?usage: short_run.sh BINARY [SECONDS]}
seconds=${2:-5}
target=$(basename "$binary")
work=$(mktemp -d "${TMPDIR:-/tmp}/pixvane-$target-XXXXXX")
mkdir -p "$work/corpus" "$work/findings"
. "$here/seed.sh"
seed_corpus "$target" "$work/corpus"
extra=()
[ -d "$here/regressions/$target" ] && extra=("$here/regressions/$target")
cd "$work"
# A smaller quarantine keeps the resident size well under the limit.
export ASAN_OPTIONS="quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
if "$binary" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 \
     -artifact_prefix="$work/findings/" corpus "${extra[@]}" >"$work/log" 2>&1; then
  rm -rf "$work"
  echo "$target: no finding in $seconds s"
else
  tail -40 "$work/log"
  echo "$target: finding, see $work" >&2
  exit 1
fi
