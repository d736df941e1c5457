#!/bin/bash
# Installs what keyurl needs on a fresh Debian machine (run as root).
#
#   bash scripts/setup.sh           what building keyurl and the demo need:
#                                   a C++ compiler, CMake and Ninja
#   bash scripts/setup.sh --tests   also what the tests need: GoogleTest,
#                                   clang with libFuzzer, the MinGW-w64 cross
#                                   compilers and Wine (64- and 32-bit), Xvfb
#                                   and the zh_CN.UTF-8 locale for the error
#                                   box tests, QEMU, busybox and cpio for the
#                                   test VM, the ARM cross compilers and
#                                   qemu-user for the gadget's ARM builds,
#                                   Mono and Free Pascal for the example
#                                   hosts, lintian for the packages, udev for
#                                   the udev rule, ccache for the builds
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
case ${1:-} in
  "") tests=0 ;;
  --tests) tests=1 ;;
  *) echo "usage: bash scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

if [ "$tests" = 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends cmake ninja-build g++ make
  exit 0
fi

# Wine's 32-bit loader comes from the i386 architecture; it runs the x86 DLL
# where the kernel runs 32-bit code, and always inside the test VM.
dpkg --add-architecture i386
apt-get update
apt-get install -y --no-install-recommends \
  cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev googletest \
  clang libclang-rt-14-dev \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
  wine64 wine32:i386 xvfb xauth locales python3 python3-pip python3-setuptools python3-wheel \
  qemu-system-x86 busybox-static cpio \
  llvm lld dpkg-dev groff-base \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user \
  mono-mcs mono-runtime libmono-i18n-cjk4.0-cil fp-compiler fp-units-rtl \
  lintian systemd udev ccache
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi
