#!/usr/bin/env bash
# Builds and runs the CRC benchmark: CRC-32 and CRC-16 over 32-byte, 1 KiB
# and 64 KiB pieces, byte at a time, sliced by eight, zlib's crc32 and
# folded by carry-less multiplication.
#   bench/crc/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${TMPDIR:-/tmp}/pixvane-crc-bench
g++ -std=c++20 -O2 -Isrc bench/crc/crc_bench.cpp src/common/crc_fold.cpp -lz -o "$out"
"$out"
