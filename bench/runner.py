#!/usr/bin/env python3
"""Times tarnwick, jq, a plain simdjson rewriter and cp on the benchmark
workloads and writes the table as markdown; run.sh calls it.

For every workload and size: makes the files, runs each command once
untimed (page cache, binaries), then in rounds that run every command once,
and reports the medians of wall time, CPU time (user plus system) and peak
RSS, with each peer's figures divided by those of the tarnwick run doing
the same work. A second tarnwick binary (--baseline) gets rows of its own,
divided by the same run of the tarnwick under test, and its outputs are
compared byte for byte with the first's. Nothing here fails on a time.

Standard library only.
"""

import argparse
import datetime
import filecmp
import os
import platform
import statistics
import subprocess
import sys
import time

MB = 1_000_000
GEN, MIN, COR = "generated", "minified", "corpus"
WORKLOADS = (GEN, MIN, COR)
CORPUS_FILES = ("canada", "citm_catalog", "twitter")


class Run:
    """One command of the benchmark. counterpart: the key of the tarnwick
    run doing the same work, which the ratio columns divide by."""

    def __init__(self, key, label, tool, workloads, counterpart=None, mode=None, delta=None):
        self.key, self.label, self.tool, self.workloads = key, label, tool, workloads
        self.counterpart, self.mode, self.delta = counterpart, mode, delta

    def argv(self, tools, files, out):
        """The command and the file its standard output goes to (None: nowhere)."""
        src = files["source"]
        if self.tool in ("tarnwick", "baseline"):
            return [tools[self.tool], "merge", self.mode, src, files[self.delta], out], None
        if self.key == "jq-object":
            return [tools["jq"], "-S", "--tab", "-s", ".[0] * .[1]", src, files["delta_object"]], out
        if self.key == "jq-readwrite":
            return [tools["jq"], "-S", "--tab", ".", src], out
        if self.key == "simdjson":
            return [tools["simdjson"], src, out], None
        return ["cp", src, out], None


TARNWICK_RUNS = [
    # (key, label, mode, delta, workloads)
    ("tw-object", "merge + of nested objects", "+", "delta_object", (GEN, MIN)),
    ("tw-array", "merge + of arrays by name", "+", "delta_array", (GEN, MIN)),
    ("tw-readwrite", "read and write (delta {})", "+", "delta_empty", WORKLOADS),
]
PEER_RUNS = [
    Run("jq-object", "jq -S --tab -s '.[0] * .[1]'", "jq", (GEN, MIN), "tw-object"),
    Run("jq-readwrite", "jq -S --tab .", "jq", WORKLOADS, "tw-readwrite"),
    Run("simdjson", "simdjson rewriter", "simdjson", WORKLOADS, "tw-readwrite"),
    Run("cp", "cp", "cp", WORKLOADS, "tw-readwrite"),
]


def all_runs(with_baseline):
    """The tarnwick runs first (each followed by the baseline's), then the peers."""
    runs = []
    for k, l, m, d, w in TARNWICK_RUNS:
        runs.append(Run(k, "tarnwick " + l, "tarnwick", w, None, m, d))
        if with_baseline:
            runs.append(Run("base-" + k, "baseline " + l, "baseline", w, k, m, d))
    return runs + PEER_RUNS


