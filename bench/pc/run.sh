#!/usr/bin/env bash
# Builds and runs the time-slice benchmark against a release build of the
# core: a busy program must not be slowed by its releases, an idle one must
# cost no CPU.
#   bench/pc/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPIXVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target pixvane_core -j"$(nproc)" >/dev/null
out=${TMPDIR:-/tmp}/pixvane-release-bench
g++ -O2 -std=c++20 -Isrc bench/pc/release_bench.cpp "$build"/libpixvane_core.a \
  $(pkg-config --libs sdl2 libtelnet) -lpng -lz -lutil -ldl -o "$out"
"$out"
