#!/usr/bin/env python3
"""lmdecode --headers against ffprobe, one stream at a time.

    headers_test.py LMDECODE --stream FILE [--ffprobe FFPROBE]
    headers_test.py LMDECODE --bad-input FILE [--seed N|random]
    headers_test.py LMDECODE --listed CONFORMANCE_LIST CONFORMANCE_DIR

--stream: lmdecode must walk the stream (status 0), and its first sequence
header must agree with ffprobe on picture size, frame rate, aspect ratio,
profile and level, chroma format and MPEG version; the I, P and B picture
counts must match ffprobe's decoded frames (a pair of field pictures is one
frame, counted with the type of its first field). Streams where ffmpeg is
known to differ are listed in EXCEPTIONS with the reason. D pictures are not
compared with ffprobe (ffmpeg outputs none).

Where the conformance notes hold a libmpeg2 header dump
(notes/NAME.libmpeg2-dump.txt), every picture header must also agree with it
in order: coding type, temporal_reference, progressive_frame and, for frame
pictures of interlaced sequences, top_field_first.

--bad-input: unreadable, empty, cut and garbled copies of the stream are
refused with a message or walked, never a crash. The garbled copies come from
a fixed seed (1) unless --seed gives another, or "random" draws one; the seed
is printed, so a failure can be replayed.

--listed: every stream of the conformance folder has its line in the list.

A stream whose folder is missing (the conformance streams live outside the
source tree) fails under CI and is skipped otherwise (exit status 77).
"""
import argparse
import fractions
import json
import os
import random
import subprocess
import sys
import tempfile

# MPEG-1 pel aspect ratios (height/width of a pel) by aspect_ratio_information.
MPEG1_PEL_ASPECT = {1: 1.0, 2: 0.6735, 3: 0.7031, 4: 0.7615, 5: 0.8055, 6: 0.8437, 7: 0.8935,
                    8: 0.9157, 9: 0.9815, 10: 1.0255, 11: 1.0695, 12: 1.0950, 13: 1.1575,
                    14: 1.2015}
# MPEG-2 display aspect ratios by aspect_ratio_information (1: square samples).
MPEG2_DISPLAY_ASPECT = {2: 4 / 3, 3: 16 / 9, 4: 2.21}
# ffprobe's profile names for profile_and_level_indication bits 6-4.
PROFILES = {"4:2:2": 0, "High": 1, "Spatially Scalable": 2, "SNR Scalable": 3, "Main": 4,
            "Simple": 5}
CHROMA = {"yuv420p": 1, "yuv422p": 2, "yuv444p": 3}

# stream -> (checks to skip, reason). "counts" skips the picture-type counts,
# "aspect" the aspect ratio check.
EXCEPTIONS = {
    "MEI.stream17.long.m2v": (("counts",), "the picture size changes at the second sequence "
                              "header; ffmpeg loses one picture there (121 of 122 frames)"),
    "MEI2.stream17.m2v": (("counts",), "the picture size changes at the second sequence header; "
                          "ffmpeg loses one picture there (7 of 8 frames)"),
    "repeat_sequence_aspect.m2v": (("counts",), "the repeated sequence header changes "
                                   "aspect_ratio_information (not allowed); ffmpeg restarts "
                                   "there and outputs 19 of 24 frames"),
}


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def parse_headers(text):
    """Sequence lines, and picture lines with the closed_gop of their GOP."""
    sequences, pictures = [], []
    closed_gop = "0"
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        fields = dict(w.split("=", 1) for w in words if "=" in w)
        if words[0] == "sequence":
            sequences.append(fields)
        elif words[0] == "gop":
            closed_gop = fields["closed_gop"]
        elif words[0] == "picture":
            fields["closed_gop"] = closed_gop
            pictures.append(fields)
    return sequences, pictures


def expected_frames(pictures):
    """I/P/B counts of the frames ffmpeg outputs: a field pair is one frame with
    the type of its first field; B pictures of an open GOP that come before the
    stream's second anchor picture lack their forward reference and are dropped."""
    counts = {"I": 0, "P": 0, "B": 0, "D": 0}
    pending_field = False
    anchors = 0
    for p in pictures:
        if p["picture_structure"] != "3" and pending_field:
            pending_field = False  # second field of a pair
            continue
        pending_field = p["picture_structure"] != "3"
        if p["type"] in ("I", "P"):
            anchors += 1
        elif p["type"] == "B" and anchors < 2 and p["closed_gop"] == "0":
            continue
        counts[p["type"]] += 1
    return counts


def ratio(text):
    num, _, den = text.partition(":")
    return float(num) / float(den) if den and float(den) else 0.0


