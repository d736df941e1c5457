#!/bin/sh
# libkeyurl.so as a host program meets it: only SetWebAddr exported, the
# soname, and an installed tree (library, header, pkg-config file, udev
# rules, the key lock's tmpfiles.d entry) that a C program builds against
# with pkg-config and then runs.
# Arguments: the build tree, the built library.
set -eu
# The C host of the tests: it calls SetWebAddr as a C user would.
here=$(cd "$(dirname "$0")" && pwd)
host_source=$here/../c_host.c
build=$1
library=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exported" = "SetWebAddr " ] || fail "exports are '$exported', not only SetWebAddr"

soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libkeyurl.so.1" ] || fail "soname is '$soname'"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage/root" cmake --install "$build" > "$stage/install.log" || fail "install failed"
pc=$(find "$stage/root" -name keyurl.pc)
[ -n "$pc" ] || fail "no keyurl.pc installed"
rules=$(find "$stage/root" -name 70-keyurl.rules)
[ -n "$rules" ] || fail "no udev rules installed"
# The key's node goes to plugdev alone, and only on its way in: the rule
# skips every event but add and change, and matches hidraw nodes only.
# (Which nodes it matches is udev_rule_test.sh's.)
match=$(grep -n '^SUBSYSTEM=="hidraw", KERNEL=="hidraw\*", SUBSYSTEMS=="hid", KERNELS=="0003:3689:8762\.\*", MODE="0660", GROUP="plugdev"$' "$rules" | cut -d: -f1)
[ -n "$match" ] || fail "no rule gives the key's hidraw node to plugdev, mode 0660: $(cat "$rules")"
guard=$(grep -n '^ACTION!="add|change", GOTO="keyurl_end"$' "$rules" | cut -d: -f1)
if [ -z "$guard" ] || [ "$guard" -gt "$match" ]; then fail "no ACTION guard before the key's rule"; fi
label=$(grep -n '^LABEL="keyurl_end"$' "$rules" | cut -d: -f1)
if [ -z "$label" ] || [ "$label" -lt "$match" ]; then fail "the guard's label is not after the key's rule"; fi
! grep -q 'uaccess' "$rules" || fail "the rules give the node to the seat's user, who may not take the key lock"
[ -n "$(find "$stage/root" -path '*/tmpfiles.d/keyurl.conf')" ] ||
  fail "no tmpfiles.d entry of the key lock installed"
[ -n "$(find "$stage/root" -name keyurl.h)" ] || fail "no header installed"

# A host program in C, built only from what pkg-config says.
export PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_SYSROOT_DIR="$stage/root"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$stage/host" "$host_source" $(pkg-config --cflags --libs keyurl) \
  || fail "a C host does not build against the installed library"
readelf -d "$stage/host" | grep -q 'NEEDED.*\[libkeyurl.so.1\]' || fail "the host does not need libkeyurl.so.1"

# A path where no key is (so no key of this machine is searched for or
# written): 0, the write failure message in CP936, the path as it was.
libdir=$(dirname "$(find "$stage/root" -name 'libkeyurl.so.1')")
result=$(LD_LIBRARY_PATH="$libdir" "$stage/host" http://a.b/ "$stage/no-key" 2>/dev/null)
[ "$result" = "0 D0B4C8EBBCD3C3DCCBF8B4EDCEF3A3ACBFC9C4DCCAC7D0B4C3DCC2EBB2BBD5FDC8B7A1A3 $stage/no-key" ] \
  || fail "the host got '$result'"
echo "libkeyurl.so: exports SetWebAddr only, soname $soname, installed tree builds and runs a C host"
