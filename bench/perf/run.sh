#!/usr/bin/env bash
# Reruns the whole speed table, every Pixvane side beside lrzsz (and the GIF
# decoder beside giflib), in one run. PIXVANE_BINARY names the program
# (default build/pixvane); extra options pass through, e.g.
#   bench/perf/run.sh --only unpaced,fixed --runs 5
#   bench/perf/run.sh --only unpaced,fixed,paced --pairs zmodem   # some rows only
#   bench/perf/run.sh --before /tmp/old/pixvane   # an older build in the same passes
#   bench/perf/run.sh --only unpaced --pin 3      # both sides of a pair on CPU 3
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/table.py" --pixvane "${PIXVANE_BINARY:-$here/../../build/pixvane}" "$@"
