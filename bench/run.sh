#!/usr/bin/env bash
# Benchmarks tarnwick end to end: builds it (Release, in build-release),
# makes the workloads at the given sizes, times tarnwick, jq, a plain
# simdjson rewriter and cp on the same files and prints a table, the
# targets as PASS/MISS lines and the simdjson reader figures; writes
# bench/results.md. Reports only: no time fails it.
#
#   bench/run.sh [--sizes 10,60,500] [--reps 5] [--seed 1] [--workdir DIR]
#                [--workloads generated,minified,corpus] [--corpus DIR]
#                [--tarnwick BIN] [--baseline BIN]
#                [--jq-max-mb 100] [--no-jq] [--keep] [--build-dir DIR] [--note TEXT]
#
#   --sizes      workload sizes in MB (10^6 bytes)            default 10,60,500
#   --reps       timed runs of each command per size          default 5
#   --seed       workload seed                                default 1
#   --workdir    scratch directory for workloads and outputs  default bench/out
#   --workloads  which workloads, comma-separated             default all three
#                  generated  the generated inventory, pretty-printed
#                  minified   the same without whitespace, doubles with 17 digits
#                  corpus     the corpus files joined in one object, repeated
#   --corpus     the corpus directory                         default ../shared/corpus
#   --tarnwick   time this tarnwick binary instead of building one
#   --baseline   a second tarnwick binary, timed beside the first as rows of
#                its own (e.g. the build before a change)
#   --jq-max-mb  largest size jq runs on                      default 100
#   --no-jq      run no jq (otherwise it is installed with apt-get when missing)
#   --keep       keep the outputs of the last run of each command
#   --build-dir  the Release build directory                  default build-release
#   --note       a line for the notes in results.md (e.g. where a binary
#                comes from); may be given more than once
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
build="$root/build-release"
workdir="$bench_dir/out"
use_jq=1
tarnwick=""
pass=()
need_value() { [[ $# -ge 2 ]] || { echo "run.sh: $1 needs a value" >&2; exit 2; }; }
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) need_value "$@"; build=$(realpath -m "$2"); shift 2 ;;
    --workdir) need_value "$@"; workdir=$(realpath -m "$2"); shift 2 ;;
    --tarnwick) need_value "$@"; tarnwick=$(realpath -m "$2"); shift 2 ;;
    --baseline | --corpus) need_value "$@"; pass+=("$1" "$(realpath -m "$2")"); shift 2 ;;
    --no-jq) use_jq=0; shift ;;
    --sizes | --reps | --seed | --jq-max-mb | --workloads | --note)
      [[ $# -ge 2 ]] || { echo "run.sh: $1 needs a value" >&2; exit 2; }
      pass+=("$1" "$2"); shift 2 ;;
    --keep) pass+=("$1"); shift ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

# ---- Tools: jq for the peer rows, GNU time for peak RSS (Debian packages) ----
missing=()
if [[ $use_jq == 1 ]] && ! command -v jq >/dev/null; then missing+=(jq); fi
if [[ ! -x /usr/bin/time ]]; then missing+=(time); fi
if [[ ${#missing[@]} -gt 0 ]] && command -v apt-get >/dev/null && [[ $(id -u) == 0 ]]; then
  echo "== installing ${missing[*]} with apt-get" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q "${missing[@]}" >&2 || { apt-get update -q >&2 && apt-get install -y -q "${missing[@]}" >&2; } || true
fi
jq_bin=""
if [[ $use_jq == 1 ]]; then
  jq_bin=$(command -v jq || true)
  [[ -n $jq_bin ]] || echo "note: jq is not available and could not be installed; jq rows are skipped" >&2
fi

# ---- Build ----
echo "== building (Release) in $build" >&2
mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON >"$build/bench-configure.log" 2>&1; then
  cat "$build/bench-configure.log" >&2
  exit 1
fi
jobs=$(nproc 2>/dev/null || echo 2)
if [[ -z $tarnwick ]]; then
  cmake --build "$build" -j"$jobs" --target tarnwick >&2
  tarnwick="$build/tarnwick"
elif [[ ! -x $tarnwick ]]; then
  echo "run.sh: --tarnwick $tarnwick: not an executable file" >&2
  exit 2
fi
simdjson=""
if [[ -f "$build/bench/cmake_install.cmake" ]]; then
  # The project builds bench/: use its targets (the simdjson peer exists
  # only when simdjson is installed).
  cmake --build "$build" -j"$jobs" --target tarnwick_gen_workload >&2
  gen="$build/bench/tarnwick_gen_workload"
  if cmake --build "$build" -j"$jobs" --target tarnwick_peer_simdjson >"$build/bench-simdjson.log" 2>&1; then
    simdjson="$build/bench/tarnwick_peer_simdjson"
  fi
else
  # Built without bench/ (no Google Benchmark?): the tools need only a compiler.
  mkdir -p "$build/bench-standalone"
  gen="$build/bench-standalone/tarnwick_gen_workload"
  "${CXX:-c++}" -std=c++20 -O2 -o "$gen" "$bench_dir/gen_workload.cc" "$bench_dir/workload.cc"
  if "${CXX:-c++}" -std=c++20 -O3 -DNDEBUG -o "$build/bench-standalone/tarnwick_peer_simdjson" \
      "$bench_dir/peer_simdjson.cc" -lsimdjson >"$build/bench-simdjson.log" 2>&1; then
    simdjson="$build/bench-standalone/tarnwick_peer_simdjson"
  fi
fi

# ---- Run ----
exec python3 "$bench_dir/runner.py" --root "$root" --results-dir "$bench_dir" --workdir "$workdir" \
  --tarnwick "$tarnwick" --gen "$gen" --jq "$jq_bin" --simdjson "$simdjson" "${pass[@]}"
