#!/usr/bin/env python3
"""Splits the CPU time of tarnwick's read+write, and of a reader built on
simdjson, into their parts, by sampling with perf (cpu-clock, so it works on
virtual machines without hardware counters).

    bench/perf_split.py [--reps 3] [--tarnwick BIN]... [--peer BIN] [--cpu N] SOURCE.json...

For each source: runs `tarnwick merge + SOURCE {} out.json` (with each
--tarnwick given; default build-release/tarnwick) and
`tarnwick_peer_simdjson --convert SOURCE` (parse, then copy into a sorted
document of its own; its malloc in huge pages, as tarnwick's memory is)
--reps times each under `perf record` (in rounds that run each command
once), and prints the median CPU seconds of each part:

  read      tarnwick's reader: scanning, strings, numbers' values, sorting
  numfmt    the canonical text of numbers: checking a number's own text and
            writing the shortest digits where it is not canonical, in the
            reader or the writer (a reader on simdjson needs it too, for
            every number: its DOM keeps no number text)
  write     tarnwick's writer
  simdjson  simdjson's parse (everything in libsimdjson)
  convert   the peer's copy into a sorted document
  kernel    the kernel: page faults, reading and writing files
  other     the rest (memcpy, start-up, ...)

Standard library only; needs perf (Debian package linux-perf) and
kernel.perf_event_paranoid <= 2. Reports only.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

FREQ = 5000
LINE = re.compile(r"\s*[\d.]+%\s+(\d+)\s+(\S+)\s+\[(.)\]\s+(.*)")


def group(dso, kind, sym):
    if kind == "k":
        return "kernel"
    if "libsimdjson" in dso:
        return "simdjson"
    if "peer_simdjson" in dso:
        return "convert"  # the peer's own code: in --convert mode, all of it converts
    if any(s in sym for s in ("floating_to_chars", "formatDecimalText", "formatNumber", "layOut", "writeDecimal",
                              "dragonbox")):
        return "numfmt"
    if any(s in sym for s in ("Reader::", "readDocument", "parseNumber", "from_chars", "fast_float", "nameLess",
                              "sort")):
        return "read"
    if any(s in sym for s in ("::walk", "Escaped", "escapeString", "documentLength", "writeDigits", "TextOut",
                              "writeDocument")):
        return "write"
    return "other"


def profile(argv, env, cwd):
    """CPU seconds per group of one run of argv under perf."""
    data = os.path.join(cwd, "perf.data")
    subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", str(FREQ), "-o", data, "--"] + argv,
                   cwd=cwd, env={**os.environ, **env}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "dso,sym", "-F",
                          "overhead,sample,dso,sym"], capture_output=True, text=True, check=True).stdout
    parts = {}
    for line in rep.splitlines():
        m = LINE.match(line)
        if m:
            g = group(m.group(2), m.group(3), m.group(4))
            parts[g] = parts.get(g, 0) + int(m.group(1)) / FREQ
    parts["total"] = sum(parts.values())
    return parts


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(os.path.dirname(here), "build-release")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--reps", type=int, default=3)
    p.add_argument("--tarnwick", action="append", help="a tarnwick binary; may be given more than once")
    p.add_argument("--peer", default=os.path.join(build, "bench", "tarnwick_peer_simdjson"))
    p.add_argument("--cpu", type=int, help="run everything on this processor (taskset): a virtual machine's "
                   "processors need not be equally fast")
    p.add_argument("sources", nargs="+")
    args = p.parse_args()
    args.tarnwick = args.tarnwick or [os.path.join(build, "tarnwick")]
    pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []
    order = ("total", "read", "numfmt", "write", "simdjson", "convert", "kernel", "other")
    with tempfile.TemporaryDirectory() as d:
        empty = os.path.join(d, "empty.json")
        with open(empty, "w") as f:
            f.write("{}\n")
        for src in args.sources:
            src = os.path.abspath(src)
            runs = {f"tarnwick read+write ({t})": ([os.path.abspath(t), "merge", "+", src, empty,
                                                    os.path.join(d, "out.json")], {})
                    for t in args.tarnwick}
            runs["simdjson parse+convert"] = ([os.path.abspath(args.peer), "--convert", src],
                                              {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"})
            # In rounds, so that every command meets the machine's drift alike.
            samples = {name: [] for name in runs}
            for _ in range(args.reps):
                for name, (argv, env) in runs.items():
                    samples[name].append(profile(pin + argv, env, d))
            for name in runs:
                med = {k: statistics.median(s.get(k, 0.0) for s in samples[name]) for k in order}
                shown = ", ".join(f"{k} {v:.3f}" for k, v in med.items() if v > 0 or k == "total")
                print(f"{os.path.basename(os.path.dirname(src)) or src}: {name}: CPU s, median of "
                      f"{args.reps}: {shown}")
                sys.stdout.flush()


if __name__ == "__main__":
    main()
