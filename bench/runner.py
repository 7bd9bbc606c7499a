#!/usr/bin/env python3
"""Times tarnwick and its peers on generated workloads; called by run.sh.

For every size: generates the workload, runs each command several times on
the same files (in rounds that run each command once, after one untimed
warm-up run of each), checks that every run succeeded, and reports the
median wall time, MB/s of source, peak RSS and the ratios against tarnwick.
Writes the table as markdown (results.md) and as an SVG bar chart
(results.svg), and prints the targets as PASS/MISS lines. Nothing here fails
on a time.

Standard library only.
"""

import argparse
import datetime
import filecmp
import math
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

MB = 1_000_000

# The targets, reported and never enforced.
TARGET_SIZE = 60            # the size the jq and MB/s targets are read on
TARGET_JQ_RATIO = 30.0      # tarnwick at least this many times faster than jq
TARGET_MBPS = 300.0         # array-by-name merge, MB of source per second
TARGET_RSS_RATIO = 3.0      # peak RSS over source size
TARGET_SCALE_SIZES = (60, 500)
TARGET_SCALE_RATIO = 10.0   # time at 500 MB over time at 60 MB


class Run:
    """One command of the benchmark."""

    def __init__(self, key, label, tool, counterpart=None):
        self.key = key
        self.label = label
        self.tool = tool                # "tarnwick", "jq" or "cp"
        self.counterpart = counterpart  # the tarnwick run doing the same work

    def argv(self, tools, files, out):
        src = files["source"]
        if self.tool == "tarnwick":
            mode, delta = {
                "tw-object": ("+", "delta_object"),
                "tw-array-add": ("+", "delta_array"),
                "tw-array-remove": ("-", "delta_array"),
                "tw-array-equal": ("=", "delta_array"),
                "tw-readwrite": ("+", "delta_empty"),
            }[self.key]
            return [tools["tarnwick"], "merge", mode, src, files[delta], out], None
        if self.key == "jq-object":
            return [tools["jq"], "-S", "--tab", "-s", ".[0] * .[1]", src, files["delta_object"]], out
        if self.key == "jq-readwrite":
            return [tools["jq"], "-S", "--tab", ".", src], out
        if self.key == "cp":
            return ["cp", src, out], None
        raise ValueError(self.key)


RUNS = [
    Run("tw-object", "tarnwick merge + object-only", "tarnwick"),
    Run("tw-array-add", "tarnwick merge + array-by-name", "tarnwick"),
    Run("tw-array-remove", "tarnwick merge - array-by-name", "tarnwick"),
    Run("tw-array-equal", "tarnwick merge = array-by-name", "tarnwick"),
    Run("tw-readwrite", "tarnwick read+write (delta {})", "tarnwick"),
    Run("jq-object", "jq object-only merge", "jq", "tw-object"),
    Run("jq-readwrite", "jq read+write", "jq", "tw-readwrite"),
    Run("cp", "cp (I/O floor)", "cp", "tw-readwrite"),
]
RUN_BY_KEY = {r.key: r for r in RUNS}


class Failure(Exception):
    pass


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def timed(argv, cwd, stdout_path, time_bin):
    """Runs argv in cwd; returns (wall s, CPU s, peak RSS bytes, exit code, stderr text)."""
    rss_file = os.path.join(cwd, ".rss")
    err_file = os.path.join(cwd, ".stderr")
    full = [time_bin, "-f", "%M", "-o", rss_file] + argv if time_bin else argv
    with open(stdout_path or os.devnull, "wb") as out, open(err_file, "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(full, cwd=cwd, stdout=out, stderr=err)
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


def run_once(run, tools, files, run_dir, time_bin):
    out = os.path.join(run_dir, "out.json")
    for name in ("out.json", "tarnwick.log"):
        try:
            os.unlink(os.path.join(run_dir, name))
        except FileNotFoundError:
            pass
    argv, stdout_path = run.argv(tools, files, out)
    wall, cpu, rss, code, err = timed(argv, run_dir, stdout_path, time_bin)
    if code != 0:
        raise Failure(f"exit status {code}: {err[:300]}")
    if run.tool == "tarnwick":
        entry = last_log_entry(run_dir)
        # The result entry is "<stamp> main.cc:<line>: <nil>" on success.
        if entry is None or not entry.endswith(": <nil>"):
            raise Failure(f"run log result is not <nil>: {entry!r}")
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        raise Failure("no output written")
    return wall, cpu, rss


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
                            ":!bench/results.md", ":!bench/results.svg"], capture_output=True, text=True)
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