class Failure(Exception):
    pass


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run_once(run, tools, files, run_dir):
    """Runs one command in its own directory; returns (wall s, CPU s, peak
    RSS bytes). Raises Failure when it exits non-zero, writes nothing, or
    (tarnwick) its run log does not end with a successful result."""
    out = os.path.join(run_dir, "out.json")
    for name in ("out.json", "tarnwick.log"):
        if os.path.exists(os.path.join(run_dir, name)):
            os.unlink(os.path.join(run_dir, name))
    argv, stdout_path = run.argv(tools, files, out)
    rss_file = os.path.join(run_dir, ".rss")
    err_file = os.path.join(run_dir, ".stderr")
    # GNU time reads the command's own peak RSS; wait4 from here would never
    # read below this script's (the child starts as its copy).
    with open(stdout_path or os.devnull, "wb") as so, open(err_file, "wb") as se:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, cwd=run_dir,
                                stdout=so, stderr=se)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(err_file, "rb") as f:
            raise Failure(f"exit status {code}: {f.read().decode('utf-8', 'replace').strip()[:300]}")
    with open(rss_file) as f:
        rss = int(f.read().split()[-1]) * 1024
    if run.tool in ("tarnwick", "baseline"):
        # The result entry is "<stamp> main.cc:<line>: <nil>" on success.
        try:
            with open(os.path.join(run_dir, "tarnwick.log"), encoding="utf-8", errors="replace") as f:
                entries = [l.rstrip("\n") for l in f if l.strip()]
        except FileNotFoundError:
            entries = []
        if not entries or not entries[-1].endswith(": <nil>"):
            raise Failure(f"run log result is not <nil>: {entries[-1] if entries else None!r}")
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        raise Failure("no output written")
    return wall, usage.ru_utime + usage.ru_stime, rss


def write_corpus(corpus_dir, size, path):
    """Joins the corpus files as members of one object, each file's text
    pasted verbatim as a member's value ("canada_0", "citm_catalog_0",
    "twitter_0", "canada_1", ...), as many whole sets as come closest to
    size MB. Returns the number of sets."""
    texts = []
    for name in CORPUS_FILES:
        with open(os.path.join(corpus_dir, name + ".json"), "rb") as f:
            texts.append((name, f.read()))
    sets = max(1, round(size * MB / sum(len(t) for _, t in texts)))
    with open(path, "wb") as f:
        f.write(b"{\n")
        for i in range(sets):
            for n, (name, text) in enumerate(texts):
                if i or n:
                    f.write(b",\n")
                f.write(f'"{name}_{i}": '.encode())
                f.write(text)
        f.write(b"\n}\n")
    return sets


