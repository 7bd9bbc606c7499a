#!/usr/bin/env python3
"""Checks that the README shows what tarnwick does.

Every worked example of the form

    **Add**, ... source `{...}`, delta `{...}` ...
    ```json
    <the destination>
    ```

is run with the built binary (mode from the bold word: Add "+", Remove "-",
Equal "="), and the destination must equal the block byte for byte. The
quick start's commands are run as they stand, with the built binary first
on PATH: they must leave their own scratch directory, the file they merge
must equal the block shown after them, and the run log must end in <nil>.
The bundled examples/ are merged too and compared with examples/expected/.

usage: check_readme.py path/to/tarnwick path/to/source-dir
"""
import os
import re
import subprocess
import sys
import tempfile

MODES = {"Add": "+", "Remove": "-", "Equal": "="}
EXAMPLE = re.compile(
    r"\*\*(Add|Remove|Equal)\*\*.*?source\s+`([^`]+)`,?\s+delta\s+`([^`]+)`.*?```json\n(.*?)```",
    re.DOTALL)


def merge(tool, mode, source, delta, src_is_path=False):
    with tempfile.TemporaryDirectory() as d:
        if src_is_path:
            sp, dp = source, delta
        else:
            sp, dp = os.path.join(d, "s.json"), os.path.join(d, "d.json")
            with open(sp, "w") as f:
                f.write(source)
            with open(dp, "w") as f:
                f.write(delta)
        subprocess.run([tool, "merge", mode, sp, dp, "out.json"], cwd=d, check=True)
        with open(os.path.join(d, "tarnwick.log")) as f:
            result = f.read().rstrip("\n").split("\n")[-1]
        if not result.endswith(": <nil>"):
            return "merge failed: " + result
        with open(os.path.join(d, "out.json")) as f:
            return f.read()


QUICK_START = re.compile(
    r"## Quick start\n.*?```sh\n(.*?)```.*?`(\S+)` holds\n\n```\n(.*?)```", re.DOTALL)


def quick_start(tool, root, readme):
    m = QUICK_START.search(readme)
    if not m:
        return ["README: no quick start with its commands and their result"]
    script, name, shown = m.groups()
    # The commands make their own directory; write down where they ended.
    script += '\nprintf "%s" "$PWD" > "$TARNWICK_CHECK_CWD"\n'
    with tempfile.TemporaryDirectory() as d:
        where = os.path.join(d, "cwd")
        env = dict(os.environ, PATH=os.path.dirname(tool) + os.pathsep + os.environ.get("PATH", ""),
                   TARNWICK_CHECK_CWD=where)
        run = subprocess.run(["bash", "-e", "-c", script], cwd=root, env=env, capture_output=True, text=True)
        if run.returncode != 0:
            return ["README quick start failed: " + run.stderr]
        with open(where) as f:
            scratch = f.read()
        try:
            failures = []
            if os.path.realpath(scratch).startswith(os.path.realpath(root)):
                failures.append("README quick start runs inside the source tree")
            with open(os.path.join(scratch, name)) as f:
                got = f.read()
            if got != shown:
                failures.append("README quick start: %s is\n%s\nbut the README shows\n%s" % (name, got, shown))
            if not run.stdout.rstrip("\n").endswith(": <nil>"):
                failures.append("README quick start: the run log does not end in <nil>:\n" + run.stdout)
            return failures
        finally:
            tmp = os.path.realpath(tempfile.gettempdir())
            if os.path.realpath(scratch).startswith(tmp + os.sep):
                subprocess.run(["rm", "-rf", "--", scratch], check=False)


def main():
    tool, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    failures = 0
    examples = EXAMPLE.findall(readme)
    if len(examples) < 3:
        print("README: expected the three worked examples, found %d" % len(examples))
        failures += 1
    for word, source, delta, shown in examples:
        got = merge(tool, MODES[word], source, delta)
        if got != shown:
            print("README example %s (source %s): tarnwick writes\n%s\nbut the README shows\n%s" %
                  (word, source, got, shown))
            failures += 1
    for problem in quick_start(tool, root, readme):
        print(problem)
        failures += 1
    ex = os.path.join(root, "examples")
    for name, mode in (("add", "+"), ("remove", "-"), ("equal", "=")):
        got = merge(tool, mode, os.path.join(ex, "services.json"), os.path.join(ex, name + ".json"), True)
        with open(os.path.join(ex, "expected", name + ".json")) as f:
            want = f.read()
        if got != want:
            print("examples/%s.json: the merge differs from examples/expected/%s.json" % (name, name))
            failures += 1
    print("README and examples: %d checked, %d failed" % (len(examples) + 4, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
