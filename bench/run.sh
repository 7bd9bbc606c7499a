#!/usr/bin/env bash
# Times tarnwick beside jq, a plain simdjson rewriter and cp on the generated,
# minified and corpus workloads, and writes the table to bench/results.md
# (see bench/README.md). Builds tarnwick in Release first unless --tarnwick
# names a binary. Reports only: no time fails it.
#
#   bench/run.sh [--sizes 10,60,500] [--reps 5] [--seed 1] [--workdir DIR]
#                [--workloads generated,minified,corpus] [--corpus DIR]
#                [--tarnwick BIN] [--baseline BIN]
#                [--jq-max-mb 100] [--no-jq] [--build-dir DIR] [--results FILE]
#                [--note TEXT]
#
#   --sizes      workload sizes in MB (10^6 bytes)            default 10,60,500
#   --reps       timed rounds                                 default 5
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
#   --build-dir  the Release build directory                  default build-release
#   --results    the markdown file the table goes to          default bench/results.md
#   --note       a line for the notes under the table; may be given more than once
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
build="$root/build-release"
workdir="$bench_dir/out"
results="$bench_dir/results.md"
use_jq=1
tarnwick=""
pass=()
need_value() { [[ $# -ge 2 ]] || { echo "run.sh: $1 needs a value" >&2; exit 2; }; }
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) need_value "$@"; build=$(realpath -m "$2"); shift 2 ;;
    --workdir) need_value "$@"; workdir=$(realpath -m "$2"); shift 2 ;;
    --results) need_value "$@"; results=$(realpath -m "$2"); shift 2 ;;
    --tarnwick) need_value "$@"; tarnwick=$(realpath -m "$2"); shift 2 ;;
    --baseline | --corpus) need_value "$@"; pass+=("$1" "$(realpath -m "$2")"); shift 2 ;;
    --no-jq) use_jq=0; shift ;;
    --sizes | --reps | --seed | --jq-max-mb | --workloads | --note) need_value "$@"; pass+=("$1" "$2"); shift 2 ;;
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
cmake --build "$build" -j"$jobs" --target tarnwick_gen_workload >&2
gen="$build/bench/tarnwick_gen_workload"
simdjson=""
if cmake --build "$build" -j"$jobs" --target tarnwick_peer_simdjson >"$build/bench-simdjson.log" 2>&1; then
  simdjson="$build/bench/tarnwick_peer_simdjson"
fi

# ---- Run ----
exec python3 "$bench_dir/runner.py" --root "$root" --results "$results" --workdir "$workdir" \
  --tarnwick "$tarnwick" --gen "$gen" --jq "$jq_bin" --simdjson "$simdjson" "${pass[@]}"
