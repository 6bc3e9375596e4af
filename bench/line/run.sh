#!/usr/bin/env bash
# Builds the line benchmark against a release build of the core and runs it.
#   bench/line/run.sh [MiB] [idle-seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPIXVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target pixvane_core -j"$(nproc)" >/dev/null
g++ -O2 -std=c++20 -Wall -Wextra -Isrc bench/line/line_bench.cpp "$build/libpixvane_core.a" \
    $(pkg-config --libs sdl2 libtelnet) -lpng -lutil -lpthread -o "$build/line_bench"
"$build/line_bench" "$@"
