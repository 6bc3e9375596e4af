#!/usr/bin/env bash
# Shows that the window and the PNG snapshot hold the same screen: runs the
# view command with the window on a private Xvfb server, captures the window
# with xwd during the pause after the picture, and compares it pixel by pixel
# with the snapshot the program writes when it ends.
#   scripts/xvfb_screenshot.sh [pixvane binary] [GIF] [-v option]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/pixvane}
picture=${2:-samples/SUNSET.GIF}
mode=${3:--v800,600,256}
work=$(mktemp -d)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>/dev/null &
xpid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

PIXVANE_SCREEN=window PIXVANE_TERMINAL=0 PIXVANE_SNAPSHOT="$work/end.png" \
  "$bin" -w4 "$mode" view "$picture" &
program=$!
sleep 2   # the picture is up; the program pauses 4 s after it
xwd -silent -name Pixvane -out "$work/window.xwd"
wait "$program"

python3 - "$work/window.xwd" "$work/end.png" <<'PY'
import struct, sys, zlib

def read_xwd(path):
    d = open(path, 'rb').read()
    f = struct.unpack('>25I', d[:100])
    header, width, height, order, bpp, stride = f[0], f[4], f[5], f[7], f[11], f[12]
    masks, colours = f[14:17], f[19]
    data = header + colours * 12
    assert bpp == 32, 'expected a 32-bit visual'
    rgb = bytearray()
    for y in range(height):
        row = d[data + y * stride: data + y * stride + width * 4]
        for x in range(width):
            v = int.from_bytes(row[4 * x: 4 * x + 4], 'big' if order else 'little')
            for m in masks:
                rgb.append((v & m) >> ((m & -m).bit_length() - 1))
    return width, height, bytes(rgb)

def read_png(path):
    d = open(path, 'rb').read()
    pos, idat = 8, b''
    while pos < len(d):
        n, kind = struct.unpack('>I4s', d[pos:pos + 8])
        body = d[pos + 8: pos + 8 + n]
        if kind == b'IHDR':
            width, height, depth, ctype = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and ctype == 2, 'expected 8-bit RGB'
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw, stride, out, prev = zlib.decompress(idat), width * 3, bytearray(), bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if kind == 1: line[i] = (line[i] + a) & 255
            elif kind == 2: line[i] = (line[i] + b) & 255
            elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return width, height, bytes(out)

window, png = read_xwd(sys.argv[1]), read_png(sys.argv[2])
print(f'window {window[0]}x{window[1]}, snapshot {png[0]}x{png[1]}')
if window != png:
    differ = sum(1 for i in range(0, min(len(window[2]), len(png[2])), 3) if window[2][i:i + 3] != png[2][i:i + 3])
    sys.exit(f'the window and the snapshot differ ({differ} pixels)')
print('the window shows the same screen as the snapshot')
PY
