#!/usr/bin/env bash
# Runs the Zmodem benchmark against lrzsz. PIXVANE_BINARY names the program
# (default build/pixvane); extra options pass through, e.g.
#   bench/zmodem/run.sh --only clean,noisy --runs 3
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/zbench.py" --pixvane "${PIXVANE_BINARY:-$here/../../build/pixvane}" "$@"
