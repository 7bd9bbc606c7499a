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
#   tools/deps.sh --cross ARCH...
#                            also what tools/cross_test.sh needs to build
#                            and test for those Debian architectures: the
#                            cross compiler, qemu-user, and GoogleTest and
#                            dragonbox of the architecture (which it adds
#                            to dpkg's foreign architectures)
#
# Nothing is installed, and nothing is fetched, when everything is there.
set -euo pipefail
dev=0
package=0
cross=()
case "${1:-}" in
  "") ;;
  --package) package=1 ;;
  --dev) dev=1 package=1 ;;
  --cross)
    shift
    cross=("$@")
    [ ${#cross[@]} -gt 0 ] || { echo "usage: tools/deps.sh --cross ARCH..." >&2; exit 2; } ;;
  -h | --help)
    sed -n '2,20s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  *)
    echo "usage: tools/deps.sh [--package | --dev | --cross ARCH...]" >&2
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

# For each architecture: the compiler's triplet, the multiarch directory
# and qemu-user's name for it.
foreign=()
for arch in "${cross[@]}"; do
  case "$arch" in
    arm64) triplet=aarch64-linux-gnu multiarch=$triplet qemu=aarch64 ;;
    armel) triplet=arm-linux-gnueabi multiarch=$triplet qemu=arm ;;
    armhf) triplet=arm-linux-gnueabihf multiarch=$triplet qemu=arm ;;
    i386) triplet=i686-linux-gnu multiarch=i386-linux-gnu qemu=i386 ;;
    mips64el) triplet=mips64el-linux-gnuabi64 multiarch=$triplet qemu=mips64el ;;
    ppc64el) triplet=powerpc64le-linux-gnu multiarch=$triplet qemu=ppc64le ;;
    s390x) triplet=s390x-linux-gnu multiarch=$triplet qemu=s390x ;;
    *) echo "tools/deps.sh: unknown architecture $arch" >&2; exit 2 ;;
  esac
  command -v "$triplet-g++" >/dev/null || need+=("g++-$triplet")
  command -v "qemu-$qemu" >/dev/null || need+=(qemu-user)
  [ -f "/usr/lib/$multiarch/libgtest.a" ] || need+=("libgtest-dev:$arch")
  compgen -G "/usr/lib/$multiarch/cmake/dragonbox-*" >/dev/null || need+=("libdragonbox-dev:$arch")
  # On i386 the binaries run under the emulator with the architecture's own
  # C and C++ libraries (tools/cross/toolchain.cmake says why).
  if [ "$arch" = i386 ] && [ ! -f "/usr/lib/$multiarch/libstdc++.so.6" ]; then need+=("libstdc++6:$arch"); fi
  dpkg --print-foreign-architectures 2>/dev/null | grep -qx "$arch" || foreign+=("$arch")
done
if [ ${#cross[@]} -gt 0 ]; then
  # The tests of a cross build: the scripts, and the manual page's.
  command -v python3 >/dev/null || need+=(python3)
  command -v mandoc >/dev/null || need+=(mandoc)
fi

if [ ${#need[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "tarnwick needs: ${need[*]} (install them with your package manager)" >&2
  exit 1
fi
for arch in "${foreign[@]}"; do dpkg --add-architecture "$arch"; done
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $(printf "%s\n" "${need[@]}" | sort -u)
