#!/usr/bin/env bash
# Runs the Xmodem/Ymodem benchmark against lrzsz. Pass extra options through,
# e.g. --only Xmodem --size 100000.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
pixvane="${PIXVANE:-$here/../../build/pixvane}"
exec python3 "$here/xybench.py" --pixvane "$pixvane" "$@"
