#!/usr/bin/env python3
"""Damaged copies of the committed streams through lmdecode and ffmpeg.

    damage.py LMDECODE Y4MCOMPARE SOURCE_DIR WORK_DIR [--quick]

For every committed elementary stream (tests/streams/data/*.m1v, *.m2v) the
script writes damaged copies (seeded, so every run makes the same bytes):
bit errors at 1e-5, 3e-5 and 1e-4, a dropped and a duplicated byte range,
and a truncation. Each copy is decoded by LMDECODE (meant to be the ASan
build) to YUV4MPEG2, once more on the plain paths and once to a raw format
(the seven formats and bottom-up RGB in turn), each under a time limit, and
by ffmpeg. A copy passes when

- no run reports a sanitizer finding, hangs or dies of a signal;
- lmdecode writes at least as many pictures as ffmpeg shows;
- no picture is stale: none repeats an earlier picture while the clean
  decode's two pictures differ, but for the picture just before it and
  what the last anchor before it shows (which is what a fully concealed
  picture shows).

Where both decoders show as many pictures as their clean decodes, the luma
PSNR of each against its own clean decode is averaged over the pictures
that either decoder got wrong (those between the damage and the next intact
I picture); the table compares the two means. Results: WORK_DIR/table.txt,
one line a copy, and a summary on standard output; status 1 when a copy
fails.
"""
import glob
import hashlib
import os
import random
import subprocess
import sys

FORMATS = ["yuy2", "uyvy", "yv12", "rgb555", "rgb565", "rgb24", "rgb32", "rgb32 --bottom-up"]
TIME_LIMIT = 60


def damage_kinds(quick):
    kinds = [("ber1e-5", 1e-5, s) for s in (1, 2)]
    kinds += [("ber3e-5", 3e-5, s) for s in (1, 2)]
    kinds += [("ber1e-4", 1e-4, s) for s in (1, 2)]
    kinds += [("drop", 0, 1), ("drop", 0, 2), ("dup", 0, 1), ("trunc", 0, 1)]
    return kinds[::3] if quick else kinds


