#!/bin/bash
# Installs what building and testing keyurl needs on a fresh Debian machine
# (run as root): the native toolchain and GoogleTest, the MinGW-w64 cross
# compilers, Wine, Xvfb and the zh_CN.UTF-8 locale for the error box tests.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev googletest \
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 \
  wine64 xvfb xauth locales python3 \
  llvm lld dpkg-dev groff-base
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi
