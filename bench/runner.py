#!/usr/bin/env python3
"""Times tarnwick and its peers on benchmark workloads; called by run.sh.

Workloads, each at every size asked for:
  generated  the generated inventory (pretty-printed, two-space indentation)
  minified   the same kind of document without whitespace, its fractional
             numbers with 17 significant digits
  corpus     the real-world files of ../shared/corpus joined as members of
             one object, each pasted verbatim, repeated to about the size

For every workload and size: makes the files, runs each command several
times on them (in rounds that run each command once, after one untimed
warm-up run of each), checks that every run succeeded, and reports the
median wall time, median CPU time, MB/s of source, peak RSS and the ratios
against tarnwick. A second tarnwick binary (--baseline) gets rows of its
own beside the first. Writes the table as markdown (results.md), and
prints the targets as PASS/MISS lines and
the figures that decide whether simdjson could serve as tarnwick's reader.
Nothing here fails on a time.

Standard library only.
"""

import argparse
import datetime
import filecmp
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time

MB = 1_000_000
WORKLOADS = ("generated", "minified", "corpus")
CORPUS_FILES = ("canada", "citm_catalog", "twitter")

# The targets, reported and never enforced; read on TARGET_SIZE.
TARGET_SIZE = 60
TARGET_CORPUS_JQ = 20.0       # corpus read+write: times faster than jq -S --tab .
TARGET_CORPUS_SIMDJSON = 1.5  # corpus read+write: times faster than the simdjson rewriter
TARGET_CORPUS_RSS = 2.5       # corpus: peak RSS over source size
TARGET_MINIFIED_JQ = 25.0     # minified object-only merge: times faster than jq
TARGET_MINIFIED_MBPS = 300.0  # minified array-by-name merge: MB of source per second
TARGET_GENERATED_CPU = 0.215  # generated read+write: CPU seconds, less than
TARGET_GENERATED_JQ = 25.0    # generated object-only merge and read+write: times faster than jq

# The member of each workload's source that holds an object: a delta giving
# it a plain value makes the merge fail once both documents are read, so
# the run times reading alone (plus start-up and the run log).
MISMATCH_KEY = {"generated": "regions", "minified": "regions", "corpus": "canada_0"}


class Run:
    """One command of the benchmark."""

    def __init__(self, key, label, tool, workloads, counterpart=None, env=None):
        self.key = key
        self.label = label
        self.tool = tool                # "tarnwick", "baseline", "jq", "simdjson" or "cp"
        self.workloads = workloads
        self.counterpart = counterpart  # the tarnwick run doing the same work
        self.env = env                  # variables added to the environment

    def is_tarnwick(self):
        return self.tool in ("tarnwick", "baseline")

    def expected_failure(self, workload):
        """The run-log result a read-only run ends with (None: "<nil>")."""
        if self.key.endswith("tw-read"):
            return f"TypeMismatch: {MISMATCH_KEY[workload]}"
        return None

    def argv(self, tools, files, out):
        src = files["source"]
        if self.is_tarnwick():
            mode, delta = TARNWICK_ARGS[self.key.removeprefix("base-")]
            return [tools[self.tool], "merge", mode, src, files[delta], out], None
        if self.key == "jq-object":
            return [tools["jq"], "-S", "--tab", "-s", ".[0] * .[1]", src, files["delta_object"]], out
        if self.key == "jq-readwrite":
            return [tools["jq"], "-S", "--tab", ".", src], out
        if self.key in ("simdjson-rewrite", "simdjson-rewrite-huge"):
            return [tools["simdjson"], "--phases", src, out], None
        if self.key == "simdjson-parse":
            return [tools["simdjson"], "--phases", "--parse-only", src], None
        if self.key == "simdjson-convert":
            return [tools["simdjson"], "--phases", "--convert", src], None
        if self.key == "cp":
            return ["cp", src, out], None
        raise ValueError(self.key)


TARNWICK_ARGS = {
    "tw-object": ("+", "delta_object"),
    "tw-array-add": ("+", "delta_array"),
    "tw-array-remove": ("-", "delta_array"),
    "tw-array-equal": ("=", "delta_array"),
    "tw-readwrite": ("+", "delta_empty"),
    "tw-read": ("+", "delta_mismatch"),
}
GEN, MIN, COR = "generated", "minified", "corpus"
TARNWICK_RUNS = [
    Run("tw-object", "merge + object-only", "tarnwick", (GEN, MIN)),
    Run("tw-array-add", "merge + array-by-name", "tarnwick", (GEN, MIN)),
    Run("tw-array-remove", "merge - array-by-name", "tarnwick", (GEN,)),
    Run("tw-array-equal", "merge = array-by-name", "tarnwick", (GEN,)),
    Run("tw-readwrite", "read+write (delta {})", "tarnwick", (GEN, MIN, COR)),
    Run("tw-read", "read only (delta fails to merge)", "tarnwick", (GEN, MIN, COR)),
]
# glibc's malloc puts its large blocks in transparent huge pages: tarnwick
# takes its memory in huge pages, and on this kind of virtual machine a page
# fault costs so much that simdjson's parse without them is mostly faults.
HUGE = {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}
PEER_RUNS = [
    Run("jq-object", "jq object-only merge", "jq", (GEN, MIN), "tw-object"),
    Run("jq-readwrite", "jq -S --tab . (read+write)", "jq", (GEN, MIN, COR), "tw-readwrite"),
    Run("simdjson-rewrite", "simdjson rewriter (read+write)", "simdjson", (GEN, MIN, COR), "tw-readwrite"),
    Run("simdjson-rewrite-huge", "simdjson rewriter, huge pages", "simdjson", (GEN, MIN, COR), "tw-readwrite",
        HUGE),
    Run("simdjson-parse", "simdjson parse only, huge pages", "simdjson", (GEN, MIN, COR), "tw-read", HUGE),
    Run("simdjson-convert", "simdjson parse + conversion, huge pages", "simdjson", (GEN, MIN, COR), "tw-read",
        HUGE),
    Run("cp", "cp (I/O floor)", "cp", (GEN, MIN, COR), "tw-readwrite"),
]


def all_runs(with_baseline):
    runs = [Run(r.key, "tarnwick " + r.label, "tarnwick", r.workloads) for r in TARNWICK_RUNS]
    if with_baseline:
        # Baseline rows compare with the same run of the tarnwick under test.
        runs += [Run("base-" + r.key, "baseline " + r.label, "baseline", r.workloads, r.key)
                 for r in TARNWICK_RUNS]
    return runs + PEER_RUNS


class Failure(Exception):
    pass


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def timed(argv, cwd, stdout_path, time_bin, env=None):
    """Runs argv in cwd (with env added to the environment); returns
    (wall s, CPU s, peak RSS bytes, exit code, stderr text)."""
    rss_file = os.path.join(cwd, ".rss")
    err_file = os.path.join(cwd, ".stderr")
    full = [time_bin, "-f", "%M", "-o", rss_file] + argv if time_bin else argv
    with open(stdout_path or os.devnull, "wb") as out, open(err_file, "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(full, cwd=cwd, stdout=out, stderr=err, env={**os.environ, **env} if env else None)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    # User plus system time of the command (and of GNU time, which is tiny).
    cpu = usage.ru_utime + usage.ru_stime
    if time_bin:
        # GNU time reports the exit status in its output when the command failed.
        with open(rss_file) as f:
            lines = [l for l in f.read().split() if l.strip()]
        rss = int(lines[-1]) * 1024
    else:
        rss = usage.ru_maxrss * 1024
    with open(err_file, "rb") as f:
        err_text = f.read().decode("utf-8", "replace").strip()
    return wall, cpu, rss, proc.returncode, err_text


def last_log_entry(run_dir):
    try:
        with open(os.path.join(run_dir, "tarnwick.log"), encoding="utf-8", errors="replace") as f:
            lines = [l.rstrip("\n") for l in f if l.strip()]
    except FileNotFoundError:
        return None
    return lines[-1] if lines else None


PHASES = re.compile(r"load ([0-9.]+) s, parse ([0-9.]+) s, convert ([0-9.]+) s, sort and write ([0-9.]+) s")
PHASE_NAMES = ("load", "parse", "convert", "write")


def run_once(run, workload, tools, files, run_dir, time_bin):
    """Runs one command; returns (wall, CPU, RSS, phases) where phases are
    the seconds the simdjson peer reports for its steps (None for others)."""
    out = os.path.join(run_dir, "out.json")
    for name in ("out.json", "tarnwick.log"):
        try:
            os.unlink(os.path.join(run_dir, name))
        except FileNotFoundError:
            pass
    argv, stdout_path = run.argv(tools, files, out)
    wall, cpu, rss, code, err = timed(argv, run_dir, stdout_path, time_bin, run.env)
    if code != 0:
        raise Failure(f"exit status {code}: {err[:300]}")
    expected = run.expected_failure(workload)
    if run.is_tarnwick():
        entry = last_log_entry(run_dir)
        # The result entry is "<stamp> main.cc:<line>: <nil>" on success.
        want = ": " + (expected or "<nil>")
        if entry is None or not entry.endswith(want):
            raise Failure(f"run log result is not {want[2:]}: {entry!r}")
    phases = None
    if run.tool == "simdjson":
        m = PHASES.search(err)
        if not m:
            raise Failure(f"no phase times on stderr: {err[:200]!r}")
        phases = dict(zip(PHASE_NAMES, (float(v) for v in m.groups())))
    if run.key in ("simdjson-parse", "simdjson-convert") or expected:
        if os.path.exists(out):
            raise Failure("wrote an output, which this run must not")
    elif not os.path.exists(out) or os.path.getsize(out) == 0:
        raise Failure("no output written")
    return wall, cpu, rss, phases


def json_compare(a, b):
    """Compares two JSON files as data in a child process (keeps this one small)."""
    script = (
        "import json,sys\n"
        "def load(p):\n"
        "    with open(p, encoding='utf-8') as f: return json.load(f, parse_int=float)\n"
        "print('equal' if load(sys.argv[1]) == load(sys.argv[2]) else 'different')\n"
    )
    r = subprocess.run([sys.executable, "-c", script, a, b], capture_output=True, text=True)
    return r.stdout.strip() or ("error: " + r.stderr.strip()[-200:])


def fmt_seconds(s):
    return f"{s:.3f}" if s < 100 else f"{s:.1f}"


def fmt_ratio(r):
    return f"{r:.2f}x" if r < 10 else f"{r:.1f}x"


def machine_info(root, tools):
    cpu = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    rev = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    # The results of an earlier run are not changes to what is measured.
    dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=no", "--", ".",
                            ":!bench/results.md"], capture_output=True, text=True)
    revision = rev.stdout.strip() or "unknown"
    if dirty.stdout.strip():
        revision += " (with uncommitted changes)"
    jq = "not run"
    if tools.get("jq"):
        jq = subprocess.run([tools["jq"], "--version"], capture_output=True, text=True).stdout.strip()
    return {
        "cpu": f"{cpu}, {os.cpu_count()} cores",
        "kernel": platform.release(),
        "revision": revision,
        "jq": jq,
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
    }


def write_corpus(corpus_dir, size, path):
    """Joins the corpus files as members of one object, each file's text
    pasted verbatim as a member's value ("canada_0", "citm_catalog_0",
    "twitter_0", "canada_1", ...), as many whole sets as come closest to
    size MB. Returns the number of sets."""
    texts = []
    for name in CORPUS_FILES:
        with open(os.path.join(corpus_dir, name + ".json"), "rb") as f:
            texts.append((name, f.read()))
    one_set = sum(len(t) for _, t in texts)
    sets = max(1, round(size * MB / one_set))
    with open(path, "wb") as f:
        f.write(b"{\n")
        first = True
        for i in range(sets):
            for name, text in texts:
                if not first:
                    f.write(b",\n")
                first = False
                f.write(f'"{name}_{i}": '.encode())
                f.write(text)
        f.write(b"\n}\n")
    return sets


