#!/usr/bin/env bash
# Installs what the tests need, builds Pixvane twice (normal, and with the
# address and undefined-behaviour sanitizers) with warnings as errors, runs
# every test in both builds, and each test binary of the normal build whole
# in shuffled order under two seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
echo "Building twice (build/ and build-asan/ with sanitizers) and running every test in each:"
echo "about five to seven minutes on 8 cores, longer on fewer."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXVANE_TESTS=ON -DPIXVANE_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
scripts/shuffled_runs.sh build 1 2
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPIXVANE_SANITIZE=ON -DPIXVANE_TESTS=ON -DPIXVANE_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs")
echo "All tests passed."
