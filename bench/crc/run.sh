#!/usr/bin/env bash
# Builds and runs the CRC benchmark: CRC-32 and CRC-16 over 1 KiB pieces,
# byte at a time, sliced by eight and zlib's crc32.
#   bench/crc/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${TMPDIR:-/tmp}/pixvane-crc-bench
g++ -std=c++20 -O2 -Isrc bench/crc/crc_bench.cpp -lz -o "$out"
"$out"