class Bench:
    def __init__(self, args):
        self.args = args
        # Absolute: the commands run inside their scratch directories.
        def absolute(path):
            return os.path.abspath(path) if path else None
        self.tools = {"tarnwick": absolute(args.tarnwick), "gen": absolute(args.gen), "jq": absolute(args.jq),
                      "simdjson": absolute(args.simdjson), "baseline": absolute(args.baseline)}
        self.runs = all_runs(bool(args.baseline))
        self.run_by_key = {r.key: r for r in self.runs}
        # GNU time measures the command's own peak RSS; wait4 from here would
        # never read below this script's RSS (the child starts as its copy).
        self.time_bin = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
        self.results = {}  # (workload, size, key) -> dict
        self.notes = []
        self.checks = []
        self.sources = {}  # (workload, size) -> bytes
        self.cases = []    # (workload, size) in the order run

    def note(self, text):
        self.notes.append(text)
        log("note: " + text)

    def make_files(self, workload, size, workdir):
        os.makedirs(workdir, exist_ok=True)
        files = {name: os.path.join(workdir, name + ".json")
                 for name in ("source", "delta_object", "delta_array", "delta_empty", "delta_mismatch")}
        if workload == "corpus":
            sets = write_corpus(self.args.corpus, size, files["source"])
            with open(files["delta_empty"], "w") as f:
                f.write("{}\n")
            log(f"[corpus {size} MB] source.json {os.path.getsize(files['source'])} bytes: "
                f"{sets} copies of {', '.join(CORPUS_FILES)}")
        else:
            extra = ["--minified", "--full-precision"] if workload == "minified" else []
            r = subprocess.run([self.tools["gen"], "--mb", str(size), "--seed", str(self.args.seed), *extra,
                                "--out", workdir], capture_output=True, text=True)
            if r.returncode != 0:
                sys.exit(f"workload generator failed: {r.stderr.strip()}")
            log(f"[{workload} {size} MB] {r.stdout.strip()}")
        with open(files["delta_mismatch"], "w") as f:
            f.write(f'{{"{MISMATCH_KEY[workload]}": 0}}\n')
        return files

    def runs_for(self, workload, size):
        runs = []
        for run in self.runs:
            if workload not in run.workloads:
                continue
            if run.tool == "jq" and (not self.tools["jq"] or size > self.args.jq_max_mb):
                continue
            if run.tool == "simdjson" and not self.tools["simdjson"]:
                continue
            runs.append(run)
        return runs

    def bench_case(self, workload, size):
        workdir = os.path.join(self.args.workdir, f"{workload}-{size}mb")
        files = self.make_files(workload, size, workdir)
        src_bytes = os.path.getsize(files["source"])
        self.sources[(workload, size)] = src_bytes
        self.cases.append((workload, size))
        runs = self.runs_for(workload, size)
        tag = f"[{workload} {size} MB]"
        if self.tools["jq"] and size > self.args.jq_max_mb:
            self.note(f"jq not run at {size} MB (over --jq-max-mb {self.args.jq_max_mb}); "
                      f"it would take minutes and many GB per run")
        state = {}
        for run in runs:
            run_dir = os.path.join(workdir, run.key)
            os.makedirs(run_dir, exist_ok=True)
            state[run.key] = {"dir": run_dir, "times": [], "cpu": [], "rss": [], "phases": [], "error": None}
        # Rounds: each round runs every command once, so that tarnwick and its
        # peers are timed across the same stretch of time (a shared or
        # virtual machine's speed drifts over seconds; timing one command's
        # runs back to back would catch it in a single phase). Every command
        # first runs once untimed (page cache, binaries). Each round's
        # tarnwick runs come after an untimed tarnwick run: pages another
        # program (jq) freed seconds ago cost far more to hand out again on
        # some virtual machines than pages freed a moment ago.
        def once(run, rep, timed):
            st = state[run.key]
            if st["error"]:
                return
            try:
                wall, cpu, rss, phases = run_once(run, workload, self.tools, files, st["dir"], self.time_bin)
            except Failure as e:
                st["error"] = str(e)
                log(f"{tag} {run.label}: FAILED: {e}")
                return
            if not timed:
                return
            st["times"].append(wall)
            st["cpu"].append(cpu)
            st["rss"].append(rss)
            if phases:
                st["phases"].append(phases)
            log(f"{tag} rep {rep}/{self.args.reps} {run.label}: "
                f"{wall:.3f} s, {cpu:.3f} s CPU, {rss / MB:.0f} MB RSS")

        for run in runs:
            once(run, 0, False)
        first_tarnwick = next((r for r in runs if r.is_tarnwick()), None)
        for rep in range(1, self.args.reps + 1):
            if first_tarnwick is not None:
                once(first_tarnwick, rep, False)
            for run in runs:
                once(run, rep, True)
        for run in runs:
            st = state[run.key]
            res = {"error": st["error"], "src": src_bytes}
            if not st["error"] and st["times"]:
                res["median"] = statistics.median(st["times"])
                res["times"] = st["times"]
                res["cpu"] = statistics.median(st["cpu"])
                res["rss"] = max(st["rss"])
                if st["phases"]:
                    res["phases"] = {n: statistics.median(p[n] for p in st["phases"]) for n in PHASE_NAMES}
            self.results[(workload, size, run.key)] = res
        self.check_outputs(workload, size, files, state)
        if not self.args.keep:
            for st in state.values():
                try:
                    os.unlink(os.path.join(st["dir"], "out.json"))
                except FileNotFoundError:
                    pass

    def check_outputs(self, workload, size, files, state):
        """Cheap checks that the timed runs did the work they claim."""
        def out(key):
            st = state.get(key)
            if not st or st["error"]:
                return None
            p = os.path.join(st["dir"], "out.json")
            return p if os.path.exists(p) else None

        case = f"{workload} {size} MB"
        for prefix in ("", "base-"):
            rw = out(prefix + "tw-readwrite")
            for key in ("tw-array-add", "tw-array-remove", "tw-array-equal", "tw-object"):
                p = out(prefix + key)
                if p and rw:
                    changed = not filecmp.cmp(p, rw, shallow=False)
                    self.checks.append((case, f"{self.run_by_key[prefix + key].label}: output differs from "
                                              "read+write", "ok" if changed else "NO CHANGE"))
        rw, base_rw = out("tw-readwrite"), out("base-tw-readwrite")
        if rw and base_rw:
            self.checks.append((case, "baseline read+write output is byte for byte tarnwick's",
                                "ok" if filecmp.cmp(rw, base_rw, shallow=False) else "DIFFERENT"))
        if size != min(self.args.sizes):
            return
        # Data equality on the smallest size only: these loads are slow.
        if rw:
            self.checks.append((case, "tarnwick read+write output equals the source as data",
                                json_compare(rw, files["source"])))
        if out("simdjson-rewrite"):
            self.checks.append((case, "simdjson rewriter output equals the source as data",
                                json_compare(out("simdjson-rewrite"), files["source"])))
        if out("tw-object") and out("jq-object"):
            self.checks.append((case, "tarnwick object-only merge equals jq's as data",
                                json_compare(out("tw-object"), out("jq-object"))))

    # ---- Reporting ----

    def res(self, workload, size, key):
        r = self.results.get((workload, size, key))
        return r if r and not r["error"] else None

    def table_rows(self):
        rows = []
        for workload, size in self.cases:
            src = self.sources[(workload, size)]
            for run in self.runs_for(workload, size):
                res = self.results.get((workload, size, run.key))
                if res is None:
                    continue
                row = {"workload": workload, "size": size, "src": src, "run": run, "label": run.label}
                if res["error"]:
                    row["error"] = res["error"]
                    rows.append(row)
                    continue
                row["median"] = res["median"]
                row["cpu"] = res["cpu"]
                row["mbps"] = src / MB / res["median"]
                row["rss"] = res["rss"]
                row["rss_src"] = res["rss"] / src
                cp = self.res(workload, size, run.counterpart) if run.counterpart else None
                if cp:
                    row["time_ratio"] = res["median"] / cp["median"]
                    row["cpu_ratio"] = res["cpu"] / cp["cpu"]
                    row["rss_ratio"] = res["rss"] / cp["rss"]
                rows.append(row)
        return rows

    HEADER = ["workload", "run", "median s", "CPU s", "MB/s", "peak RSS MB", "RSS / source",
              "time / tarnwick", "CPU / tarnwick", "RSS / tarnwick"]

    def row_cells(self, row):
        workload = f"{row['workload']} {row['size']} MB ({row['src'] / MB:.1f} MB)"
        if "error" in row:
            return [workload, row["label"], "FAILED", row["error"][:60]] + [""] * (len(self.HEADER) - 4)
        return [
            workload,
            row["label"],
            fmt_seconds(row["median"]),
            fmt_seconds(row["cpu"]),
            f"{row['mbps']:.1f}",
            f"{row['rss'] / MB:.0f}",
            f"{row['rss_src']:.2f}",
            fmt_ratio(row["time_ratio"]) if "time_ratio" in row else "-",
            fmt_ratio(row["cpu_ratio"]) if "cpu_ratio" in row else "-",
            fmt_ratio(row["rss_ratio"]) if "rss_ratio" in row else "-",
        ]

    def text_table(self, rows):
        cells = [self.HEADER] + [self.row_cells(r) for r in rows]
        widths = [max(len(c[i]) for c in cells) for i in range(len(self.HEADER))]
        lines = []
        for n, c in enumerate(cells):
            lines.append("  ".join(v.ljust(widths[i]) if i < 2 else v.rjust(widths[i]) for i, v in enumerate(c)))
            if n == 0:
                lines.append("  ".join("-" * w for w in widths))
        return "\n".join(lines)

    def markdown_table(self, rows):
        lines = ["| " + " | ".join(self.HEADER) + " |",
                 "|" + "|".join(["---", "---"] + ["---:"] * (len(self.HEADER) - 2)) + "|"]
        for r in rows:
            lines.append("| " + " | ".join(self.row_cells(r)) + " |")
        return "\n".join(lines)

    def target_lines(self):
        """The targets on TARGET_SIZE, for the tarnwick under test and
        for the baseline when there is one."""
        lines = []
        size = TARGET_SIZE

        def verdict(ok):
            return "PASS" if ok else "MISS"

        def faster(who, workload, tw_key, peer_key, target, what):
            tw, peer = self.res(workload, size, tw_key), self.res(workload, size, peer_key)
            if not (tw and peer):
                lines.append(f"SKIP  {who}{workload} {size} MB {what}: not measured")
                return
            ratio = peer["median"] / tw["median"]
            lines.append(f"{verdict(ratio >= target)}  {who}{workload} {size} MB {what}: {ratio:.1f}x "
                         f"(CPU time {peer['cpu'] / tw['cpu']:.1f}x) (target >= {target:g}x)")

        prefixes = [("", "tarnwick ")] + ([("base-", "baseline ")] if self.tools["baseline"] else [])
        for p, who in prefixes:
            faster(who, "corpus", p + "tw-readwrite", "jq-readwrite", TARGET_CORPUS_JQ,
                   "read+write, times faster than jq -S --tab .")
            faster(who, "corpus", p + "tw-readwrite", "simdjson-rewrite", TARGET_CORPUS_SIMDJSON,
                   "read+write, times faster than the simdjson rewriter")
            worst = None
            for run in self.runs:
                r = self.res("corpus", size, run.key)
                if run.key.startswith(p + "tw-") and r:
                    if worst is None or r["rss"] / r["src"] > worst[0]:
                        worst = (r["rss"] / r["src"], run.label, r["rss"])
            if worst:
                lines.append(f"{verdict(worst[0] <= TARGET_CORPUS_RSS)}  {who}corpus {size} MB peak RSS: at most "
                             f"{worst[0]:.2f}x the source ({worst[2] / MB:.0f} MB, {worst[1]}) "
                             f"(target <= {TARGET_CORPUS_RSS:g}x)")
            else:
                lines.append(f"SKIP  {who}corpus {size} MB peak RSS: not measured")
            faster(who, "minified", p + "tw-object", "jq-object", TARGET_MINIFIED_JQ,
                   "object-only merge, times faster than jq")
            r = self.res("minified", size, p + "tw-array-add")
            if r:
                mbps = r["src"] / MB / r["median"]
                lines.append(f"{verdict(mbps >= TARGET_MINIFIED_MBPS)}  {who}minified {size} MB merge + "
                             f"array-by-name: {mbps:.0f} MB/s of source end to end "
                             f"({r['src'] / MB / r['cpu']:.0f} MB/s per CPU second) "
                             f"(target >= {TARGET_MINIFIED_MBPS:g} MB/s)")
            else:
                lines.append(f"SKIP  {who}minified {size} MB merge + array-by-name: not measured")
            r = self.res("generated", size, p + "tw-readwrite")
            if r:
                lines.append(f"{verdict(r['cpu'] < TARGET_GENERATED_CPU)}  {who}generated {size} MB read+write: "
                             f"{r['cpu']:.3f} s CPU time ({r['median']:.3f} s wall) "
                             f"(target < {TARGET_GENERATED_CPU:g} s)")
            else:
                lines.append(f"SKIP  {who}generated {size} MB read+write CPU time: not measured")
            faster(who, "generated", p + "tw-object", "jq-object", TARGET_GENERATED_JQ,
                   "object-only merge, times faster than jq")
            faster(who, "generated", p + "tw-readwrite", "jq-readwrite", TARGET_GENERATED_JQ,
                   "read+write, times faster than jq")
        return lines

    def simdjson_lines(self):
        """The figures behind the question whether simdjson could read for
        tarnwick: its parse alone, and its parse plus a conversion into a
        sorted document of its own, against tarnwick's read alone and whole
        read+write, on every workload and size measured (simdjson with its
        memory in huge pages, as tarnwick's is)."""
        lines = []
        prefixes = [("", "")] + ([("base-", "(baseline) ")] if self.tools["baseline"] else [])
        for (workload, size), (p, who) in [(c, p) for c in self.cases for p in prefixes]:
            rw = self.res(workload, size, p + "tw-readwrite")
            rd = self.res(workload, size, p + "tw-read")
            parse = self.res(workload, size, "simdjson-parse")
            conv = self.res(workload, size, "simdjson-convert")
            if not (rw and rd and parse and "phases" in parse):
                continue
            ph = parse["phases"]
            text = (f"{who}{workload} {size} MB: tarnwick read only {rd['median']:.3f} s wall, {rd['cpu']:.3f} s CPU; "
                    f"read+write {rw['median']:.3f} s wall, {rw['cpu']:.3f} s CPU. simdjson in process: load "
                    f"{ph['load']:.3f} s, parse {ph['parse']:.3f} s")
            if conv and "phases" in conv:
                text += f", conversion {conv['phases']['convert']:.3f} s"
            text += (f"; parse-only process {parse['median']:.3f} s wall, {parse['cpu']:.3f} s CPU "
                     f"({parse['median'] / rd['median']:.2f}x / {parse['cpu'] / rd['cpu']:.2f}x tarnwick's read)")
            if conv:
                text += (f"; parse+conversion process {conv['median']:.3f} s wall, {conv['cpu']:.3f} s CPU "
                         f"({conv['median'] / rd['median']:.2f}x / {conv['cpu'] / rd['cpu']:.2f}x tarnwick's read, "
                         f"{conv['median'] / rw['median']:.2f}x / {conv['cpu'] / rw['cpu']:.2f}x its read+write)")
            huge = self.res(workload, size, "simdjson-rewrite-huge")
            if huge:
                text += (f"; the rewriter in huge pages {huge['median']:.3f} s wall, {huge['cpu']:.3f} s CPU "
                         f"({huge['median'] / rw['median']:.2f}x / {huge['cpu'] / rw['cpu']:.2f}x tarnwick's "
                         f"read+write)")
            lines.append(text)
        return lines

    def report(self):
        info = machine_info(self.args.root, self.tools)
        rows = self.table_rows()
        targets = self.target_lines()
        evaluation = self.simdjson_lines()
        checks = [f"{verdict:10s} {case}: {what}" for case, what, verdict in self.checks]
        print()
        print(self.text_table(rows))
        print()
        for line in targets:
            print(line)
        if evaluation:
            print()
            for line in evaluation:
                print("simdjson " + line)
        if checks:
            print()
            for line in checks:
                print("check " + line)
        for n in self.notes:
            print("note: " + n)

        binaries = f"tarnwick `{self.tools['tarnwick']}`"
        if self.tools["baseline"]:
            binaries += f", baseline `{self.tools['baseline']}`"
        md = [
            "# tarnwick benchmark results",
            "",
            f"Made by `bench/run.sh --sizes {','.join(map(str, self.args.sizes))} --reps {self.args.reps} "
            f"--workloads {','.join(self.args.workloads)}` on {info['date']}: {info['cpu']}, "
            f"Linux {info['kernel']}; tree at revision {info['revision']}; {binaries}; {info['jq']}. "
            f"Workload seed {self.args.seed}; 1 MB = 10^6 bytes; "
            f"median wall time of {self.args.reps} rounds that run every command once (after a warm-up run of each, "
            f"and an untimed tarnwick run at the start of each round), files in the page cache; "
            "CPU s is the median user plus system time (less sensitive to other load on the machine); "
            f"peak RSS is the largest of the runs. "
            "`time / tarnwick`, `CPU / tarnwick` and `RSS / tarnwick` divide a row's figure by that of the "
            "tarnwick run doing the same work (jq merge by tarnwick object-only merge; read+write peers and cp "
            "by tarnwick read+write; simdjson parse only and parse + conversion by tarnwick read only; a baseline row "
            "by the same run "
            "of the tarnwick under test): above 1 the row is slower or larger. simdjson rows marked huge pages run "
            "with `GLIBC_TUNABLES=glibc.malloc.hugetlb=1`, so that malloc puts their large blocks in transparent "
            "huge pages as tarnwick does its memory.",
            "",
            self.markdown_table(rows),
            "",
            "Targets (reported, not enforced):",
            "",
            "```",
            *targets,
            "```",
            "",
        ]
        if evaluation:
            md += ["simdjson's parse against tarnwick's read (medians):", "", "```", *evaluation, "```", ""]
        if checks:
            md += ["Checks that the runs did their work:", "", "```", *checks, "```", ""]
        if self.notes:
            md += [f"- {n}" for n in self.notes] + [""]
        with open(os.path.join(self.args.results_dir, "results.md"), "w", encoding="utf-8") as f:
            f.write("\n".join(md))
        print(f"\nwrote {os.path.join(self.args.results_dir, 'results.md')}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", default="10,60,500", help="workload sizes in MB, comma-separated")
    p.add_argument("--reps", type=int, default=5, help="timed runs of each command")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--workloads", default=",".join(WORKLOADS), help="comma-separated, of " + ", ".join(WORKLOADS))
    p.add_argument("--workdir", required=True, help="scratch directory for workloads and outputs")
    p.add_argument("--results-dir", required=True)
    p.add_argument("--root", required=True, help="the tarnwick source tree")
    p.add_argument("--corpus", default="", help="directory of the corpus files (default ROOT/../shared/corpus)")
    p.add_argument("--tarnwick", required=True)
    p.add_argument("--baseline", default="", help="a second tarnwick binary, shown as rows of its own")
    p.add_argument("--gen", required=True)
    p.add_argument("--jq", default="", help="jq binary; empty to skip jq")
    p.add_argument("--simdjson", default="", help="the simdjson rewriter; empty to skip it")
    p.add_argument("--jq-max-mb", type=float, default=100)
    p.add_argument("--keep", action="store_true", help="keep the outputs of the last run")
    p.add_argument("--note", action="append", default=[], help="a line for the notes under the results")
    args = p.parse_args()
    try:
        args.sizes = [int(s) if float(s).is_integer() else float(s) for s in args.sizes.split(",") if s]
    except ValueError:
        p.error("--sizes takes numbers separated by commas, e.g. 10,60,500")
    if not args.sizes or args.reps < 1:
        p.error("need at least one size and one repetition")
    args.workloads = [w for w in args.workloads.split(",") if w]
    unknown = [w for w in args.workloads if w not in WORKLOADS]
    if unknown or not args.workloads:
        p.error(f"--workloads takes some of {','.join(WORKLOADS)}")
    if not args.corpus:
        args.corpus = os.path.join(os.path.dirname(os.path.abspath(args.root)), "shared", "corpus")
    if args.baseline and not os.access(args.baseline, os.X_OK):
        p.error(f"--baseline {args.baseline}: not an executable file")
    os.makedirs(args.workdir, exist_ok=True)
    bench = Bench(args)
    for text in args.note:
        bench.note(text)
    if "corpus" in args.workloads and not all(
            os.path.isfile(os.path.join(args.corpus, n + ".json")) for n in CORPUS_FILES):
        bench.note(f"no corpus files in {args.corpus}: corpus workload skipped")
        args.workloads.remove("corpus")
    if not args.jq:
        bench.note("jq not available: jq rows skipped")
    if not args.simdjson:
        bench.note("simdjson rewriter not built (simdjson not installed?): its rows skipped")
    if not bench.time_bin:
        with tempfile.TemporaryDirectory() as d:
            floor = timed(["true"], d, None, None)[2]
        bench.note(f"/usr/bin/time missing: peak RSS from wait4, which never reads below this "
                   f"script's own RSS ({floor / MB:.0f} MB)")
    load_start = os.getloadavg()[0]
    for size in args.sizes:
        for workload in args.workloads:
            bench.bench_case(workload, size)
    bench.note(f"load average (1 min) {load_start:.2f} at the start, {os.getloadavg()[0]:.2f} at the end, "
               f"on {os.cpu_count()} cores: other work on the machine inflates wall times")
    bench.report()


if __name__ == "__main__":
    main()
