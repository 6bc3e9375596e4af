#!/usr/bin/env bash
# Fuzzes the GIF decoder with libFuzzer for SECONDS (default 60).
#   fuzz/run.sh [SECONDS]                 build with clang into build-fuzz, then run
#   fuzz/run.sh --build DIR [SECONDS]     build into DIR, then run
#   fuzz/run.sh --binary FILE [SECONDS]   run an already built target
# The corpus grows in the work directory beside the binary, seeded from
# fuzz/gif_seeds and samples/; a finding leaves its input there and the
# script exits non-zero.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
binary=""
build="$root/build-fuzz"
case "${1:-}" in
  --binary) binary=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
  --build) build=$2; shift 2 ;;
esac
seconds=${1:-60}
if [ -z "$binary" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
  binary="$build/fuzz_gif_decoder"
fi
work="$(dirname "$binary")/gif-fuzz"
mkdir -p "$work/corpus" "$work/findings"
# Seeds start with the four bytes that choose the piece sizes.
for f in "$here"/gif_seeds/* "$root"/samples/*.gif "$root"/samples/*.GIF; do
  [ -f "$f" ] || continue
  dest="$work/corpus/seed-$(basename "$f")"
  [ -f "$dest" ] || { printf 'seed' > "$dest"; cat "$f" >> "$dest"; }
done
# Inputs kept from earlier findings run first.
extra=()
[ -d "$here/regressions/fuzz_gif_decoder" ] && extra=("$here/regressions/fuzz_gif_decoder")
cd "$work"
# A smaller quarantine keeps the resident size well under the limit.
export ASAN_OPTIONS="quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
exec "$binary" -max_total_time="$seconds" -max_len=16388 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/findings/" -print_final_stats=1 corpus "${extra[@]}"