def damaged(data, kind, rate, seed):
    rnd = random.Random(f"{kind}:{seed}:{len(data)}")
    out = bytearray(data)
    if kind.startswith("ber"):
        bits = 8 * len(out)
        pos = 0
        flipped = 0
        while True:
            # Geometric gaps between errors; at least one error per copy.
            pos += int(rnd.expovariate(rate)) + 1
            if pos >= bits:
                break
            out[pos // 8] ^= 0x80 >> (pos % 8)
            flipped += 1
        if flipped == 0:
            pos = rnd.randrange(bits // 4, bits)
            out[pos // 8] ^= 0x80 >> (pos % 8)
        return bytes(out)
    start = rnd.randrange(len(out) // 8, len(out) * 7 // 8)
    length = rnd.randrange(16, 2048)
    if kind == "drop":
        return bytes(out[:start] + out[start + length:])
    if kind == "dup":
        return bytes(out[:start + length] + out[start:start + length] + out[start + length:])
    return bytes(out[:start])  # truncation


def frames(path):
    """Per-picture hashes of the luma planes of a YUV4MPEG2 file."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"YUV4MPEG2"):
        return []
    eol = data.index(b"\n")
    fields = data[:eol].split()
    w = int(next(x for x in fields if x.startswith(b"W"))[1:])
    h = int(next(x for x in fields if x.startswith(b"H"))[1:])
    c = next((x for x in fields if x.startswith(b"C")), b"C420")
    cw, ch = ((w, h) if c.startswith(b"C444") else ((w + 1) // 2, h) if c.startswith(b"C422")
              else ((w + 1) // 2, (h + 1) // 2))
    size = w * h + 2 * cw * ch
    out = []
    at = eol + 1
    while at < len(data):
        at = data.index(b"\n", at) + 1
        out.append(hashlib.sha1(data[at:at + w * h]).digest())
        at += size
    return out


def luma_psnr(compare, test, ref):
    r = subprocess.run([compare, test, ref], capture_output=True, text=True)
    values = []
    for line in r.stdout.splitlines():
        if line.startswith("picture "):
            values.append(float(line.split()[3]))
    return values


def run(cmd, log):
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=TIME_LIMIT,
                           env=dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
                                    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"))
    except subprocess.TimeoutExpired:
        return "hang"
    with open(log, "a") as f:
        f.write(r.stderr)
    if "Sanitizer" in r.stderr or "runtime error" in r.stderr:
        return "sanitizer"
    if r.returncode < 0 or r.returncode > 1:
        return f"status {r.returncode}"
    return None


def ffmpeg_decode(src, out, pixfmt):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "quiet", "-y", "-threads", "1", "-i", src, "-fps_mode",
                    "passthrough", "-pix_fmt", pixfmt, "-f", "yuv4mpegpipe", out],
                   capture_output=True, timeout=TIME_LIMIT)


def main():
    if len(sys.argv) < 5:
        print(__doc__)
        return 2
    lmdecode, compare, src, work = sys.argv[1:5]
    quick = "--quick" in sys.argv
    os.makedirs(work, exist_ok=True)
    streams = sorted(glob.glob(os.path.join(src, "tests/streams/data/*.m[12]v")))
    rows, failures = [], 0
    ours_all, ff_all, counted = [], [], 0
    shown_ours = shown_ff = 0
    by_kind = {}  # kind: [copies, shown ours, shown ffmpeg, [PSNR ours], [PSNR ffmpeg]]
    turn = 0
    for stream in streams:
        name = os.path.basename(stream)
        with open(stream, "rb") as f:
            clean_bytes = f.read()
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0",
                                "-show_entries", "stream=pix_fmt", "-of",
                                "default=nw=1:nk=1", stream], capture_output=True, text=True)
        pixfmt = probe.stdout.strip() or "yuv420p"
        clean_ours = os.path.join(work, name + ".clean.y4m")
        clean_ff = os.path.join(work, name + ".clean.ff.y4m")
        clean_log = os.path.join(work, name + ".clean.log")
        with open(clean_log, "w") as f:
            f.write(subprocess.run([lmdecode, stream, "-o", clean_ours], capture_output=True,
                                   text=True).stderr)
        ffmpeg_decode(stream, clean_ff, pixfmt)
        ref_ours, ref_ff = frames(clean_ours), frames(clean_ff)
        types = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0",
                                "-show_entries", "frame=pict_type", "-of", "csv=p=0", stream],
                               capture_output=True, text=True).stdout.replace(",", " ").split()
        # The last I or P picture shown before each picture (display order).
        anchor_before, last = [], -1
        for i, t in enumerate(types):
            anchor_before.append(last)
            if t in ("I", "P"):
                last = i
        for kind, rate, seed in damage_kinds(quick):
            label = f"{name} {kind}#{seed}"
            copy = os.path.join(work, f"{name}.{kind}{seed}")
            with open(copy, "wb") as f:
                f.write(damaged(clean_bytes, kind, rate, seed))
            log = copy + ".log"
            if os.path.exists(log):
                os.remove(log)
            ours, ff = copy + ".y4m", copy + ".ff.y4m"
            fmt = FORMATS[turn % len(FORMATS)].split()
            turn += 1
            problems = []
            for cmd in ([lmdecode, copy, "-o", ours], [lmdecode, copy, "--plain", "-o", ours + ".plain"],
                        [lmdecode, copy, "--format", *fmt, "-o", copy + ".raw"]):
                p = run(cmd, log)
                if p:
                    problems.append(f"{p} ({' '.join(cmd[2:])})")
            ffmpeg_decode(copy, ff, pixfmt)
            got_ours, got_ff = frames(ours), frames(ff)
            if frames(ours + ".plain") != got_ours:
                problems.append("plain path differs")
            if len(got_ours) < len(got_ff):
                problems.append(f"{len(got_ours)} pictures, ffmpeg {len(got_ff)}")
            stale = 0
            aligned = len(ref_ours) == len(got_ours) == len(anchor_before)
            for i, h in enumerate(got_ours if aligned else []):
                last_anchor = got_ours[anchor_before[i]] if anchor_before[i] >= 0 else None
                if h == last_anchor:
                    continue
                for j in range(max(0, i - 12), i - 1):
                    if got_ours[j] == h and ref_ours[i] != ref_ours[j]:
                        stale += 1
                        break
            if stale:
                problems.append(f"{stale} stale")
            shown_ours += len(got_ours)
            shown_ff += len(got_ff)
            summary = by_kind.setdefault(kind, [0, 0, 0, [], []])
            summary[0] += 1
            summary[1] += len(got_ours)
            summary[2] += len(got_ff)
            psnr = ""
            if len(got_ours) == len(ref_ours) and len(got_ff) == len(ref_ff) == len(ref_ours):
                po = luma_psnr(compare, ours, clean_ours)
                pf = luma_psnr(compare, ff, clean_ff)
                hit = [i for i in range(len(po)) if got_ours[i] != ref_ours[i] or got_ff[i] != ref_ff[i]]
                if hit and len(po) == len(pf) == len(got_ours):
                    mo = sum(po[i] for i in hit) / len(hit)
                    mf = sum(pf[i] for i in hit) / len(hit)
                    ours_all.append(mo)
                    ff_all.append(mf)
                    summary[3].append(mo)
                    summary[4].append(mf)
                    counted += len(hit)
                    psnr = f"{len(hit):3d} hit  ours {mo:6.2f} dB  ffmpeg {mf:6.2f} dB"
            status = "FAIL " + "; ".join(problems) if problems else "ok"
            failures += bool(problems)
            rows.append(f"{label:44s} {len(got_ours):4d} {len(got_ff):4d}  {psnr:44s} {status}")
            for leftover in (copy + ".raw", ours + ".plain"):
                if os.path.exists(leftover):
                    os.remove(leftover)
    with open(os.path.join(work, "table.txt"), "w") as f:
        f.write(f"{'copy':44s} ours ffmpeg  {'PSNR over the damaged pictures':44s} result\n")
        f.write("\n".join(rows) + "\n")
    print("\n".join(rows))
    print(f"{len(rows)} damaged copies, {failures} failed; pictures shown: ours {shown_ours}, "
          f"ffmpeg {shown_ff}")
    if ours_all:
        better = sum(1 for o, f in zip(ours_all, ff_all) if o >= f - 1e-9)
        print(f"PSNR measured on {len(ours_all)} copies ({counted} damaged pictures): mean ours "
              f"{sum(ours_all) / len(ours_all):.2f} dB, ffmpeg {sum(ff_all) / len(ff_all):.2f} dB; "
              f"ours >= ffmpeg on {better}")
    print("\n| damage | copies | pictures (ours / ffmpeg) | copies measured | mean PSNR ours | ffmpeg |")
    print("| --- | --- | --- | --- | --- | --- |")
    for kind, (copies, so, sf, po, pf) in by_kind.items():
        mean = (lambda v: f"{sum(v) / len(v):.2f} dB" if v else "–")
        print(f"| {kind} | {copies} | {so:,} / {sf:,} | {len(po)} | {mean(po)} | {mean(pf)} |")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
