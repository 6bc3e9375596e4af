#!/usr/bin/env bash
# Runs the B+ benchmark: qb against the scripted host over the paced relay.
# Pass extra options through, e.g. --only upload --ber 1e-4 --runs 3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD:-$here/../../build}"
exec python3 "$here/bpbench.py" --pixvane "$build/pixvane" --host "$build/bplus_host" "$@"
