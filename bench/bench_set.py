#!/usr/bin/env python3
"""Runs decode_bench over the bench set and prints (or writes into
bench/README.md) one table per build.

    bench/bench_set.py [BUILD_DIR] [--rounds N] [--callgrind] [--chain]
                       [--wine WIN32_BUILD] [--update-readme] [--only NAME,...]

BUILD_DIR (default build/native) holds decode_bench and lmdecode; the streams
are made there once, under bench/, with Debian's ffmpeg (never committed).
Every stream is timed in one decode_bench run (the decoders interleave, best
of N rounds); the cells are our pictures per second over the peer's.

--callgrind  adds instructions per picture of each decoder (callgrind counts
             only the decode calls, --toggle-collect='*Run::Decode*'), up to
             LM_JOBS (default 4) valgrind runs at once.
--chain      adds the whole chain on the SD stream: decode and convert into
             YUY2, YV12 and RGB32, ours against libavcodec + libswscale.
--wine DIR   times DIR/lmdecode.exe under Wine against BUILD_DIR/lmdecode on
             the SD stream (each tool's own decode time, best of N rounds).
--update-readme replaces the table of this build's name in bench/README.md
             (between the markers <!-- bench:NAME --> and <!-- /bench:NAME -->).
Peak resident memory of lmdecode decoding the SD stream is always printed.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# name, file, what it is, ffmpeg arguments after "-f lavfi -i".
STREAMS = [
    ("sd", "sd_720x576i_6M.m2v",
     "720x576 4:2:0 interlaced, 6 Mbit/s, field DCT and prediction (the bench stream)",
     ["mandelbrot=s=720x576:r=25", "-frames:v", "250", "-pix_fmt", "yuv420p",
      "-c:v", "mpeg2video", "-b:v", "6M", "-minrate", "6M", "-maxrate", "6M",
      "-bufsize", "1835k", "-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1",
      "-f", "mpeg2video"]),
    ("noisy", "noisy_720x576i_8M.m2v",
     "720x576 4:2:0 interlaced, 8 Mbit/s, heavy noise, alternate scan, intra VLC table 1",
     ["mandelbrot=s=720x576:r=25,noise=alls=28:allf=t+u", "-frames:v", "250",
      "-pix_fmt", "yuv420p", "-c:v", "mpeg2video", "-b:v", "8M", "-minrate", "8M",
      "-maxrate", "8M", "-bufsize", "1835k", "-g", "12", "-bf", "2",
      "-flags", "+ildct+ilme", "-top", "1", "-alternate_scan", "1", "-intra_vlc", "1",
      "-f", "mpeg2video"]),
    ("480p", "ntsc_720x480p_5M.m2v",
     "720x480 4:2:0 progressive, 29.97 Hz, 5 Mbit/s",
     ["mandelbrot=s=720x480:r=30000/1001", "-frames:v", "250", "-pix_fmt", "yuv420p",
      "-c:v", "mpeg2video", "-b:v", "5M", "-minrate", "5M", "-maxrate", "5M",
      "-bufsize", "1835k", "-g", "15", "-bf", "2", "-f", "mpeg2video"]),
    ("cif", "cif_352x288_mpeg1.m1v",
     "352x288 MPEG-1, 1.15 Mbit/s",
     ["mandelbrot=s=352x288:r=25", "-frames:v", "250", "-pix_fmt", "yuv420p",
      "-c:v", "mpeg1video", "-b:v", "1150k", "-minrate", "1150k", "-maxrate", "1150k",
      "-bufsize", "327680", "-g", "12", "-bf", "2", "-f", "mpeg1video"]),
    ("422", "sd422_720x576i_10M.m2v",
     "720x576 4:2:2 interlaced, 10 Mbit/s",
     ["mandelbrot=s=720x576:r=25", "-frames:v", "250", "-pix_fmt", "yuv422p",
      "-c:v", "mpeg2video", "-b:v", "10M", "-minrate", "10M", "-maxrate", "10M",
      "-bufsize", "3670k", "-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1",
      "-f", "mpeg2video"]),
]

DECODERS = ["ours-plain", "ours-mmx", "avcodec", "libmpeg2"]
PEERS = ["avcodec", "libmpeg2"]


def make_stream(build, entry):
    path = os.path.join(build, "bench", entry[1])
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i"] + entry[3] + [path + ".tmp"], check=True)
        os.replace(path + ".tmp", path)
    return path


def run_bench(build, stream, rounds, extra=()):
    """{decoder: pictures per second} and {(ours, peer): ratio} of one run."""
    out = subprocess.run([os.path.join(build, "decode_bench"), "--rounds", str(rounds)] +
                         list(extra) + [stream], check=True, capture_output=True,
                         text=True).stdout
    speed, ratio = {}, {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 4 and f[0] in DECODERS:
            speed[f[0]] = float(f[3])
        m = re.match(r"ratio (\S+)\s+/ (\S+)\s+([0-9.]+)", line)
        if m:
            ratio[(m.group(1), m.group(2))] = float(m.group(3))
    return speed, ratio


def callgrind(build, stream, decoder):
    """Instructions per picture of one decoder's decode calls, or None."""
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
           "--collect-atstart=no", "--toggle-collect=*Run::Decode*",
           os.path.join(build, "decode_bench"), "--rounds", "1", "--only", decoder, stream]
    p = subprocess.run(cmd, capture_output=True, text=True)
    m = re.search(r"Collected : (\d+)", p.stderr)
    pictures = None
    for line in p.stdout.splitlines():
        f = line.split()
        if len(f) == 4 and f[0] == decoder:
            pictures = int(f[1])
    if p.returncode != 0 or not m or not pictures:
        return None
    return int(m.group(1)) / pictures


