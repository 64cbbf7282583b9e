#!/usr/bin/env python3
"""lmdecode --format: every raw output has the right size and agrees with
the YUV4MPEG2 output of the same stream.

  formats_test.py LMDECODE STREAM [STREAM ...]

YV12 carries the luma and the (for 4:2:2, every other line of the) chroma
planes unchanged, Cr before Cb; YUY2/UYVY repeat each chroma sample over its
2x2 (4:2:0) or 2x1 (4:2:2) block; RGB follows the integer matrix; --bottom-up
stores the RGB rows in reverse order.
"""
import os
import subprocess
import sys
import tempfile

BYTES_PER_PIXEL = {"yuy2": 2, "uyvy": 2, "rgb555": 2, "rgb565": 2, "rgb24": 3, "rgb32": 4}


def read_y4m(path):
    with open(path, "rb") as f:
        data = f.read()
    header, _, rest = data.partition(b"\n")
    fields = header.split()[1:]
    w = int(next(x for x in fields if x.startswith(b"W"))[1:])
    h = int(next(x for x in fields if x.startswith(b"H"))[1:])
    c = next((x for x in fields if x.startswith(b"C")), b"C420")[1:4]
    sx, sy = {b"420": (2, 2), b"422": (2, 1), b"444": (1, 1)}[c]
    cw, ch = (w + sx - 1) // sx, (h + sy - 1) // sy
    frames, at = [], 0
    size = w * h + 2 * cw * ch
    while at < len(rest):
        assert rest[at:at + 6] == b"FRAME\n", "bad frame marker"
        at += 6
        frame = rest[at:at + size]
        at += size
        y, cb, cr = frame[:w * h], frame[w * h:w * h + cw * ch], frame[w * h + cw * ch:]
        frames.append((y, cb, cr))
    return w, h, sx, sy, cw, frames


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else v


def rgb(yv, cb, cr):
    t = (yv - 16) * 9539 + 4096
    r = clamp((t + 13072 * (cr - 128) - 9 * (cb - 128)) >> 13)
    g = clamp((t - 3205 * (cb - 128) - 6660 * (cr - 128)) >> 13)
    b = clamp((t + 16527 * (cb - 128) + 9 * (cr - 128)) >> 13)
    return r, g, b


def expected(fmt, w, h, sx, sy, cw, frame):
    y, cb, cr = frame
    def chroma(plane, x, yy):
        return plane[(yy // sy) * cw + x // sx]
    out = bytearray()
    if fmt == "yv12":
        out += y
        step = 2 // sy  # 4:2:2 drops the odd chroma lines
        for plane in (cr, cb):
            for j in range(h // 2):
                out += plane[j * step * cw:j * step * cw + w // 2]
        return bytes(out)
    bpp = BYTES_PER_PIXEL[fmt]
    out = bytearray(w * h * bpp)
    rows = h // 2 * 2 if sy == 2 else h  # 4:2:0 converts line pairs
    for yy in range(rows):
        for x in range(w // 2 * 2):  # pixel pairs
            yv, u, v = y[yy * w + x], chroma(cb, x, yy), chroma(cr, x, yy)
            o = (yy * w + x) * bpp
            if fmt in ("yuy2", "uyvy"):
                pair = x & 1
                packed = (yv, u if not pair else v) if fmt == "yuy2" else (u if not pair else v, yv)
                out[o:o + 2] = bytes(packed)
                continue
            r, g, b = rgb(yv, u, v)
            if fmt == "rgb32":
                out[o:o + 4] = bytes((b, g, r, 0))
            elif fmt == "rgb24":
                out[o:o + 3] = bytes((b, g, r))
            else:
                word = ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3) if fmt == "rgb565" else \
                       ((r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                out[o:o + 2] = word.to_bytes(2, "little")
    return bytes(out)


def main():
    lmdecode, streams = sys.argv[1], sys.argv[2:]
    failures = checks = 0
    with tempfile.TemporaryDirectory() as tmp:
        for stream in streams:
            name = os.path.basename(stream)
            y4m = os.path.join(tmp, name + ".y4m")
            subprocess.run([lmdecode, stream, "-o", y4m], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            w, h, sx, sy, cw, frames = read_y4m(y4m)
            for fmt in ["yv12"] + list(BYTES_PER_PIXEL):
                for bottom_up in ([False, True] if fmt.startswith("rgb") else [False]):
                    raw = os.path.join(tmp, f"{name}.{fmt}")
                    args = [lmdecode, stream, "--format", fmt, "-o", raw]
                    if bottom_up:
                        args.append("--bottom-up")
                    subprocess.run(args, check=True, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                    with open(raw, "rb") as f:
                        data = f.read()
                    label = f"{name} {fmt}{' bottom-up' if bottom_up else ''}"
                    checks += 1
                    per = len(expected(fmt, w, h, sx, sy, cw, frames[0]))
                    if len(data) != per * len(frames):
                        print(f"FAIL {label}: {len(data)} bytes, expected {len(frames)} x {per}")
                        failures += 1
                        continue
                    for i, frame in enumerate(frames):
                        want = expected(fmt, w, h, sx, sy, cw, frame)
                        if bottom_up:
                            line = w * BYTES_PER_PIXEL[fmt]
                            want = b"".join(want[r * line:(r + 1) * line] for r in reversed(range(h)))
                        if data[i * per:(i + 1) * per] != want:
                            print(f"FAIL {label}: picture {i} differs")
                            failures += 1
                            break
                    else:
                        print(f"ok   {label}: {len(frames)} pictures of {per} bytes")
    print(f"{checks - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
