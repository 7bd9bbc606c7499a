#!/bin/sh
# Builds tarnwick's libFuzzer targets with clang and runs each on its corpus.
#
#   fuzz/run.sh [--seconds N | --runs N | --coverage] [--target NAME]...
#               [--build-dir DIR] [-- LIBFUZZER-FLAG...]
#
#   --seconds N   run each target for N seconds (default 60)
#   --runs N      run each target for N executions instead
#   --target NAME read_write or merge; may be repeated (default: both)
#   --build-dir   where to build and keep the grown corpora (default: build-fuzz
#                 at the top of the tree)
#   --coverage    fuzz nothing: build the targets with source coverage in
#                 <build-dir>-cov, run each over its corpus (grown and seeds)
#                 and report the lines of service.cc and lib/ it reaches
#   after --      flags handed to libFuzzer as they are (they come last, so they
#                 override the defaults: -max_len=4096 -rss_limit_mb=2048
#                 -timeout=10 -dict=fuzz/json.dict)
#
# Each target first replays the inputs under fuzz/regressions/<target>/, then
# fuzzes with one process on one core. New inputs go to
# <build-dir>/corpus/<target>/ (kept between runs, so a later run resumes
# where this one stopped); the seeds in fuzz/corpus/<target>/ are read but
# never changed. A crash, leak, hang or sanitizer report is saved under
# <build-dir>/artifacts/<target>/ and makes the script exit with status 1.
# The whole output of each run is kept in <build-dir>/logs/<target>.log.
#
# The compiler is clang++ unless CLANGXX names another clang; --coverage
# uses llvm-profdata and llvm-cov unless LLVM_PROFDATA and LLVM_COV name
# others.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build="$top/build-fuzz"
seconds=60
runs=
targets=
coverage=

usage() {
  sed -n '4,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; runs=; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --target) [ $# -ge 2 ] || usage; targets="$targets $2"; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
    --coverage) coverage=1; shift ;;
    --) shift; break ;;
    -h|--help) usage ;;
    *) echo "run.sh: unknown argument: $1" >&2; usage ;;
  esac
done
[ -n "$targets" ] || targets="read_write merge"
for t in $targets; do
  case "$t" in
    read_write|merge) ;;
    *) echo "run.sh: unknown target: $t" >&2; exit 2 ;;
  esac
done

cxx=${CLANGXX:-clang++}
fuzzers=
for t in $targets; do fuzzers="$fuzzers ${t}_fuzzer"; done

if [ -n "$coverage" ]; then
  cov="$build-cov"
  cmake -S "$top" -B "$cov" -DTARNWICK_FUZZ=ON -DTARNWICK_FUZZ_COVERAGE=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$cov" -j2 --target $fuzzers
  for t in $targets; do
    mkdir -p "$build/corpus/$t"
    rm -f "$cov/$t.profraw"
    LLVM_PROFILE_FILE="$cov/$t.profraw" "$cov/fuzz/${t}_fuzzer" -runs=0 \
      "$build/corpus/$t" "$here/corpus/$t" >"$cov/$t.log" 2>&1
    "${LLVM_PROFDATA:-llvm-profdata}" merge -sparse "$cov/$t.profraw" -o "$cov/$t.profdata"
    echo "== $t: the source its corpus reaches ($(find "$build/corpus/$t" "$here/corpus/$t" -type f | wc -l) inputs)"
    "${LLVM_COV:-llvm-cov}" report "$cov/fuzz/${t}_fuzzer" -instr-profile="$cov/$t.profdata" \
      "$top/service.cc" "$top/lib"
  done
  exit 0
fi

cmake -S "$top" -B "$build" -DTARNWICK_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
# Only the fuzz targets: they carry their own build of the library, with
# coverage and sanitizers (see fuzz/CMakeLists.txt).
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $fuzzers

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS UBSAN_OPTIONS

if [ -n "$runs" ]; then limit="-runs=$runs"; else limit="-max_total_time=$seconds"; fi

status=0
for t in $targets; do
  bin="$build/fuzz/${t}_fuzzer"
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$build/logs"

  regressions="$here/regressions/$t"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "== $t: replaying $regressions"
    if ! "$bin" -rss_limit_mb=2048 -timeout=10 "$regressions"/* >"$build/logs/$t-regressions.log" 2>&1; then
      echo "== $t: a saved regression input still fails; see $build/logs/$t-regressions.log"
      status=1
      continue
    fi
  fi

  echo "== $t: fuzzing ($limit)"
  if "$bin" "$limit" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
      -dict="$here/json.dict" -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$@" "$corpus" "$here/corpus/$t" >"$log" 2>&1; then
    # The last status line (coverage and features) and the execution count.
    grep -E '^#[0-9]+.* cov: ' "$log" | tail -n 1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
  else
    echo "== $t: FAILED; the end of $log:"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