def lmdecode_run(cmd):
    """(seconds the tool reports, peak resident KiB) of one lmdecode run. The
    tool's summary may come on either stream (wine-run passes both to
    standard output)."""
    with tempfile.TemporaryFile(mode="w+") as log:
        proc = subprocess.Popen(cmd, stdout=log, stderr=log)
        _, status, usage = os.wait4(proc.pid, 0)
        log.seek(0)
        text = log.read()
    m = re.search(r"written, ([0-9.]+) s", text)
    if status != 0 or not m:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), text.strip()))
    return float(m.group(1)), usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build/native")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--chain", action="store_true")
    ap.add_argument("--wine")
    ap.add_argument("--update-readme", action="store_true")
    ap.add_argument("--only")
    a = ap.parse_args()
    build = os.path.relpath(os.path.abspath(a.build), os.getcwd())
    name = os.path.basename(os.path.normpath(a.build))
    streams = [s for s in STREAMS if not a.only or s[0] in a.only.split(",")]
    paths = {s[0]: make_stream(build, s) for s in streams}

    lines = ["Build `%s`, best of %d rounds, one thread; ours over the peer in pictures per "
             "second (above 1: ours faster)." % (name, a.rounds), "",
             "| stream | mmx / avcodec | mmx / libmpeg2 | plain / avcodec | plain / libmpeg2 |"
             + (" instructions per picture: ours-mmx, avcodec, libmpeg2 |" if a.callgrind
                else ""),
             "| --- | --- | --- | --- | --- |" + (" --- |" if a.callgrind else "")]
    counts = {}
    if a.callgrind:
        jobs = int(os.environ.get("LM_JOBS", "4"))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {(s, d): pool.submit(callgrind, build, paths[s], d)
                       for s in paths for d in ("ours-mmx", "avcodec", "libmpeg2")}
            counts = {k: f.result() for k, f in futures.items()}
    for s in streams:
        speed, ratio = run_bench(build, paths[s[0]], a.rounds)
        cells = ["%.2f" % ratio[(o, p)] if (o, p) in ratio else "-"
                 for o in ("ours-mmx", "ours-plain") for p in PEERS]
        row = "| %s | %s |" % (s[0], " | ".join(cells))
        if a.callgrind:
            row += " %s |" % ", ".join(
                "%.2f M" % (counts[(s[0], d)] / 1e6) if counts.get((s[0], d)) else "-"
                for d in ("ours-mmx", "avcodec", "libmpeg2"))
        lines.append(row)
        print(row, flush=True)

    if a.chain and "sd" in paths:
        lines += ["", "Whole chain on sd, decode and convert as the filter does, ours-mmx over "
                  "libavcodec + libswscale:", "",
                  "| output | mmx / avcodec+swscale | plain / avcodec+swscale |",
                  "| --- | --- | --- |"]
        for fmt in ("yuy2", "yv12", "rgb32"):
            _, ratio = run_bench(build, paths["sd"], a.rounds, ["--chain", fmt])
            lines.append("| %s | %s | %s |" % (fmt.upper(), *[
                "%.2f" % ratio[(o, "avcodec")] if (o, "avcodec") in ratio else "-"
                for o in ("ours-mmx", "ours-plain")]))
            print(lines[-1], flush=True)

    lmdecode = os.path.join(build, "lmdecode")
    sd = paths.get("sd")
    if sd and os.path.exists(lmdecode):
        _, rss = lmdecode_run([lmdecode, sd, "-o", "/dev/null", "--format", "yuy2"])
        lines += ["", "Peak resident memory of lmdecode decoding sd into YUY2: %.1f MiB."
                  % (rss / 1024.0)]
        print(lines[-1], flush=True)
        if a.wine:
            exe = os.path.join(a.wine, "lmdecode.exe")
            wine = [os.path.join(ROOT, "scripts", "wine-run"), "--root", a.wine, exe]
            best = {"native": 1e30, "wine": 1e30}
            for _ in range(a.rounds):
                best["native"] = min(best["native"], lmdecode_run(
                    [lmdecode, sd, "-o", "/dev/null", "--format", "yuy2"])[0])
                best["wine"] = min(best["wine"], lmdecode_run(
                    wine + [sd, "-o", "NUL", "--format", "yuy2"])[0])
            lines.append("lmdecode on sd into YUY2, decode time as the tool reports it, best of "
                         "%d: %s %.3f s, lmdecode.exe under Wine %.3f s (native / Wine %.2f)."
                         % (a.rounds, name, best["native"], best["wine"],
                            best["native"] / best["wine"]))
            print(lines[-1], flush=True)

    if a.update_readme:
        readme = os.path.join(HERE, "README.md")
        text = open(readme).read()
        begin, end = "<!-- bench:%s -->" % name, "<!-- /bench:%s -->" % name
        block = begin + "\n" + "\n".join(lines) + "\n" + end
        if begin in text and end in text:
            text = text[:text.index(begin)] + block + text[text.index(end) + len(end):]
        else:
            text = text.rstrip("\n") + "\n\n" + block + "\n"
        open(readme, "w").write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
