#!/usr/bin/env bash
# Removes, one at a time, each guard that keeps a file whole, durable or
# readable, and checks that the tests notice. For each guard of the table
# below: a scratch copy of the tree (the files git tracks or would track,
# uncommitted changes included) gets that one edit, is built
# (RelWithDebInfo, with the tests) and runs the quick tests once; the
# guard is "caught" when one fails (the first failure is shown). A table
# "guard | caught or missed" is printed at the end; the exit status is 1
# when a guard was missed or its pattern was not found, 0 when every one
# was caught.
#
# Usage: tools/mutation_test.sh [--fast] [--keep] [GUARD...]
#   GUARD   run only the guards of these names (default: every one)
#   --fast  run only the tests that the guard's row names, not the whole
#           quick suite (every test but the slow ones in SLOW below)
#   --keep  keep the scratch directory (its path is printed)
#
# Runs on request, not in CI: one full build first, then one incremental
# build and one test run per guard (doc/testing.md says how long it takes).
set -euo pipefail

# ---- The guards ----
# One line each, fields separated by " @@ ":
#   name @@ file @@ tests for --fast (a ctest -R pattern) @@ text to find @@ what replaces it
# The text must occur exactly once in the file; "\n" in either text is a
# newline. An empty replacement removes the text.
# shellcheck disable=SC2016
GUARDS='data-sync-before-rename @@ lib/file_replacement.cc @@ FaultInjection @@ if (Error e = syncData(out_.get()); !e.ok()) return e;\n  dataSynced_ = true;\n  if (unnamed_) { @@ dataSynced_ = true;\n  if (unnamed_) {
directory-sync-after-rename @@ lib/file_replacement.cc @@ FaultInjection @@ ours.\n  Error e = syncAll(dir_.get()); @@ ours.\n  Error e = Error();
run-log-O_DSYNC @@ main.cc @@ FaultInjection @@ O_APPEND | O_DSYNC @@ O_APPEND
in-place-flock @@ lib/file_replacement.cc @@ FaultInjection|Lock|Durability|DumpFile @@ if (Error e = lockWaiting(dest, path_); !e.ok()) return e; @@
length-reservation @@ lib/file_replacement.cc @@ FaultInjection @@ limit >= 0 && length > limit) return Error::system(EFBIG);\n  if (Error e = reserveRoom(dest, length); @@ limit < -1) return Error::system(EFBIG);\n  if (Error e = Error();
recovery-copy @@ lib/file_replacement.cc @@ FaultInjection @@ if (Error e = publishRecovery(recovery); !e.ok()) return e; @@
recovery-removed-after-sync @@ lib/file_replacement.cc @@ FaultInjection @@ if (Error e = syncData(dest); !e.ok()) return e;\n  // The destination is whole and durable: the recovery file has served.\n  contentInPlace_ = true;\n  return removeRecovery(recovery); @@ (void)removeRecovery(recovery);\n  if (Error e = syncData(dest); !e.ok()) return e;\n  contentInPlace_ = true;\n  return Error();
copy-of-mode @@ lib/file_replacement.cc @@ FaultInjection|DumpFile|Durability @@ if (Error e = changeMode(out_.get(), finalMode_); !e.ok()) return e; @@
copy-of-owner @@ lib/file_replacement.cc @@ FaultInjection|DumpFile|Durability @@ if (Error e = changeOwner(out_.get(), st_.st_uid, st_.st_gid); !e.ok()) return e; @@
copy-of-extended-attributes @@ lib/file_replacement.cc @@ FaultInjection|DumpFile|Durability @@ return copyAttributes(dest_.get(), out_.get()); @@ return Error();
escaping-of-controls @@ lib/logger.cc @@ Logger|MergeCommand|Terminal @@ if (c >= 0x20 && c != 0x7f && c != 0xc2 && c != 0xe2) continue; @@ continue;
concurrent-update-lock @@ lib/file_replacement.cc @@ Lock|FaultInjection|Durability @@ if (e = lockWaiting(dest_.get(), path_); !e.ok()) return lockUnsupported(e) ? Error() : e; @@
'
# in-place-flock is the lock an in-place write takes when the destination
# was not locked when it was opened; concurrent-update-lock is the lock a
# run takes on its destination before it reads its inputs.

# The tests left out of the quick suite: slow, and blind to these guards.
SLOW='install_and_package|conformance|large_document|readme_examples|man_page|bash_completion'

fast=0
keep=0
only=()
for arg in "$@"; do
  case $arg in
    --fast) fast=1 ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $arg" >&2; exit 2 ;;
    *) only+=("$arg") ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-mutation-XXXXXX")
