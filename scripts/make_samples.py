#!/usr/bin/env python3
"""Makes the bundled sample pictures in samples/ with a small GIF encoder of
our own (standard library only). The output is deterministic, so running it
again gives the same files.

    scripts/make_samples.py [OUTPUT_DIR]
"""
import math
import os
import struct
import sys


# ---------------------------------------------------------------- encoder
def lzw_encode(pixels, min_code_size):
    """Variable-length LZW as GIF wants it: codes packed LSB first."""
    clear = 1 << min_code_size
    eoi = clear + 1
    out = bytearray()
    bit_buffer = 0
    bit_count = 0

    def emit(code, size):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += size
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    def fresh():
        return {(-1, i): i for i in range(clear)}

    table = fresh()
    code_size = min_code_size + 1
    next_code = eoi + 1
    emit(clear, code_size)
    prefix = -1
    for p in pixels:
        key = (prefix, p)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix, code_size)
        # The decoder adds this entry one code later; it widens its codes
        # when the entry it adds no longer fits, and so do we.
        table[key] = next_code
        if next_code == (1 << code_size) and code_size < 12:
            code_size += 1
        next_code += 1
        if next_code == 4096:
            emit(clear, code_size)
            table = fresh()
            code_size = min_code_size + 1
            next_code = eoi + 1
        prefix = table[(-1, p)]
    if prefix != -1:
        emit(prefix, code_size)
    emit(eoi, code_size)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        piece = data[i:i + 255]
        out.append(len(piece))
        out += piece
    out.append(0)
    return bytes(out)


def encode_gif(width, height, palette, rows, interlaced=False, comment=None):
    """rows: list of `height` lists of palette indices; palette: (r, g, b)."""
    bits = 1
    while (1 << bits) < len(palette):
        bits += 1
    table_size = 1 << bits
    colours = list(palette) + [(0, 0, 0)] * (table_size - len(palette))

    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", width, height, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    for r, g, b in colours:
        gif += bytes((r, g, b))
    if comment:
        gif += b"\x21\xFE" + sub_blocks(comment.encode("ascii"))
    gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0x40 if interlaced else 0)

    order = list(range(height))
    if interlaced:
        order = (list(range(0, height, 8)) + list(range(4, height, 8)) +
                 list(range(2, height, 4)) + list(range(1, height, 2)))
    pixels = [index for y in order for index in rows[y]]
    min_code_size = max(2, bits)
    gif.append(min_code_size)
    gif += sub_blocks(lzw_encode(pixels, min_code_size))
    gif += b"\x3B"
    return bytes(gif)


# ---------------------------------------------------------------- pictures
def sunset():
    """640x480, 128 colours: sky, sun, sea and hills."""
    w, h = 640, 480
    palette = []
    for i in range(64):  # sky: deep blue to orange
        t = i / 63
        palette.append((int(20 + 235 * t), int(30 + 120 * t), int(110 - 80 * t)))
    for i in range(24):  # sun: yellow to white
        t = i / 23
        palette.append((255, int(200 + 55 * t), int(60 + 195 * t)))
    for i in range(24):  # sea: dark to light blue-green
        t = i / 23
        palette.append((int(10 + 60 * t), int(40 + 100 * t), int(80 + 120 * t)))
    for i in range(16):  # hills: dark greens
        t = i / 15
        palette.append((int(10 + 30 * t), int(40 + 70 * t), int(20 + 20 * t)))
    assert len(palette) == 128
    horizon = 300
    sun_x, sun_y, sun_r = 420, 250, 60
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            hill = (horizon - 12 - 70 * math.exp(-((x - 150) / 110.0) ** 2)
                    - 25 * math.exp(-((x - 560) / 60.0) ** 2) - 3 * math.sin(x / 9.0))
            if y < horizon:
                d = math.hypot(x - sun_x, y - sun_y)
                if y > hill:
                    row.append(112 + min(15, int((y - hill) / 8)))
                elif d < sun_r:
                    row.append(64 + min(23, int(d * 24 / sun_r)))
                else:
                    row.append(min(63, int(y * 64 / horizon)))
            else:
                glitter = 4 if abs(x - sun_x) < 50 - (y - horizon) // 8 and (x + y * 3) % 7 == 0 else 0
                shade = min(23, int((y - horizon) * 24 / (h - horizon)) + glitter)
                row.append(88 + shade)
        rows.append(row)
    return encode_gif(w, h, palette, rows, comment="Pixvane sample: sunset, 640x480, 128 colours")


def fractal():
    """320x240, 256 colours, interlaced: a Mandelbrot set."""
    w, h = 320, 240
    palette = [(0, 0, 0)]
    for i in range(1, 256):
        t = i / 255
        palette.append((int(127 + 127 * math.sin(6.283 * t)),
                        int(127 + 127 * math.sin(6.283 * t + 2.1)),
                        int(127 + 127 * math.sin(6.283 * t + 4.2))))
    rows = []
    for y in range(h):
        row = []
        ci = (y - h / 2) * 2.4 / h
        for x in range(w):
            cr = (x - w * 0.65) * 3.2 / w
            zr = zi = 0.0
            n = 0
            while n < 60 and zr * zr + zi * zi < 4.0:
                zr, zi = zr * zr - zi * zi + cr, 2 * zr * zi + ci
                n += 1
            row.append(0 if n == 60 else 1 + (n * 17) % 255)
        rows.append(row)
    return encode_gif(w, h, palette, rows, interlaced=True,
                      comment="Pixvane sample: fractal, 320x240, interlaced")


def tiles():
    """64x48, 16 colours: a small test card."""
    w, h = 64, 48
    palette = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
               (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
               (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            if y < 8:
                row.append(x // 4)                  # the 16 colours in a strip
            elif (x // 8 + y // 8) % 2:
                row.append(15)
            else:
                row.append(1 + (x // 8) % 14)
        rows.append(row)
    return encode_gif(w, h, palette, rows, comment="Pixvane sample: tiles, 64x48, 16 colours")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "samples")
    os.makedirs(out_dir, exist_ok=True)
    for name, make in (("SUNSET.GIF", sunset), ("FRACTAL.GIF", fractal), ("TILES.GIF", tiles)):
        path = os.path.join(out_dir, name)
        with open(path, "wb") as f:
            f.write(make())
        print(path)


if __name__ == "__main__":
    main()
