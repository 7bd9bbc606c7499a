#!/usr/bin/env python3
"""Writes lib/unicode_lower_table.inc, the simple lower-case table of tarnwick.

Reads UnicodeData.txt of the Unicode Character Database and keeps field 13
(Simple_Lowercase_Mapping): one code point to one code point, nothing else.
Consecutive mappings with the same delta are folded into runs; a run covers
either every code point from first to last (stride 1) or every other one
(stride 2, the usual upper/lower alternation of Latin, Greek and Cyrillic
extensions). lib/unicode_lower.cc searches the runs by binary search.

Usage: gen_unicode_lower.py [UnicodeData.txt] [output.inc]
Defaults: /usr/share/unicode/UnicodeData.txt (Debian package unicode-data) and
lib/unicode_lower_table.inc of this repository. Uses the standard library only.
"""

import os
import re
import subprocess
import sys

DEFAULT_INPUT = "/usr/share/unicode/UnicodeData.txt"
DEFAULT_OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "lib",
                              "unicode_lower_table.inc")
MAX_CODE_POINT = 0x10FFFF


def is_scalar(cp):
  return 0 <= cp <= MAX_CODE_POINT and not 0xD800 <= cp <= 0xDFFF


def read_mappings(path):
  """Returns {code point: simple lower-case code point} from UnicodeData.txt."""
  mappings = {}
  range_first = None
  with open(path, encoding="utf-8") as data:
    for number, line in enumerate(data, 1):
      line = line.rstrip("\n")
      if not line:
        continue
      fields = line.split(";")
      if len(fields) != 15:
        sys.exit(f"{path}:{number}: expected 15 fields, found {len(fields)}")
      cp = int(fields[0], 16)
      name, lower = fields[1], fields[13]
      # Ranges are given as a "<..., First>" and a "<..., Last>" line; a mapping
      # on them would apply to the whole range, which is not supported here.
      if name.endswith(", First>"):
        range_first = cp
      elif name.endswith(", Last>"):
        if range_first is None:
          sys.exit(f"{path}:{number}: range end without a start")
        range_first = None
      if not lower:
        continue
      if name.endswith(", First>") or name.endswith(", Last>"):
        sys.exit(f"{path}:{number}: lower-case mapping on a range, not supported")
      target = int(lower, 16)
      if not is_scalar(cp) or not is_scalar(target):
        sys.exit(f"{path}:{number}: mapping {cp:04X} -> {target:04X} is outside the scalar values")
      mappings[cp] = target
  if range_first is not None:
    sys.exit(f"{path}: range starting at {range_first:04X} has no end")
  if not mappings:
    sys.exit(f"{path}: no lower-case mappings found")
  return mappings


def fold_runs(mappings):
  """Folds the mappings into runs (first, last, stride, delta), sorted by first.

  Each run takes consecutive keys only, so no other mapped code point lies
  between first and last and the runs never overlap.
  """
  keys = sorted(mappings)
  runs = []
  i = 0
  while i < len(keys):
    first = keys[i]
    delta = mappings[first] - first
    best_count, best_stride = 1, 1
    for stride in (1, 2):
      count = 1
      while (i + count < len(keys) and keys[i + count] == first + count * stride
             and mappings[keys[i + count]] - keys[i + count] == delta):
        count += 1
      if count > best_count:
        best_count, best_stride = count, stride
    last = first + (best_count - 1) * best_stride
    runs.append((first, last, best_stride if best_count > 1 else 1, delta))
    i += best_count
  return runs


def check_runs(runs, mappings):
  """Expands the runs again and compares them with the mappings."""
  expanded = {}
  previous_last = -1
  for first, last, stride, delta in runs:
    if first <= previous_last or last < first:
      sys.exit(f"internal error: run {first:04X}..{last:04X} is out of order")
    previous_last = last
    for cp in range(first, last + 1, stride):
      expanded[cp] = cp + delta
  if expanded != mappings:
    sys.exit("internal error: the runs do not reproduce the mappings")


def unicode_version(path):
  """The Unicode version of the data, and how it was found; None if unknown.

  UnicodeData.txt carries no header, but the other files of the database name
  their version in their first line, e.g. "# DerivedAge-15.0.0.txt".
  """
  directory = os.path.dirname(os.path.abspath(path))
  for name in ("DerivedAge.txt", "CaseFolding.txt", "Scripts.txt"):
    try:
      with open(os.path.join(directory, name), encoding="utf-8") as sibling:
        match = re.match(r"#\s*\S+?-(\d+\.\d+\.\d+)\.txt", sibling.readline())
    except OSError:
      continue
    if match:
      return f"Unicode {match.group(1)} (named by {name} beside it)"
  return None


def package_version(path):
  """The owning Debian package and its version, or None."""
  try:
    owner = subprocess.run(["dpkg-query", "-S", os.path.abspath(path)], capture_output=True,
                           text=True, check=True).stdout.split(":")[0].strip()
    version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", owner], capture_output=True,
                             text=True, check=True).stdout.strip()
  except (OSError, subprocess.CalledProcessError):
    return None
  return f"Debian package {owner} {version}" if owner and version else None


def render(runs, mappings, path):
  source = [v for v in (unicode_version(path), package_version(path)) if v]
  lines = [
      "// Generated by tools/gen_unicode_lower.py from " + path + ".",
      "// Data: " + ("; ".join(source) if source else "Unicode version unknown") + ".",
      "// Regenerate: python3 tools/gen_unicode_lower.py [UnicodeData.txt] [lib/unicode_lower_table.inc]",
      "// Do not edit by hand.",
      "//",
      "// The simple lower-case mapping (field 13 of UnicodeData.txt) as runs",
      "// {first, last, stride, delta}, sorted by first and never overlapping:",
      "// every stride-th code point from first to last maps to itself + delta.",
      f"// {len(mappings)} mapped code points in {len(runs)} runs.",
      "// Included by lib/unicode_lower.cc, which declares LowerRun.",
      "",
      "constexpr LowerRun kLowerRuns[] = {",
  ]
  for first, last, stride, delta in runs:
    lines.append(f"    {{0x{first:05X}, 0x{last:05X}, {stride}, {delta}}},")
  lines.append("};")
  return "\n".join(lines) + "\n"


def main(argv):
  if len(argv) > 3 or any(arg.startswith("-") for arg in argv[1:]):
    sys.exit(__doc__)
  path = argv[1] if len(argv) > 1 else DEFAULT_INPUT
  output = argv[2] if len(argv) > 2 else DEFAULT_OUTPUT
  mappings = read_mappings(path)
  runs = fold_runs(mappings)
  check_runs(runs, mappings)
  with open(output, "w", encoding="utf-8", newline="\n") as out:
    out.write(render(runs, mappings, path))
  print(f"{os.path.normpath(output)}: {len(mappings)} mappings in {len(runs)} runs")


if __name__ == "__main__":
  main(sys.argv)
