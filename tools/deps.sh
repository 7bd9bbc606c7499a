#!/usr/bin/env bash
# Installs the Debian packages tarnwick needs that are missing, when
# apt-get can be used; otherwise names them.
#
#   tools/deps.sh            what building tarnwick needs: a C++20 compiler,
#                            CMake, make, and the number conversion libraries
#   tools/deps.sh --package  also what building the Debian package with
#                            dpkg-buildpackage needs (debhelper, dpkg-dev),
#                            and lintian to check it
#   tools/deps.sh --dev      also what the tests, the fuzzing and the
#                            benchmarks need (the packaging tools included:
#                            a test builds the package)
#
# Nothing is installed, and nothing is fetched, when everything is there.
set -euo pipefail
dev=0
package=0
case "${1:-}" in
  "") ;;
  --package) package=1 ;;
  --dev) dev=1 package=1 ;;
  -h | --help)
    sed -n '2,14s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  *)
    echo "usage: tools/deps.sh [--package | --dev]" >&2
    exit 2 ;;
esac

need=()
command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/fast_float/fast_float.h ] || need+=(libfast-float-dev)
compgen -G '/usr/include/dragonbox*/dragonbox/dragonbox.h' >/dev/null || need+=(libdragonbox-dev)

if [ $dev -eq 1 ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  command -v clang++ >/dev/null || need+=(clang)
  # libFuzzer's runtime, for the fuzz targets.
  compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
    need+=(libclang-rt-14-dev)
  command -v mandoc >/dev/null || need+=(mandoc)
  [ -x /usr/bin/time ] || need+=(time)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  command -v python3 >/dev/null || need+=(python3)
  command -v strace >/dev/null || need+=(strace)
  command -v jq >/dev/null || need+=(jq)
  [ -f /usr/include/simdjson.h ] || need+=(libsimdjson-dev)
fi

if [ $package -eq 1 ]; then
  command -v dpkg-buildpackage >/dev/null || need+=(dpkg-dev)
  command -v dh >/dev/null || need+=(debhelper)
  command -v lintian >/dev/null || need+=(lintian)
fi

if [ ${#need[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "tarnwick needs: ${need[*]} (install them with your package manager)" >&2
  exit 1
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
