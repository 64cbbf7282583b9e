#!/usr/bin/env python3
"""Draws the product mark of the About page (bitmap 104) as a 24-bit BMP.

    python3 lmvdec/res/draw_mark.py lmvdec/res/mark.bmp

The mark: on a white tile framed in grey, a blue disc with a lighter rim, a white "L" whose foot runs into a
play triangle. Pure Python, 4x4 supersampling, deterministic output.
"""
import math
import struct
import sys

SIZE = 64
SS = 4
FACE = (0xFF, 0xFF, 0xFF)  # white tile behind the disc, framed in grey
FRAME = (0x80, 0x80, 0x80)


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def sample(x, y):
    """Colour at (x, y) in pixel units, origin top left."""
    cx = cy = SIZE / 2
    r = math.hypot(x - cx, y - cy)
    if x < 1 or y < 1 or x >= SIZE - 1 or y >= SIZE - 1:
        return FRAME
    if r > 30.5:
        return FACE
    # White "L": stem and foot, then the play triangle on the foot.
    if 17 <= x <= 25 and 14 <= y <= 47:
        return (255, 255, 255)
    if 17 <= x <= 36 and 40 <= y <= 47:
        return (255, 255, 255)
    if inside_triangle(x, y, (36, 31), (36, 56), (51, 43.5)):
        return (0xFF, 0xB0, 0x20)
    if r > 27.5:
        return (0x60, 0xA8, 0xF0)  # rim
    t = min(1.0, r / 27.5)
    top = (0x20, 0x60, 0xC8)
    edge = (0x0C, 0x28, 0x70)
    shade = 0.15 * (y - cy) / 27.5  # lighter towards the top
    return tuple(max(0, min(255, int(top[i] + (edge[i] - top[i]) * (t + shade)))) for i in range(3))


def render():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    for i in range(3):
                        acc[i] += c[i]
            row.append(tuple(v // (SS * SS) for v in acc))
        rows.append(row)
    return rows


def write_bmp(path, rows):
    height = len(rows)
    width = len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    filehdr = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(pixels), 0, 0, 14 + len(header))
    with open(path, "wb") as f:
        f.write(filehdr + header + pixels)


if __name__ == "__main__":
    write_bmp(sys.argv[1] if len(sys.argv) > 1 else "mark.bmp", render())
