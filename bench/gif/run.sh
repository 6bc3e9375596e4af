#!/usr/bin/env bash
# Builds the GIF decoder benchmark (optimised) and runs it: our decoder fed in
# 8 KiB, 1 KiB and 256-byte pieces against giflib's DGifSlurp on 4000x3000
# pictures, the two taking turns in every run.
# Usage: bench/gif/run.sh [runs] [noisy|smooth]   (one picture only: for profiles)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPIXVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target gif_bench -j"$(nproc)" >/dev/null
"$build"/gif_bench "${1:-7}" ${2:+"$2"}
