#!/usr/bin/env bash
# View benchmark: the whole program's `view` of a 4000x3000 picture with no
# window, against the decoder alone fed the same way; and the peak memory of
# `view`. Usage: bench/view/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
[[ -x $build/pixvane && -f $build/libpixvane_core.a ]] ||
  { echo "build $build first (targets pixvane and pixvane_core)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -Wall -Wextra "$here/make_big_gif.cpp" -o "$work/make_big_gif"
g++ -std=c++20 -O2 -Wall -Wextra -I"$root/src" "$here/decode_only.cpp" \
  "$build/libpixvane_core.a" $(pkg-config --libs libpng libtelnet zlib) -ldl -lutil -pthread \
  -o "$work/decode_only"
"$work/make_big_gif" "$work/BIG.GIF" 4000 3000
echo "picture: 4000x3000, 256 colours, $(stat -c %s "$work/BIG.GIF") bytes"
"$work/decode_only" "$work/BIG.GIF" >/dev/null   # must decode without error

export PIXVANE_SCREEN=none
view() { (cd "$work" && "$build/pixvane" -w0 view "$work/BIG.GIF" >/dev/null); }
decoder() { "$work/decode_only" "$work/BIG.GIF" >/dev/null; }
rendered() { "$work/decode_only" --render "$work/BIG.GIF" >/dev/null; }

# Best of $runs wall-clock runs of each, in milliseconds; the three take
# turns within every round, so that a busy moment of the shared machine
# falls on all of them alike.
now() { date +%s%N; }
viewNs=0 decNs=0 renNs=0
keepBest() { local -n bestRef=$1; ((bestRef == 0 || $2 < bestRef)) && bestRef=$2; return 0; }
for ((i = 0; i < runs; i++)); do
  t0=$(now); view; t1=$(now); keepBest viewNs $((t1 - t0))
  t0=$(now); decoder; t1=$(now); keepBest decNs $((t1 - t0))
  t0=$(now); rendered; t1=$(now); keepBest renNs $((t1 - t0))
done
viewMs=$((viewNs / 1000000))
decMs=$((decNs / 1000000))
renMs=$((renNs / 1000000))
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "decoder alone: ${decMs} ms"
echo "decoder + viewer on an in-memory screen: ${renMs} ms   ratio $(ratio "$renMs" "$decMs")"
echo "view (whole program): ${viewMs} ms   ratio $(ratio "$viewMs" "$decMs") (target <= 1.30)"

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }'; }
echo "peak memory: view $(cd "$work" && peak "$build/pixvane" -w0 view "$work/BIG.GIF") kB," \
     "decoder alone $(peak "$work/decode_only" "$work/BIG.GIF") kB"
