#!/usr/bin/env python3
"""Draws the configuration program's icon (icon 128): 32x32 and 16x16 images,
32-bit with alpha and an AND mask, in one .ico file.

    python3 LMConfig/res/draw_icon.py LMConfig/res/lmconfig.ico

The picture: a blue rounded square holding three white slider tracks with
orange knobs. Pure Python, 4x4 supersampling, deterministic output.
"""
import struct
import sys

SS = 4


def in_rounded_square(u, v, lo, hi, rad):
    cx = min(max(u, lo + rad), hi - rad)
    cy = min(max(v, lo + rad), hi - rad)
    return (u - cx) ** 2 + (v - cy) ** 2 <= rad * rad


def sample(x, y, n):
    """(r, g, b, a) at (x, y) on a unit square scaled to n pixels."""
    u, v = x / n, y / n
    if not in_rounded_square(u, v, 0.03, 0.97, 0.18):
        return (0, 0, 0, 0)
    if not in_rounded_square(u, v, 0.08, 0.92, 0.14):
        return (0x0C, 0x28, 0x70, 255)  # dark rim
    for track, knob in ((0.28, 0.66), (0.50, 0.34), (0.72, 0.55)):
        if (u - knob) ** 2 + (v - track) ** 2 <= 0.085 ** 2:
            return (0xFF, 0xB0, 0x20, 255)
        if 0.16 <= u <= 0.84 and abs(v - track) <= 0.035:
            return (255, 255, 255, 255)
    g = v  # darker towards the bottom
    return (int(0x30 - 0x18 * g), int(0x78 - 0x40 * g), int(0xE0 - 0x60 * g), 255)


def render(n):
    rows = []
    for py in range(n):
        row = []
        for px in range(n):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS, n)
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            a = acc[3]
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(acc[i] // a for i in range(3)) + (a // (SS * SS),))
        rows.append(row)
    return rows


def image(n):
    rows = render(n)
    xor = bytearray()
    mask = bytearray()
    mask_stride = ((n + 31) // 32) * 4
    for row in reversed(rows):  # bottom-up
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            xor += bytes((b, g, r, a))
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def write_ico(path, sizes=(32, 16)):
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    write_ico(sys.argv[1] if len(sys.argv) > 1 else "lmconfig.ico")
