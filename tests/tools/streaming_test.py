#!/usr/bin/env python3
"""lmdecode as a Unix tool: bounded memory on a large stream, pipes, a
closed pipe, progress on a terminal only, clear errors.

  streaming_test.py LMDECODE SOURCE_DIR WORK_DIR
  streaming_test.py --wine WINE_RUN WINE_ROOT LMDECODE.EXE SOURCE_DIR WORK_DIR

The large stream (200 MB or more) is made in WORK_DIR by concatenating the
committed 176x144 streams m2v_dc8..dc11 and is never committed. Natively
every check runs; under Wine the large stream is decoded (peak resident
memory, picture count).
"""
import os
import resource
import shutil
import subprocess
import sys
import time

PARTS = ["m2v_dc8.m2v", "m2v_dc9.m2v", "m2v_dc10.m2v", "m2v_dc11.m2v"]
BIG_BYTES = 200 * 1000 * 1000
RSS_LIMIT_KB = 64 * 1024
BROKEN_PIPE = 141

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def make_big(src, work):
    """The parts and the large stream; (part paths, rounds)."""
    parts = [os.path.join(src, "tests/streams/data", p) for p in PARTS]
    data = b"".join(open(p, "rb").read() for p in parts)
    rounds = -(-BIG_BYTES // len(data))
    big = os.path.join(work, "big.m2v")
    if not os.path.exists(big) or os.path.getsize(big) != rounds * len(data):
        with open(big + ".tmp", "wb") as f:
            for _ in range(rounds):
                f.write(data)
        os.replace(big + ".tmp", big)
    return parts, big, rounds


def measured(cmd):
    """Runs cmd; (status, its output, peak resident KB of it and its
    descendants). wine-run passes the program's standard output and error
    on its standard output."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    err = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, err.decode(errors="replace"), usage.ru_maxrss


def big_native(lmdecode, src, work):
    parts, big, rounds = make_big(src, work)
    # What the parts decode to, one after the other, once per round.
    expected = b"".join(run([lmdecode, p, "--format", "yv12", "-o", "-", "--quiet"]).stdout
                        for p in parts)
    p = subprocess.Popen([lmdecode, big, "--format", "yv12", "-o", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    same, got = True, 0
    while True:
        chunk = p.stdout.read(len(expected))
        if not chunk:
            break
        got += len(chunk)
        same = same and chunk == expected
    err = p.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(p.pid, 0)
    check(os.waitstatus_to_exitcode(status) == 0, "large stream decodes: " + err.strip())
    check(same and got == rounds * len(expected),
          "large stream (%d MB) writes its parts' pictures byte for byte (%d MB)"
          % (os.path.getsize(big) // 1000000, got // 1000000))
    check(usage.ru_maxrss < RSS_LIMIT_KB,
          "peak resident memory %d KB, under %d KB" % (usage.ru_maxrss, RSS_LIMIT_KB))
    p = subprocess.Popen([lmdecode, "--headers", big], stdout=subprocess.PIPE)
    lines = sum(1 for line in p.stdout if line.startswith(b"picture "))
    _, status, usage = os.wait4(p.pid, 0)
    check(os.waitstatus_to_exitcode(status) == 0 and lines == 4 * len(parts) * rounds and
          usage.ru_maxrss < RSS_LIMIT_KB,
          "--headers on the large stream: %d pictures, peak resident memory %d KB"
          % (lines, usage.ru_maxrss))


def big_wine(wine_run, root, exe, src, work):
    parts, big, rounds = make_big(src, work)
    pictures = 4 * len(parts) * rounds
    status, err, rss = measured([wine_run, "--root", root, "--", exe, "Z:" + big,
                                 "--format", "yv12", "-o", "NUL"])
    check(status == 0 and ("%d pictures decoded" % pictures) in err and
          ("%d written" % pictures) in err, "large stream decodes under Wine: " + err.strip())
    check(rss < RSS_LIMIT_KB,
          "peak resident memory under Wine %d KB, under %d KB" % (rss, RSS_LIMIT_KB))


def pipes(lmdecode, src, work):
    stream = os.path.join(src, "tests/streams/data/m2v_prog_ipb.m2v")
    data = open(stream, "rb").read()
    cut = os.path.join(work, "cut.m2v")  # ends inside a picture: engine diagnostics
    with open(cut, "wb") as f:
        f.write(data[:15000])
    for path in (stream, cut):
        for fmt in ("y4m", "yuy2", "rgb24"):
            out = os.path.join(work, "file." + fmt)
            run([lmdecode, path, "--format", fmt, "-o", out])
            piped = run([lmdecode, "-", "--format", fmt, "-o", "-"], input=open(path, "rb").read())
            check(piped.returncode == 0 and piped.stdout == open(out, "rb").read(),
                  "%s %s: standard input to standard output equals the file output"
                  % (os.path.basename(path), fmt))
    # A reader that leaves after 1000 bytes ends the decode at once, quietly.
    parts, big, _ = make_big(src, work)
    t = time.time()
    r = run(["bash", "-c", 'set -o pipefail; "$1" "$2" -o - 2>"$3" | head -c 1000 | wc -c; '
             'echo "status ${PIPESTATUS[0]}"', "sh", lmdecode, big, os.path.join(work, "pipe.err")],
            timeout=60)
    seconds = time.time() - t
    err = open(os.path.join(work, "pipe.err")).read()
    check(r.stdout.split() == [b"1000", b"status", str(BROKEN_PIPE).encode()] and err == "" and
          seconds < 10, "| head -c 1000 ends in %.2f s with status %d and no message (%r, %r)"
          % (seconds, BROKEN_PIPE, r.stdout, err))


def progress(lmdecode, src, work):
    stream = os.path.join(src, "tests/streams/data/m2v_prog_ipb.m2v")
    if not shutil.which("script"):
        check(False, "script(1) is missing (util-linux)")
        return
    for quiet in (False, True):
        cmd = '"%s" "%s" -o /dev/null%s' % (lmdecode, stream, " --quiet" if quiet else "")
        tty = run(["script", "-qec", cmd, "/dev/null"], stdin=subprocess.DEVNULL).stdout
        shown = b"pictures/s" in tty
        check(shown != quiet, "progress on a terminal%s: %s" % (" with --quiet" if quiet else "",
                                                                "shown" if shown else "not shown"))
    piped = run([lmdecode, stream, "-o", "/dev/null"])
    check(b"pictures/s" not in piped.stderr and b"\r" not in piped.stderr,
          "no progress when standard error is not a terminal")


def errors(lmdecode, src, work):
    stream = os.path.join(src, "tests/streams/data/m2v_prog_ipb.m2v")
    cases = [
        ([os.path.join(work, "missing.m2v")], "cannot open"),
        ([work], "reading"),  # a directory opens but does not read
        ([stream, "-o", os.path.join(work, "no/such/dir/out.y4m")], "cannot write"),
    ]
    if os.path.exists("/dev/full"):
        cases.append(([stream, "-o", "/dev/full"], "No space left on device"))
    for args, message in cases:
        r = run([lmdecode] + args)
        err = r.stderr.decode(errors="replace")
        check(r.returncode == 1 and message in err, "%s: status 1, %r" % (args[-1], err.strip()))


def main():
    argv = sys.argv[1:]
    if argv and argv[0] == "--wine":
        wine_run, root, exe, src, work = argv[1:6]
        os.makedirs(work, exist_ok=True)
        big_wine(wine_run, root, exe, src, work)
    else:
        lmdecode, src, work = argv[:3]
        os.makedirs(work, exist_ok=True)
        errors(lmdecode, src, work)
        pipes(lmdecode, src, work)
        progress(lmdecode, src, work)
        big_native(lmdecode, src, work)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