class Bench:
    def __init__(self, args):
        self.args = args
        # Absolute: the commands run inside their scratch directories.
        self.tools = {"tarnwick": os.path.abspath(args.tarnwick), "gen": os.path.abspath(args.gen),
                      "jq": os.path.abspath(args.jq) if args.jq else None}
        # GNU time measures the command's own peak RSS; wait4 from here would
        # never read below this script's RSS (the child starts as its copy).
        self.time_bin = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
        self.results = {}  # (size, key) -> dict
        self.notes = []
        self.checks = []
        self.sources = {}  # size -> bytes

    def note(self, text):
        self.notes.append(text)
        log("note: " + text)

    def generate(self, size, workdir):
        os.makedirs(workdir, exist_ok=True)
        r = subprocess.run([self.tools["gen"], "--mb", str(size), "--seed", str(self.args.seed), "--out", workdir],
                           capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"workload generator failed: {r.stderr.strip()}")
        log(f"[{size} MB] {r.stdout.strip()}")
        return {name: os.path.join(workdir, name + ".json")
                for name in ("source", "delta_object", "delta_array", "delta_empty")}

    def runs_for(self, size):
        runs = []
        for run in RUNS:
            if run.tool == "jq":
                if not self.tools["jq"]:
                    continue
                if size > self.args.jq_max_mb:
                    continue
            runs.append(run)
        return runs

    def bench_size(self, size):
        workdir = os.path.join(self.args.workdir, f"{size}mb")
        files = self.generate(size, workdir)
        src_bytes = os.path.getsize(files["source"])
        self.sources[size] = src_bytes
        runs = self.runs_for(size)
        if self.tools["jq"] and size > self.args.jq_max_mb:
            self.note(f"jq not run at {size} MB (over --jq-max-mb {self.args.jq_max_mb}); "
                      f"it would take minutes and many GB per run")
        state = {}
        for run in runs:
            run_dir = os.path.join(workdir, run.key)
            os.makedirs(run_dir, exist_ok=True)
            state[run.key] = {"dir": run_dir, "times": [], "cpu": [], "rss": [], "error": None}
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
                wall, cpu, rss = run_once(run, self.tools, files, st["dir"], self.time_bin)
            except Failure as e:
                st["error"] = str(e)
                log(f"[{size} MB] {run.label}: FAILED: {e}")
                return
            if not timed:
                return
            st["times"].append(wall)
            st["cpu"].append(cpu)
            st["rss"].append(rss)
            log(f"[{size} MB] rep {rep}/{self.args.reps} {run.label}: "
                f"{wall:.3f} s, {cpu:.3f} s CPU, {rss / MB:.0f} MB RSS")

        for run in runs:
            once(run, 0, False)
        first_tarnwick = next((r for r in runs if r.tool == "tarnwick"), None)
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
            self.results[(size, run.key)] = res
        self.check_outputs(size, files, state)
        if not self.args.keep:
            for st in state.values():
                for name in ("out.json",):
                    try:
                        os.unlink(os.path.join(st["dir"], name))
                    except FileNotFoundError:
                        pass

    def check_outputs(self, size, files, state):
        """Cheap checks that the timed runs did the work they claim."""
        def out(key):
            st = state.get(key)
            if not st or st["error"]:
                return None
            p = os.path.join(st["dir"], "out.json")
            return p if os.path.exists(p) else None

        rw = out("tw-readwrite")
        for key in ("tw-array-add", "tw-array-remove", "tw-array-equal", "tw-object"):
            p = out(key)
            if p and rw:
                changed = not filecmp.cmp(p, rw, shallow=False)
                self.checks.append((size, f"{RUN_BY_KEY[key].label}: output differs from read+write",
                                    "ok" if changed else "NO CHANGE"))
        if size != min(self.args.sizes):
            return
        # Data equality on the smallest size only: these loads are slow.
        if rw:
            self.checks.append((size, "tarnwick read+write output equals the source as data",
                                json_compare(rw, files["source"])))
        if out("tw-object") and out("jq-object"):
            self.checks.append((size, "tarnwick object-only merge equals jq's as data",
                                json_compare(out("tw-object"), out("jq-object"))))
        if out("jq-readwrite") and rw:
            self.checks.append((size, "tarnwick read+write equals jq's as data",
                                json_compare(rw, out("jq-readwrite"))))

    # ---- Reporting ----

    def table_rows(self):
        rows = []
        for size in self.args.sizes:
            if size not in self.sources:
                continue
            src = self.sources[size]
            for run in self.runs_for(size):
                res = self.results.get((size, run.key))
                if res is None:
                    continue
                row = {"size": size, "src": src, "run": run, "label": run.label}
                if res["error"]:
                    row["error"] = res["error"]
                    rows.append(row)
                    continue
                row["median"] = res["median"]
                row["cpu"] = res["cpu"]
                row["mbps"] = src / MB / res["median"]
                row["rss"] = res["rss"]
                row["rss_src"] = res["rss"] / src
                cp = self.results.get((size, run.counterpart)) if run.counterpart else None
                if cp and not cp["error"]:
                    row["time_ratio"] = res["median"] / cp["median"]
                    row["rss_ratio"] = res["rss"] / cp["rss"]
                rows.append(row)
        return rows

    HEADER = ["workload", "run", "median s", "CPU s", "MB/s", "peak RSS MB", "RSS / source",
              "time / tarnwick", "RSS / tarnwick"]

    def row_cells(self, row):
        workload = f"{row['size']} MB ({row['src'] / MB:.1f} MB)"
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
        lines = []

        def res(size, key):
            r = self.results.get((size, key))
            return r if r and not r["error"] else None

        def verdict(ok):
            return "PASS" if ok else "MISS"

        size = TARGET_SIZE
        for jq_key, label in (("jq-object", "object-only merge"), ("jq-readwrite", "reading plus writing")):
            tw, jq = res(size, RUN_BY_KEY[jq_key].counterpart), res(size, jq_key)
            if tw and jq:
                ratio = jq["median"] / tw["median"]
                cpu_ratio = jq["cpu"] / tw["cpu"]
                lines.append(f"{verdict(ratio >= TARGET_JQ_RATIO)}  {size} MB {label}: tarnwick "
                             f"{ratio:.1f}x faster than jq (CPU time {cpu_ratio:.1f}x) "
                             f"(target >= {TARGET_JQ_RATIO:.0f}x)")
            else:
                lines.append(f"SKIP  {size} MB {label} vs jq: not measured (needs --sizes with {size} and jq)")
        for key in ("tw-array-add", "tw-array-remove", "tw-array-equal"):
            r = res(size, key)
            if r:
                mbps = r["src"] / MB / r["median"]
                cpu_mbps = r["src"] / MB / r["cpu"]
                lines.append(f"{verdict(mbps >= TARGET_MBPS)}  {size} MB {RUN_BY_KEY[key].label}: "
                             f"{mbps:.0f} MB/s of source end to end ({cpu_mbps:.0f} MB/s per CPU second) "
                             f"(target >= {TARGET_MBPS:.0f} MB/s)")
            else:
                lines.append(f"SKIP  {size} MB {RUN_BY_KEY[key].label}: not measured")
        for s in self.args.sizes:
            worst = None
            for run in RUNS:
                r = res(s, run.key)
                if run.tool == "tarnwick" and r:
                    ratio = r["rss"] / r["src"]
                    if worst is None or ratio > worst[0]:
                        worst = (ratio, run.label, r["rss"])
            if worst:
                lines.append(f"{verdict(worst[0] <= TARGET_RSS_RATIO)}  {s} MB peak RSS: at most "
                             f"{worst[0]:.2f}x the source ({worst[2] / MB:.0f} MB, {worst[1]}) "
                             f"(target <= {TARGET_RSS_RATIO:.0f}x)")
        small, large = TARGET_SCALE_SIZES
        worst = None
        for run in RUNS:
            a, b = res(small, run.key), res(large, run.key)
            if run.tool == "tarnwick" and a and b:
                ratio = b["median"] / a["median"]
                if worst is None or ratio > worst[0]:
                    worst = (ratio, run.label, b["src"] / a["src"], b["cpu"] / a["cpu"])
        if worst:
            lines.append(f"{verdict(worst[0] <= TARGET_SCALE_RATIO)}  {large} MB costs at most {worst[0]:.2f}x "
                         f"the {small} MB run ({worst[1]}; CPU time {worst[3]:.2f}x; sources {worst[2]:.2f}x "
                         f"apart) (target <= {TARGET_SCALE_RATIO:.0f}x)")
        else:
            lines.append(f"SKIP  {large} MB vs {small} MB scaling: needs --sizes with {small} and {large}")
        return lines

    def svg(self, rows, info):
        """A horizontal bar chart of MB/s per run, log scale, grouped by size."""
        ok = [r for r in rows if "error" not in r]
        if not ok:
            return None
        colors = {"tarnwick": "#2b6cb0", "jq": "#c05621", "cp": "#718096"}
        left, right, bar_h, gap, top = 250, 190, 18, 6, 60
        plot_w = 520
        lo = 10 ** math.floor(math.log10(min(r["mbps"] for r in ok)))
        hi = 10 ** math.ceil(math.log10(max(r["mbps"] for r in ok)))
        if hi <= lo:
            hi = lo * 10

        def x(v):
            return left + plot_w * (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))

        def esc(s):
            return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")

        body = []
        y = top
        for size in self.args.sizes:
            group = [r for r in rows if r["size"] == size]
            if not group:
                continue
            body.append(f'<text x="10" y="{y + 14}" font-weight="bold">{size} MB workload '
                        f'({self.sources[size] / MB:.1f} MB source)</text>')
            y += 24
            for r in group:
                body.append(f'<text x="{left - 8}" y="{y + 13}" text-anchor="end">{esc(r["label"])}</text>')
                if "error" in r:
                    body.append(f'<text x="{left + 4}" y="{y + 13}" fill="#c53030">FAILED</text>')
                else:
                    w = max(1.0, x(r["mbps"]) - left)
                    color = colors[r["run"].tool]
                    body.append(f'<rect x="{left}" y="{y}" width="{w:.1f}" height="{bar_h}" fill="{color}"/>')
                    body.append(f'<text x="{left + w + 6:.1f}" y="{y + 13}">{r["mbps"]:.1f} MB/s, '
                                f'{fmt_seconds(r["median"])} s, {r["rss"] / MB:.0f} MB RSS</text>')
                y += bar_h + gap
            y += 10
        height = y + 40
        width = left + plot_w + right
        grid = []
        v = lo
        while v <= hi * 1.0001:
            gx = x(v)
            grid.append(f'<line x1="{gx:.1f}" y1="{top - 6}" x2="{gx:.1f}" y2="{y - 10}" stroke="#e2e8f0"/>')
            grid.append(f'<text x="{gx:.1f}" y="{y + 4}" text-anchor="middle" fill="#4a5568">{v:g}</text>')
            v *= 10
        title = (f"tarnwick benchmark: MB/s of source, median of {self.args.reps} runs (log scale; longer is faster)")
        sub = f"{info['cpu']}; revision {info['revision']}; {info['date']}"
        return "\n".join([
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
            f'<rect width="{width}" height="{height}" fill="white"/>',
            f'<text x="10" y="22" font-size="15" font-weight="bold">{esc(title)}</text>',
            f'<text x="10" y="40" fill="#4a5568">{esc(sub)}</text>',
            *grid,
            *body,
            f'<text x="{left + plot_w / 2:.0f}" y="{y + 22}" text-anchor="middle" fill="#4a5568">MB/s of source</text>',
            "</svg>",
            "",
        ])

    def report(self):
        info = machine_info(self.args.root, self.tools)
        rows = self.table_rows()
        targets = self.target_lines()
        checks = [f"{verdict:10s} {size} MB: {what}" for size, what, verdict in self.checks]
        print()
        print(self.text_table(rows))
        print()
        for line in targets:
            print(line)
        if checks:
            print()
            for line in checks:
                print("check " + line)
        for n in self.notes:
            print("note: " + n)

        md = [
            "# tarnwick benchmark results",
            "",
            f"Made by `bench/run.sh --sizes {','.join(map(str, self.args.sizes))} --reps {self.args.reps}` "
            f"on {info['date']}: {info['cpu']}, Linux {info['kernel']}; tarnwick revision {info['revision']} "
            f"(Release build); {info['jq']}. Workload seed {self.args.seed}; 1 MB = 10^6 bytes; "
            f"median wall time of {self.args.reps} rounds that run every command once (after a warm-up run of each, "
            f"and an untimed tarnwick run at the start of each round), files in the page cache; "
            "CPU s is the median user plus system time (less sensitive to other load on the machine); "
            f"peak RSS is the largest of the runs. "
            "`time / tarnwick` divides a peer's median by that of the tarnwick run doing the same work "
            "(jq merge by tarnwick object-only merge; jq read+write and cp by tarnwick read+write): "
            "above 1 the peer is slower.",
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
        if checks:
            md += ["Checks that the runs did their work:", "", "```", *checks, "```", ""]
        if self.notes:
            md += [f"- {n}" for n in self.notes] + [""]
        md += ["![MB/s per run](results.svg)", ""]
        with open(os.path.join(self.args.results_dir, "results.md"), "w", encoding="utf-8") as f:
            f.write("\n".join(md))
        svg = self.svg(rows, info)
        if svg:
            with open(os.path.join(self.args.results_dir, "results.svg"), "w", encoding="utf-8") as f:
                f.write(svg)
        print(f"\nwrote {os.path.join(self.args.results_dir, 'results.md')} and results.svg")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", default="10,60,500", help="workload sizes in MB, comma-separated")
    p.add_argument("--reps", type=int, default=5, help="timed runs of each command")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--workdir", required=True, help="scratch directory for workloads and outputs")
    p.add_argument("--results-dir", required=True)
    p.add_argument("--root", required=True, help="the tarnwick source tree")
    p.add_argument("--tarnwick", required=True)
    p.add_argument("--gen", required=True)
    p.add_argument("--jq", default="", help="jq binary; empty to skip jq")
    p.add_argument("--jq-max-mb", type=float, default=100)
    p.add_argument("--keep", action="store_true", help="keep the outputs of the last run")
    args = p.parse_args()
    try:
        args.sizes = [int(s) if float(s).is_integer() else float(s) for s in args.sizes.split(",") if s]
    except ValueError:
        p.error("--sizes takes numbers separated by commas, e.g. 10,60,500")
    if not args.sizes or args.reps < 1:
        p.error("need at least one size and one repetition")
    os.makedirs(args.workdir, exist_ok=True)
    bench = Bench(args)
    if not args.jq:
        bench.note("jq not available: jq rows skipped")
    if not bench.time_bin:
        with tempfile.TemporaryDirectory() as d:
            floor = timed(["true"], d, None, None)[2]
        bench.note(f"/usr/bin/time missing: peak RSS from wait4, which never reads below this "
                   f"script's own RSS ({floor / MB:.0f} MB)")
    load_start = os.getloadavg()[0]
    for size in args.sizes:
        bench.bench_size(size)
    bench.note(f"load average (1 min) {load_start:.2f} at the start, {os.getloadavg()[0]:.2f} at the end, "
               f"on {os.cpu_count()} cores: other work on the machine inflates wall times")
    bench.report()


if __name__ == "__main__":
    main()