class Bench:
    def __init__(self, args):
        self.args = args
        self.tools = {k: os.path.abspath(v) if v else None for k, v in (
            ("tarnwick", args.tarnwick), ("baseline", args.baseline), ("gen", args.gen), ("jq", args.jq),
            ("simdjson", args.simdjson))}
        self.runs = all_runs(bool(args.baseline))
        self.rows = []   # (workload, size, source bytes, run, result)
        self.notes = list(args.note)
        self.compared = 0  # baseline outputs compared with tarnwick's

    def make_files(self, workload, size, workdir):
        os.makedirs(workdir, exist_ok=True)
        files = {n: os.path.join(workdir, n + ".json") for n in ("source", "delta_object", "delta_array",
                                                                 "delta_empty")}
        if workload == COR:
            sets = write_corpus(self.args.corpus, size, files["source"])
            with open(files["delta_empty"], "w") as f:
                f.write("{}\n")
            log(f"[corpus {size} MB] {sets} copies of {', '.join(CORPUS_FILES)}")
        else:
            extra = ["--minified", "--full-precision"] if workload == MIN else []
            r = subprocess.run([self.tools["gen"], "--mb", str(size), "--seed", str(self.args.seed), *extra,
                                "--out", workdir], capture_output=True, text=True)
            if r.returncode != 0:
                sys.exit(f"workload generator failed: {r.stderr.strip()}")
            log(f"[{workload} {size} MB] {r.stdout.strip()}")
        return files

    def bench_case(self, workload, size):
        workdir = os.path.join(self.args.workdir, f"{workload}-{size}mb")
        files = self.make_files(workload, size, workdir)
        src = os.path.getsize(files["source"])
        runs = [r for r in self.runs if workload in r.workloads and (r.tool == "cp" or self.tools[r.tool])]
        if self.tools["jq"] and size > self.args.jq_max_mb:
            runs = [r for r in runs if r.tool != "jq"]
            note = f"jq not run at {size} MB (above --jq-max-mb {self.args.jq_max_mb:g})"
            if note not in self.notes:
                self.notes.append(note)
        state = {r.key: {"dir": os.path.join(workdir, r.key), "wall": [], "cpu": [], "rss": [], "error": None}
                 for r in runs}
        for st in state.values():
            os.makedirs(st["dir"], exist_ok=True)
        tag = f"[{workload} {size} MB]"

        def once(run, rep):
            st = state[run.key]
            if st["error"]:
                return
            try:
                wall, cpu, rss = run_once(run, self.tools, files, st["dir"])
            except Failure as e:
                st["error"] = str(e)
                log(f"{tag} {run.label}: FAILED: {e}")
                return
            if rep:
                st["wall"].append(wall)
                st["cpu"].append(cpu)
                st["rss"].append(rss)
                log(f"{tag} {rep}/{self.args.reps} {run.label}: {wall:.3f} s, {cpu:.3f} s CPU, {rss / MB:.0f} MB")

        # Every command runs once untimed, then the rounds: each runs every
        # command once, so that tarnwick and its peers are timed across the
        # same stretch of time (a shared or virtual machine's speed drifts
        # over seconds). Each round starts with an untimed tarnwick run:
        # memory another program (jq) freed seconds ago costs far more to
        # hand out again on some virtual machines than memory freed a moment
        # ago.
        for run in runs:
            once(run, 0)
        for rep in range(1, self.args.reps + 1):
            once(runs[0], 0)
            for run in runs:
                once(run, rep)

        results = {}
        for run in runs:
            st = state[run.key]
            res = {"error": st["error"]}
            if not st["error"]:
                res.update(wall=statistics.median(st["wall"]), cpu=statistics.median(st["cpu"]),
                           rss=statistics.median(st["rss"]))
            results[run.key] = res
            self.rows.append((workload, size, src, run, res, results))
        for run in runs:
            if run.tool == "baseline" and not results[run.key]["error"] and not results[run.counterpart]["error"]:
                same = filecmp.cmp(os.path.join(state[run.key]["dir"], "out.json"),
                                   os.path.join(state[run.counterpart]["dir"], "out.json"), shallow=False)
                self.compared += 1
                if not same:
                    self.notes.append(f"{workload} {size} MB, {run.label}: the baseline's output differs "
                                      "from tarnwick's")
        for st in state.values():
            if os.path.exists(os.path.join(st["dir"], "out.json")):
                os.unlink(os.path.join(st["dir"], "out.json"))

    HEADER = ["workload", "run", "wall s", "CPU s", "peak RSS MB", "RSS / source", "wall / tarnwick",
              "CPU / tarnwick", "RSS / tarnwick"]

    def table(self):
        lines = ["| " + " | ".join(self.HEADER) + " |", "|---|---|" + "---:|" * (len(self.HEADER) - 2)]
        for workload, size, src, run, res, results in self.rows:
            cells = [f"{workload} {src / MB:.1f} MB", run.label]
            if res["error"]:
                cells += ["FAILED", res["error"][:60].replace("|", "/")] + [""] * (len(self.HEADER) - 4)
            else:
                cells += [f"{res['wall']:.3f}", f"{res['cpu']:.3f}", f"{res['rss'] / MB:.0f}",
                          f"{res['rss'] / src:.2f}"]
                other = results.get(run.counterpart) if run.counterpart else None
                for k in ("wall", "cpu", "rss"):
                    cells.append(f"{res[k] / other[k]:.2f}x" if other and not other["error"] else "-")
            lines.append("| " + " | ".join(cells) + " |")
        return lines

    def report(self, load_start):
        a, t = self.args, self.tools
        cpu = platform.processor() or "unknown"
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), cpu)
        rev = subprocess.run(["git", "-C", a.root, "rev-parse", "--short", "HEAD"], capture_output=True,
                             text=True).stdout.strip() or "unknown"
        if subprocess.run(["git", "-C", a.root, "status", "--porcelain", "--untracked-files=no", "--", ".",
                           ":!bench/results.md"], capture_output=True, text=True).stdout.strip():
            rev += " with uncommitted changes"
        jq = subprocess.run([t["jq"], "--version"], capture_output=True, text=True).stdout.strip() if t["jq"] \
            else "no jq"
        binaries = f"tarnwick `{t['tarnwick']}`" + (f", baseline `{t['baseline']}`" if t["baseline"] else "")
        date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        if self.compared and not any("output differs" in n for n in self.notes):
            self.notes.append(f"the baseline wrote the same bytes as tarnwick in all {self.compared} runs compared")
        self.notes.append(f"load average (1 min) {load_start:.2f} at the start, {os.getloadavg()[0]:.2f} at the "
                          f"end, on {os.cpu_count()} cores")
        md = [
            "# tarnwick benchmark results",
            "",
            f"`bench/run.sh --sizes {','.join(map(str, a.sizes))} --reps {a.reps} --workloads "
            f"{','.join(a.workloads)}` on {date}: {cpu}, {os.cpu_count()} cores, Linux {platform.release()}; "
            f"tree at {rev}; {binaries}; {jq}; workload seed {a.seed}. Medians of {a.reps} rounds; "
            "1 MB = 10^6 bytes. bench/README.md says how to read it.",
            "",
            *self.table(),
            "",
            *[f"- {n}" for n in self.notes],
            "",
        ]
        print("\n".join(md))
        with open(a.results, "w", encoding="utf-8") as f:
            f.write("\n".join(md))
        log(f"wrote {a.results}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", default="10,60,500", help="workload sizes in MB, comma-separated")
    p.add_argument("--reps", type=int, default=5, help="timed rounds")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--workloads", default=",".join(WORKLOADS), help="comma-separated, of " + ", ".join(WORKLOADS))
    p.add_argument("--workdir", required=True, help="scratch directory for workloads and outputs")
    p.add_argument("--results", required=True, help="the markdown file the table goes to")
    p.add_argument("--root", required=True, help="the tarnwick source tree")
    p.add_argument("--corpus", default="", help="directory of the corpus files (default ROOT/../shared/corpus)")
    p.add_argument("--tarnwick", required=True)
    p.add_argument("--baseline", default="", help="a second tarnwick binary, shown as rows of its own")
    p.add_argument("--gen", required=True, help="the workload generator")
    p.add_argument("--jq", default="", help="jq binary; empty to skip jq")
    p.add_argument("--simdjson", default="", help="the simdjson rewriter; empty to skip it")
    p.add_argument("--jq-max-mb", type=float, default=100)
    p.add_argument("--note", action="append", default=[], help="a line for the notes under the table")
    args = p.parse_args()
    try:
        args.sizes = [int(s) if float(s).is_integer() else float(s) for s in args.sizes.split(",") if s]
    except ValueError:
        p.error("--sizes takes numbers separated by commas, e.g. 10,60,500")
    if not args.sizes or args.reps < 1:
        p.error("need at least one size and one round")
    args.workloads = [w for w in args.workloads.split(",") if w]
    if not args.workloads or any(w not in WORKLOADS for w in args.workloads):
        p.error(f"--workloads takes some of {','.join(WORKLOADS)}")
    if args.baseline and not os.access(args.baseline, os.X_OK):
        p.error(f"--baseline {args.baseline}: not an executable file")
    if not os.access("/usr/bin/time", os.X_OK):
        p.error("needs GNU time (/usr/bin/time) for peak RSS")
    args.corpus = args.corpus or os.path.join(os.path.dirname(os.path.abspath(args.root)), "shared", "corpus")
    bench = Bench(args)
    if COR in args.workloads and not all(os.path.isfile(os.path.join(args.corpus, n + ".json"))
                                         for n in CORPUS_FILES):
        bench.notes.append(f"no corpus files in {args.corpus}: corpus workload skipped")
        args.workloads.remove(COR)
    if not args.jq:
        bench.notes.append("jq not available: its rows skipped")
    if not args.simdjson:
        bench.notes.append("simdjson rewriter not built (simdjson not installed?): its rows skipped")
    load_start = os.getloadavg()[0]
    for size in args.sizes:
        for workload in args.workloads:
            bench.bench_case(workload, size)
    bench.report(load_start)


if __name__ == "__main__":
    main()
