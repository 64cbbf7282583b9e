#!/usr/bin/env python3
"""Colour conversion table of one build into bench/README.md.

    bench/colorconv_readme.py BUILD_DIR [--rounds N]

Runs BUILD_DIR/colorconv_bench --markdown (every converter pair beside
libswscale, in one run) and replaces the table between the markers
<!-- colour:NAME --> and <!-- /colour:NAME --> of bench/README.md, NAME being
the build folder's name (native, native32).
"""
import argparse
import os
import re
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=20)
    args = ap.parse_args()
    name = os.path.basename(os.path.normpath(args.build))
    bench = os.path.join(args.build, "colorconv_bench")
    out = subprocess.run([bench, "--markdown", "--rounds", str(args.rounds)],
                         check=True, capture_output=True, text=True).stdout
    table = [line for line in out.splitlines() if line.startswith("|")]
    if len(table) < 3:
        sys.exit("colorconv_readme: no table from %s" % bench)
    block = "\n".join(
        ["Build `%s`, %s, best of %d rounds; megapixels per second, and the SSE2 and "
         "AVX2 classes over libswscale, and the SSE2 class over libswscale held to SSE2 "
         "(above 1: ours faster)." % (name, "720 x 576", args.rounds),
         ""] + table)
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.md")
    with open(readme) as f:
        text = f.read()
    begin, end = "<!-- colour:%s -->" % name, "<!-- /colour:%s -->" % name
    pattern = re.compile(re.escape(begin) + ".*?" + re.escape(end), re.S)
    if not pattern.search(text):
        sys.exit("colorconv_readme: no markers %s ... %s in %s" % (begin, end, readme))
    text = pattern.sub(lambda _: begin + "\n" + block + "\n" + end, text)
    with open(readme, "w") as f:
        f.write(text)
    print(block)


if __name__ == "__main__":
    main()
