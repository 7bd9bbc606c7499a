#!/usr/bin/env bash
# Builds tarnwick and runs the whole test suite: once in a normal build,
# once under AddressSanitizer and UndefinedBehaviorSanitizer, and once with
# the word-at-a-time paths that machines without SSE2 take; then each fuzz
# target briefly on its corpus; then cross-built for arm64, i386 and s390x
# under qemu-user (tools/cross_test.sh). The tests and benchmarks are asked for
# here (a plain build makes the binary alone), and warnings are errors.
# About 23 minutes on a 2-core machine and about 1 GB of disk; the README's
# quick test command is its first build and ctest, without the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh --dev
jobs=$(nproc)
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTARNWICK_BENCH=ON -DTARNWICK_WERROR=ON)

cmake -S . -B build "${flags[@]}"
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

cmake -S . -B build-asan "${flags[@]}" -DTARNWICK_SANITIZE=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure

cmake -S . -B build-scalar "${flags[@]}" -DTARNWICK_BENCH=OFF -DTARNWICK_SCALAR=ON
cmake --build build-scalar -j"$jobs"
ctest --test-dir build-scalar -j"$jobs" --output-on-failure

fuzz/run.sh --seconds "${TARNWICK_FUZZ_SECONDS:-40}"

# The whole suite cross-built for a 64-bit little-endian, a 32-bit and a
# big-endian architecture and run under qemu-user, its outputs compared
# with this machine's; the fault-injection tests at a stride there.
TARNWICK_FAULT_STRIDE=${TARNWICK_FAULT_STRIDE:-4} tools/cross_test.sh arm64 i386 s390x
