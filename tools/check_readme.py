#!/usr/bin/env python3
"""Checks that the README shows what tarnwick does.

Every worked example of the form

    **Add**, ... source `{...}`, delta `{...}` ...
    ```json
    <the destination>
    ```

is run with the built binary (mode from the bold word: Add "+", Remove "-",
Equal "="), and the destination must equal the block byte for byte. The
bundled examples/ are merged too and compared with examples/expected/.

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
    ex = os.path.join(root, "examples")
    for name, mode in (("add", "+"), ("remove", "-"), ("equal", "=")):
        got = merge(tool, mode, os.path.join(ex, "services.json"), os.path.join(ex, name + ".json"), True)
        with open(os.path.join(ex, "expected", name + ".json")) as f:
            want = f.read()
        if got != want:
            print("examples/%s.json: the merge differs from examples/expected/%s.json" % (name, name))
            failures += 1
    print("README and examples: %d checked, %d failed" % (len(examples) + 3, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
