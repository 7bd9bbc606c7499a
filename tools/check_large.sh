#!/bin/sh
# Merges a 1 GB document (inventory-shaped, from the benchmark generator)
# with an array-by-name delta and checks that the run succeeds and that its
# peak memory stays within three times the source's size: nothing in
# reading, merging or writing may grow faster than the input.
# Arguments: the tarnwick binary, the workload generator.
set -eu
tool=$1
gen=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-large-XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$gen" --mb 1000 --out "$dir" >/dev/null
size=$(stat -c %s "$dir/source.json")
cd "$dir"
/usr/bin/time -f %M -o rss.txt "$tool" merge + source.json delta_array.json out.json
result=$(tail -n 1 tarnwick.log | sed 's/^[^ ]* [^ ]* [^ ]* //')
rss_kb=$(cat rss.txt)
echo "source $size bytes, peak RSS $rss_kb KiB, result $result"
[ "$result" = "<nil>" ] || { echo "the merge failed"; exit 1; }
[ -s out.json ] || { echo "nothing written"; exit 1; }
[ $((rss_kb * 1024)) -le $((size * 3)) ] || { echo "peak memory above three times the source"; exit 1; }