if [ "$keep" = 1 ]; then
  echo "scratch directory: $scratch"
else
  trap 'rm -rf "$scratch"' EXIT
fi
src=$scratch/src
build=$scratch/build
mkdir -p "$src" "$scratch/pristine"
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$root" && tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$src"
jobs=$(nproc)
log=$scratch/log

echo "building the unchanged tree in $build ..."
start=$(date +%s)
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >"$log" 2>&1 ||
  { cat "$log"; exit 2; }
cmake --build "$build" -j"$jobs" >>"$log" 2>&1 || { tail -40 "$log"; exit 2; }
echo "built in $(( $(date +%s) - start )) s"

# Applies one edit to file in place: exit 3 when the text is not there
# exactly once.
apply_edit() {
  python3 - "$1" "$2" "$3" <<'EOF'
import sys
path, find, replace = sys.argv[1], sys.argv[2].replace("\\n", "\n"), sys.argv[3].replace("\\n", "\n")
text = open(path).read()
if text.count(find) != 1:
    sys.exit(3)
open(path, "w").write(text.replace(find, replace))
EOF
}

results=()
failed=0
while IFS=$'\t' read -r name file tests find replace; do
  if [ "${#only[@]}" -gt 0 ] && [[ " ${only[*]} " != *" $name "* ]]; then continue; fi
  cp -p "$src/$file" "$scratch/pristine/edited"
  started=$(date +%s)
  if ! apply_edit "$src/$file" "$find" "$replace"; then
    echo "$name: pattern not found in $file"
    results+=("$name|pattern not found|0")
    failed=1
    continue
  fi
  verdict=missed
  if ! cmake --build "$build" -j"$jobs" >"$log" 2>&1 </dev/null; then
    echo "$name: the edited tree does not build:"
    tail -20 "$log"
    verdict="does not build"
  else
    if [ "$fast" = 1 ]; then
      set -- -R "$tests"
    else
      set -- -E "$SLOW"
    fi
    if ! ctest --test-dir "$build" -j"$jobs" --timeout 600 --output-on-failure "$@" >"$log" 2>&1 </dev/null; then
      verdict=caught
      echo "$name: caught by"
      grep -E '\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)$' "$log" | sed -E 's/^[[:space:]]*[0-9]+ - /    /' | head -5
      grep -m1 -A4 -E ': Failure$' "$log" | sed 's/^/      /' || true
    else
      echo "$name: missed ($(grep -E 'tests passed' "$log" || true))"
    fi
  fi
  [ "$verdict" = caught ] || failed=1
  results+=("$name|$verdict|$(( $(date +%s) - started ))")
  # Back to the unchanged file, with a new time so that the next build
  # compiles it again.
  cp "$scratch/pristine/edited" "$src/$file"
  touch "$src/$file"
done < <(python3 -c '
import sys
for line in sys.stdin:
    if line.strip():
        fields = [f.strip() for f in line.split("@@", 4)] + [""]
        print("\t".join(fields[:5]))
' <<<"$GUARDS")

echo
printf '%-30s | %-17s | %s\n' guard result seconds
printf '%-30s-+-%-17s-+-%s\n' ------------------------------ ----------------- -------
for r in "${results[@]}"; do
  IFS='|' read -r name verdict seconds <<<"$r"
  printf '%-30s | %-17s | %s\n' "$name" "$verdict" "$seconds"
done
exit "$failed"