def dump_pictures(path):
    """(type or None for a second field, temporal_reference, TFF, PROG) per
    picture line of a libmpeg2 header dump."""
    pictures = []
    with open(path, errors="replace") as dump:
        for line in dump:
            words = line.split()
            at = next((i for i, w in enumerate(words) if w in ("PICTURE", "PICTURE_2ND")), None)
            if at is None:
                continue
            kind = words[at + 1] if words[at] == "PICTURE" else None
            reference = int(words[words.index("time_ref") + 1])
            pictures.append((kind, reference, "TFF" in words, "PROG" in words))
    return pictures


def compare_dump(dump, pictures, progressive_sequence):
    ours = [(p["type"], int(p["temporal_reference"]), p["top_field_first"] == "1",
             p["progressive_frame"] == "1", p["picture_structure"]) for p in pictures]
    if len(dump) != len(ours):
        return [f"libmpeg2 dump: {len(dump)} picture headers, lmdecode {len(ours)}"]
    for n, (theirs, mine) in enumerate(zip(dump, ours)):
        kind, reference, tff, prog = theirs
        same = ((kind is None or kind == mine[0]) and reference == mine[1] and prog == mine[3] and
                (tff == mine[2] or mine[4] != "3" or progressive_sequence))
        if not same:
            return [f"libmpeg2 dump: picture {n} is {theirs}, lmdecode {mine[:4]}"]
    return []


def check_stream(path, lmdecode, ffprobe):
    """Returns a list of failure messages."""
    name = os.path.basename(path)
    skip, _ = EXCEPTIONS.get(name, ((), ""))
    out = run([lmdecode, "--headers", path])
    if out.returncode != 0:
        return [f"lmdecode status {out.returncode}: {out.stderr.strip()}"]
    sequences, pictures = parse_headers(out.stdout)
    if not sequences or not pictures:
        return ["no sequence or picture lines"]
    seq = sequences[0]

    probe = run([ffprobe, "-v", "error", "-select_streams", "v:0", "-show_streams",
                 "-show_entries", "frame=pict_type", "-show_frames", "-of", "json", path])
    if probe.returncode != 0:
        return [f"ffprobe failed: {probe.stderr.strip()}"]
    info = json.loads(probe.stdout)
    stream = info["streams"][0]
    failures = []

    def expect(what, ours, theirs):
        if ours != theirs:
            failures.append(f"{what}: lmdecode {ours}, ffprobe {theirs}")

    mpeg = int(seq["mpeg"])
    expect("codec", mpeg, 1 if stream["codec_name"] == "mpeg1video" else 2)
    expect("size", (int(seq["width"]), int(seq["height"])), (stream["width"], stream["height"]))
    # With repeat_first_field the timestamps advance by fields, and ffprobe's
    # r_frame_rate becomes the field rate.
    rate = fractions.Fraction(seq["frame_rate_exact"])
    probed = fractions.Fraction(stream["r_frame_rate"])
    if probed == 2 * rate and any(p["repeat_first_field"] == "1" for p in pictures):
        probed = rate
    expect("frame rate", rate, probed)
    expect("chroma_format", int(seq["chroma_format"]), CHROMA.get(stream["pix_fmt"]))

    pli = int(seq["profile_and_level_indication"], 0)
    if mpeg == 1:
        expect("profile_and_level_indication", pli, 0x58)  # no sequence extension
    else:
        expect("profile", (pli >> 4) & 7, PROFILES.get(stream.get("profile")))
        expect("level", pli & 15, stream.get("level"))

    if "aspect" not in skip:
        code = int(seq["aspect_ratio_information"])
        sar = ratio(stream.get("sample_aspect_ratio", "0:1"))
        dar = ratio(stream.get("display_aspect_ratio", "0:1"))
        if mpeg == 1 and code in MPEG1_PEL_ASPECT:
            ok = abs(sar * MPEG1_PEL_ASPECT[code] - 1) < 0.01
        elif mpeg == 2 and code == 1:
            ok = sar == 1.0
        elif mpeg == 2 and code in MPEG2_DISPLAY_ASPECT:
            ok = abs(dar / MPEG2_DISPLAY_ASPECT[code] - 1) < 0.01
        else:  # forbidden or reserved: ffprobe reports no aspect ratio
            ok = sar == 0.0
        if not ok:
            failures.append(f"aspect_ratio_information {code} vs ffprobe SAR "
                            f"{stream.get('sample_aspect_ratio')} DAR "
                            f"{stream.get('display_aspect_ratio')}")

    if "counts" not in skip:
        ours = expected_frames(pictures)
        theirs = {"I": 0, "P": 0, "B": 0}
        for frame in info.get("frames", []):
            theirs[frame.get("pict_type", "?")] = theirs.get(frame.get("pict_type", "?"), 0) + 1
        expect("I/P/B frames", (ours["I"], ours["P"], ours["B"]),
               (theirs["I"], theirs["P"], theirs["B"]))

    base = os.path.splitext(path)[0]
    dump = os.path.join(os.path.dirname(path), "notes",
                        os.path.basename(base) + ".libmpeg2-dump.txt")
    if os.path.exists(dump):
        failures += compare_dump(dump_pictures(dump), pictures, seq["progressive_sequence"] == "1")
    return failures


