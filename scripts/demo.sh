#!/usr/bin/env bash
# Builds Pixvane and shows the bundled sample pictures (or the GIF files
# given as arguments) with the view command: in a window when a display is
# available, otherwise as a PNG snapshot of the screen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run
# The tests need packages the demo does not install; build them only when
# those are there (scripts/test.sh installs them).
tests=OFF
dpkg -s libgtest-dev libgif-dev >/dev/null 2>&1 && tests=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXVANE_TESTS=$tests >/dev/null
cmake --build build -j"$(nproc)" --target pixvane >/dev/null

pictures=("$@")
[ ${#pictures[@]} -eq 0 ] && pictures=(samples/SUNSET.GIF samples/FRACTAL.GIF samples/TILES.GIF)

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Showing ${pictures[*]} in a window: Space goes on, Esc ends."
  PIXVANE_SCREEN=window build/pixvane -v1024 -w5 view "${pictures[@]}"
else
  shots="build/demo-%d.png"
  echo "No display here: writing the screen after each picture to $shots."
  PIXVANE_SCREEN=none PIXVANE_SNAPSHOT="$shots" build/pixvane -v1024 -w0 view "${pictures[@]}"
  for ((i = 1; i <= ${#pictures[@]}; i++)); do
    [ -f "build/demo-$i.png" ] && echo "  ${pictures[i-1]}: build/demo-$i.png"
  done
fi
