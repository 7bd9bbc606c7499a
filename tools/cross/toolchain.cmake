# A cross build of tarnwick with Debian's cross compilers, for the Debian
# architecture in TARNWICK_CROSS_ARCH (set on the command line or in the
# environment): arm64, armel, armhf, i386, mips64el, ppc64el or s390x.
# Libraries for the target (GoogleTest, dragonbox) are the architecture's
# own multiarch packages; the tests run under qemu-user.
# tools/cross_test.sh installs what this needs and runs the tests.
if(NOT TARNWICK_CROSS_ARCH)
  set(TARNWICK_CROSS_ARCH "$ENV{TARNWICK_CROSS_ARCH}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_CROSS_ARCH)

# Debian architecture, compiler triplet, multiarch directory, qemu-user
# emulator, CMAKE_SYSTEM_PROCESSOR.
set(_tarnwick_arches
  arm64    aarch64-linux-gnu         aarch64-linux-gnu         aarch64  aarch64
  armel    arm-linux-gnueabi         arm-linux-gnueabi         arm      arm
  armhf    arm-linux-gnueabihf       arm-linux-gnueabihf       arm      arm
  i386     i686-linux-gnu            i386-linux-gnu            i386     i686
  mips64el mips64el-linux-gnuabi64   mips64el-linux-gnuabi64   mips64el mips64
  ppc64el  powerpc64le-linux-gnu     powerpc64le-linux-gnu     ppc64le  ppc64le
  s390x    s390x-linux-gnu           s390x-linux-gnu           s390x    s390x)
list(FIND _tarnwick_arches "${TARNWICK_CROSS_ARCH}" _at)
if(_at LESS 0 OR NOT TARNWICK_CROSS_ARCH)
  message(FATAL_ERROR "TARNWICK_CROSS_ARCH is '${TARNWICK_CROSS_ARCH}': one of arm64, armel, armhf, i386, mips64el, ppc64el, s390x")
endif()
math(EXPR _at1 "${_at} + 1")
math(EXPR _at2 "${_at} + 2")
math(EXPR _at3 "${_at} + 3")
math(EXPR _at4 "${_at} + 4")
list(GET _tarnwick_arches ${_at1} _triplet)
list(GET _tarnwick_arches ${_at2} _multiarch)
list(GET _tarnwick_arches ${_at3} _qemu)
list(GET _tarnwick_arches ${_at4} _processor)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_processor})
set(CMAKE_CXX_COMPILER ${_triplet}-g++)
set(CMAKE_C_COMPILER ${_triplet}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${_multiarch})
# Packages of the target's architecture only, from the multiarch
# directories; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Test programs run under the emulator, with the cross compiler's C and C++
# libraries; on i386 with the architecture's own, installed as multiarch
# packages (the cross compiler's, through qemu's -L, stall an i386 program
# that starts a thread).
if(TARNWICK_CROSS_ARCH STREQUAL "i386")
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${_qemu})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${_qemu};-L;/usr/${_triplet})
endif()