def check_bad_input(lmdecode, stream, seed):
    """Unreadable, empty, cut and garbled input: status 1 with a message, or 0;
    never a signal. Returns failure messages."""
    full = run([lmdecode, "--headers", stream]).stdout.splitlines()
    data = open(stream, "rb").read()
    third = next(l for l in full if l.startswith("picture 2 "))
    cut_at = int(third.split("offset=")[1].split()[0]) + 6  # inside picture 2's header
    first_picture = int(next(l for l in full if l.startswith("picture 0 "))
                        .split("offset=")[1].split()[0])
    failures = []
    with tempfile.TemporaryDirectory() as work:
        def write(name, content):
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(content)
            return path

        cases = [  # (label, path, status, stderr text, stdout must be a prefix of the full walk)
            ("missing file", os.path.join(work, "absent.m2v"), 1, "cannot read", False),
            ("empty file", write("empty", b""), 1, "no sequence header", False),
            ("no sequence header", write("zeros", bytes(4096) + data[first_picture:]), 1,
             "no sequence header", False),
            ("sequence header only", write("seq", data[:first_picture]), 1, "no picture header",
             False),
            ("cut inside a picture header", write("cut", data[:cut_at]), 1, "ends inside", True),
        ]
        for label, path, status, message, prefix in cases:
            out = run([lmdecode, "--headers", path])
            if out.returncode != status or message not in out.stderr:
                failures.append(f"{label}: status {out.returncode}, stderr {out.stderr.strip()!r}")
            elif prefix and out.stdout.splitlines() != full[:len(out.stdout.splitlines())]:
                failures.append(f"{label}: output differs from the full walk")
        rng = random.Random(seed)
        for n in range(20):
            garbled = bytearray(data[:rng.randrange(len(data) // 4, len(data))])
            for _ in range(rng.randrange(1, 64)):
                garbled[rng.randrange(len(garbled))] = rng.randrange(256)
            out = run([lmdecode, "--headers", write(f"garbled{n}", bytes(garbled))])
            if out.returncode not in (0, 1) or (out.returncode == 1 and not out.stderr):
                failures.append(f"garbled copy {n} (seed {seed}): status {out.returncode}")
    return failures


def need_folder(folder, what):
    """Exits unless the folder is there (see the module text)."""
    if os.path.isdir(folder):
        return
    if os.environ.get("CI", "") not in ("", "false"):
        print(f"FAIL {folder} is missing: CI needs the conformance streams there")
        sys.exit(1)
    print(f"note: {folder} is missing; {what} not checked")
    sys.exit(77)


def need_stream(path):
    need_folder(os.path.dirname(path), os.path.basename(path))
    if not os.path.isfile(path):
        print(f"FAIL {path}: listed but missing from {os.path.dirname(path)}")
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("lmdecode")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--stream")
    mode.add_argument("--bad-input")
    mode.add_argument("--listed", nargs=2, metavar=("LIST", "DIR"))
    parser.add_argument("--ffprobe", default="ffprobe")
    parser.add_argument("--seed", default="1")
    args = parser.parse_args()

    if args.listed:
        listing, folder = args.listed
        need_folder(folder, "the list")
        with open(listing) as f:
            listed = {line.split()[0] for line in f if line.strip() and not line.startswith("#")}
        absent = sorted(f for f in os.listdir(folder)
                        if f.endswith((".m1v", ".m2v")) and f not in listed)
        for name in absent:
            print(f"FAIL {name}: in {folder} but not in {listing}")
        if not absent:
            print(f"ok   every stream of {folder} is listed")
        return 1 if absent else 0

    if args.bad_input:
        seed = random.randrange(1 << 32) if args.seed == "random" else int(args.seed, 0)
        print(f"garbled copies from seed {seed} (replay: --seed {seed})")
        bad = check_bad_input(args.lmdecode, args.bad_input, seed)
        for failure in bad:
            print(f"FAIL bad input: {failure}")
        if not bad:
            print("ok   bad input: refused with a message, never a crash")
        return 1 if bad else 0

    path = args.stream
    need_stream(path)
    name = os.path.basename(path)
    failures = check_stream(path, args.lmdecode, args.ffprobe)
    if failures:
        print(f"FAIL {name}: " + "; ".join(failures))
        return 1
    note = EXCEPTIONS.get(name, ((), ""))[1]
    print(f"ok   {name}" + (f" (not compared: {', '.join(EXCEPTIONS[name][0])}: {note})"
                            if note else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
