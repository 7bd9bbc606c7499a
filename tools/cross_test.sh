#!/usr/bin/env bash
# Cross-builds tarnwick and its tests for a Debian release architecture
# with Debian's cross compiler and runs the whole test suite under
# qemu-user; then checks that the binary writes the same bytes and run-log
# entries as one built for this machine, on ../shared/corpus, two copies of
# it joined in one document, a minified 10 MB inventory, and merges of them
# in each mode.
#
#   tools/cross_test.sh ARCH...   ARCH: arm64 armel armhf i386 mips64el
#                                 ppc64el s390x
#
# What it needs is installed first (tools/deps.sh --cross ARCH: the cross
# compiler, qemu-user, and GoogleTest and dragonbox of ARCH as multiarch
# packages). The builds go to build-cross/ARCH, the one for this machine
# that the bytes are compared with to build-cross/native. Warnings are
# errors. TARNWICK_FAULT_STRIDE (doc/testing.md) is passed on to the tests
# as it is set.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  sed -n '2,17s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
for arch in "$@"; do
  case "$arch" in
    arm64 | armel | armhf | i386 | mips64el | ppc64el | s390x) ;;
    *) echo "tools/cross_test.sh: unknown architecture $arch" >&2; exit 2 ;;
  esac
done
tools/deps.sh --cross "$@"
jobs=$(nproc)
root=$PWD

# The build of this machine's binary the outputs are compared with.
cmake -S . -B build-cross/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON >/dev/null
cmake --build build-cross/native -j"$jobs" --target tarnwick

# The documents: the corpus files, two copies of the corpus joined in one
# object, and a minified inventory of about 10 MB (made with a fixed seed,
# so always the same bytes).
docs=$root/build-cross/documents
if [ ! -f "$docs/inventory_delta.json" ] || [ "$docs/inventory_delta.json" -ot "$0" ]; then
  mkdir -p "$docs"
  python3 - "$root/../shared/corpus" "$docs" <<'EOF'
import json, os, random, sys
corpus, out = sys.argv[1], sys.argv[2]
names = sorted(n for n in os.listdir(corpus) if n.endswith(".json")) if os.path.isdir(corpus) else []
texts = [open(os.path.join(corpus, n), encoding="utf-8").read().strip() for n in names]
if texts:
    members = ['"%s_%d": %s' % (n[:-5], copy, t) for copy in range(2) for n, t in zip(names, texts)]
    open(os.path.join(out, "joined.json"), "w", encoding="utf-8").write("{" + ",\n".join(members) + "}\n")
rnd = random.Random(1)
def number():
    k = rnd.randrange(6)
    if k == 0: return str(rnd.randrange(-10**6, 10**6))
    if k == 1: return repr(rnd.uniform(-1e6, 1e6))
    if k == 2: return "%.17g" % rnd.uniform(0, 1)
    if k == 3: return "%de%d" % (rnd.randrange(1, 999), rnd.randrange(-300, 300))
    if k == 4: return str(rnd.randrange(10**15, 10**19))
    return "-0.%06d" % rnd.randrange(10**6)
def text():
    s = "".join(rnd.choice("abcdefghij KLMNOP_-/") for _ in range(rnd.randrange(0, 40)))
    return json.dumps(s + rnd.choice(["", "\u00e9t\u00e9", "\u65e5\u672c", "\\", "\"q\"", "\t", "<&>", "\U0001f600"]))
items = []
size = 0
i = 0
while size < 10 << 20:
    fields = ['"id":%d' % i, '"name":%s' % text(), '"price":%s' % number(), '"stock":%s' % number(),
              '"tags":[%s]' % ",".join(text() for _ in range(rnd.randrange(4))),
              '"dims":{"w":%s,"h":%s,"d":%s}' % (number(), number(), number()),
              '"active":%s' % rnd.choice(["true", "false", "null"])]
    rnd.shuffle(fields)
    item = '"item%07d":{%s}' % (rnd.randrange(10**7), ",".join(fields))
    items.append(item)
    size += len(item) + 1
    i += 1
open(os.path.join(out, "inventory.json"), "w", encoding="utf-8").write("{" + ",".join(items) + "}")
# The delta: every fifth item with a new price, a new nested width and a
# note it did not have, which each mode treats in its own way.
delta = ["%s:{%s}" % (it.split(":", 1)[0], '"price":%s,"dims":{"w":%s},"note":%s' % (number(), number(), text()))
         for it in items[::5]]
open(os.path.join(out, "inventory_delta.json"), "w", encoding="utf-8").write("{" + ",".join(delta) + "}")
EOF
  printf '{}' >"$docs/empty.json"
fi
# Source, delta and mode of each comparison.
cases=()
for f in "$root"/../shared/corpus/*.json "$docs/joined.json"; do
  [ -f "$f" ] && cases+=("+ $f $docs/empty.json" "= $f $f")
done
cases+=("+ $docs/inventory.json $docs/empty.json" "+ $docs/inventory.json $docs/inventory_delta.json"
        "- $docs/inventory.json $docs/inventory_delta.json" "= $docs/inventory.json $docs/inventory_delta.json")

# Runs tarnwick (as "tarnwick", its argument 0) for each case in directory
# $2/<case number>; $1 the command that starts it.
run_cases() {
  local n=0 mode src delta
  for c in "${cases[@]}"; do
    read -r mode src delta <<<"$c"
    n=$((n + 1))
    rm -rf "$2/$n"
    mkdir -p "$2/$n"
    (cd "$2/$n" && $1 merge "$mode" "$src" "$delta" out.json)
    # Entries without their time stamps.
    sed -E 's|^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ||' "$2/$n/tarnwick.log" >"$2/$n/entries"
    rm "$2/$n/tarnwick.log"
  done
}
native_run() { (exec -a tarnwick "$root/build-cross/native/tarnwick" "$@"); }
run_cases native_run build-cross/native/outputs

status=0
for arch in "$@"; do
  start=$(date +%s)
  dir=build-cross/$arch
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/tools/cross/toolchain.cmake" -DTARNWICK_CROSS_ARCH="$arch" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTARNWICK_WERROR=ON
  cmake --build "$dir" -j"$jobs"
  built=$(date +%s)
  # qemu-i386 (7.2) breaks threads under a storm of signals (a thread
  # started or joined meanwhile aborts: "Resource deadlock avoided", as a
  # ten-line program shows too), which the two tests of reads and writes
  # under signals make; they cannot run there.
  exclude=()
  if [ "$arch" = i386 ]; then
    exclude=(-E '^OsTest\.(WritesAndReadsSurviveSignalsAndShortCounts|ReadSomeRetriesWhenInterruptedBeforeData)$')
    echo "i386: the signal-storm tests of lib/os_test.cc are not run: qemu-i386 aborts threads under a signal storm"
  fi
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure "${exclude[@]}" || status=1
  tested=$(date +%s)
  run_cases "$root/$dir/emulated/tarnwick" "$dir/outputs"
  if diff -r build-cross/native/outputs "$dir/outputs"; then
    echo "$arch: the ${#cases[@]} merges write the same bytes and entries as on $(uname -m)"
  else
    echo "$arch: the outputs differ from those on $(uname -m)" >&2
    status=1
  fi
  echo "$arch: built in $((built - start)) s, tested in $((tested - built)) s, compared in $(($(date +%s) - tested)) s"
done
exit $status
