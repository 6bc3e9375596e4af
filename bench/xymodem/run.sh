#!/usr/bin/env bash
# Runs the Xmodem/Ymodem benchmark against lrzsz through the bounded, paced
# line of bench/relay. The program is $PIXVANE_BIN (PIXVANE itself holds the
# program's own options), by default build/pixvane. Extra options pass
# through, e.g. --only Ymodem-G --repeat 10, --links pty, --no-unpaced.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/xybench.py" --pixvane "${PIXVANE_BIN:-$here/../../build/pixvane}" "$@"
