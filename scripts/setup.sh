#!/bin/bash
# Installs what building and testing keyurl needs on a fresh Debian machine
# (run as root): the native toolchain and GoogleTest, clang with libFuzzer
# for the fuzz targets, the MinGW-w64 cross compilers, Wine (64- and
# 32-bit), Xvfb and the zh_CN.UTF-8 locale for the error box tests, and QEMU,
# busybox and cpio for the test VM.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
# Wine's 32-bit loader comes from the i386 architecture; it runs the x86 DLL
# where the kernel runs 32-bit code, and always inside the test VM.
dpkg --add-architecture i386
apt-get update
apt-get install -y --no-install-recommends \
  cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev googletest \
  clang libclang-rt-14-dev \
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 \
  wine64 wine32:i386 xvfb xauth locales python3 \
  qemu-system-x86 busybox-static cpio \
  llvm lld dpkg-dev groff-base
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi
