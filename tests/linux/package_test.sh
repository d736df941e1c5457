#!/bin/sh
# The Debian package as a user meets it. It is made by cpack from a build for
# /usr without the tests, installed by dpkg into a scratch root whose package
# database holds this machine's entries for the package's dependencies (so
# that dpkg checks them as it would here), and used from there: a C host built
# with pkg-config against the installed files, the installed commands, the
# manual pages, udev rules and tmpfiles.d entry; then removed again.
#
# Arguments: the source tree, a work directory (emptied), cmake, cpack, the
# version the package must carry.
set -eu
# The C host of the tests: it calls SetWebAddr as a C user would.
host_source=$(cd "$(dirname "$0")" && pwd)/c_host.c
src=$1
work=$2
cmake=$3
cpack=$4
version=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg dpkg-deb dpkg-query dpkg-shlibdeps dpkg-architecture cc pkg-config; do
  command -v "$tool" >/dev/null || fail "missing $tool (scripts/setup.sh installs it)"
done

rm -rf "$work"
mkdir -p "$work"
generator=
command -v ninja >/dev/null && generator="-G Ninja"
# shellcheck disable=SC2086
"$cmake" -S "$src" -B "$work/build" $generator -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DKEYURL_BUILD_TESTS=OFF > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the package build does not configure"; }
"$cmake" --build "$work/build" -j2 > "$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the package build does not build"; }
(cd "$work/build" && "$cpack" -G DEB -B "$work/out") > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack made no package"; }
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
deb="$work/out/keyurl_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/out")"

# The control fields.
[ "$(dpkg-deb -f "$deb" Package)" = keyurl ] || fail "the package is not named keyurl"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *libc6*) ;; *) fail "Depends '$depends' does not name libc6" ;; esac

# The files: all under /usr, the library in the multiarch directory, the
# rules where udev reads them, the key lock's entry where systemd-tmpfiles
# reads it, and a manual page for every command.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$work/contents"
outside=$(grep -v '^/usr/' "$work/contents" | grep -v '^/$' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for path in /usr/bin/keyurl /usr/bin/keyurl-virtual /usr/bin/keyurl-gadget /usr/include/keyurl.h \
            "/usr/lib/$multiarch/libkeyurl.so.$version" "/usr/lib/$multiarch/libkeyurl.so.1" \
            "/usr/lib/$multiarch/libkeyurl.so" "/usr/lib/$multiarch/pkgconfig/keyurl.pc" \
            /usr/lib/udev/rules.d/70-keyurl.rules /usr/lib/tmpfiles.d/keyurl.conf \
            /usr/share/man/man3/SetWebAddr.3.gz; do
  grep -qx "$path" "$work/contents" || fail "the package has no $path"
done
for program in $(sed -n 's|^/usr/bin/\(..*\)$|\1|p' "$work/contents"); do
  grep -qx "/usr/share/man/man1/$program.1.gz" "$work/contents" ||
    fail "the command $program has no manual page"
done

# A scratch root whose dpkg database knows this machine's dependencies.
root="$work/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: > "$admin/status"
: > "$admin/available"
for dependency in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/ //g'); do
  dpkg-query -s "$dependency:$arch" >> "$admin/status" 2>/dev/null ||
    dpkg-query -s "$dependency" >> "$admin/status" ||
    fail "this machine lacks the dependency $dependency"
  echo >> "$admin/status"
  package=$(dpkg-query -W -f '${binary:Package}' "$dependency:$arch" 2>/dev/null ||
            dpkg-query -W -f '${binary:Package}' "$dependency")
  : > "$admin/info/$package.list"
done
# Maintainer scripts run without chroot (the root has no shell); dpkg tells
# them the root in DPKG_ROOT.
dpkg_root() { dpkg --root="$root" --force-not-root --force-script-chrootless --log=/dev/null "$@"; }
dpkg_root -i "$deb" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i failed"; }
status=$(dpkg --root="$root" -s keyurl | sed -n 's/^Status: //p')
[ "$status" = "install ok installed" ] || fail "after dpkg -i the status is '$status'"

# The installed files are the sources' manual pages and rules.
for page in keyurl.1 keyurl-virtual.1 keyurl-gadget.1 SetWebAddr.3; do
  section=${page##*.}
  gzip -dc "$root/usr/share/man/man$section/$page.gz" | cmp -s - "$src/man/$page" ||
    fail "the installed $page is not the source's"
done
cmp -s "$root/usr/lib/udev/rules.d/70-keyurl.rules" "$src/platform/linux/70-keyurl.rules" ||
  fail "the installed udev rules are not the source's"
cmp -s "$root/usr/lib/tmpfiles.d/keyurl.conf" "$src/platform/linux/keyurl-tmpfiles.conf" ||
  fail "the installed tmpfiles.d entry of the key lock is not the source's"

# A C host, built only from what pkg-config says about the scratch root.
libdir="$root/usr/lib/$multiarch"
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
export PKG_CONFIG_SYSROOT_DIR="$root"
# /usr/include and /usr/lib are the scratch root's here: keep them in the flags.
export PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
flags=$(pkg-config --cflags --libs keyurl) || fail "pkg-config does not know keyurl"
# shellcheck disable=SC2086
cc -M "$host_source" $flags | tr ' \\' '\n\n' | grep -qx "$root/usr/include/keyurl.h" ||
  fail "the host does not build against the installed header ($flags)"
# shellcheck disable=SC2086
cc -Wall -Wextra -Werror -o "$work/host" "$host_source" $flags ||
  fail "a C host does not build against the installed library"
LD_LIBRARY_PATH="$libdir" LD_TRACE_LOADED_OBJECTS=1 "$work/host" |
  grep -q "libkeyurl.so.1 => $libdir/libkeyurl.so.1 " || fail "the host does not load the installed library"
result=$(LD_LIBRARY_PATH="$libdir" "$work/host" http://a.b/ "$work/no-key" 2>/dev/null)
# No key at the path given (so none of this machine's is searched for or
# written): 0 and the write failure message in CP936.
[ "$result" = "0 D0B4C8EBBCD3C3DCCBF8B4EDCEF3A3ACBFC9C4DCCAC7D0B4C3DCC2EBB2BBD5FDC8B7A1A3 $work/no-key" ] ||
  fail "the host got '$result'"

# The installed commands.
for program in keyurl keyurl-virtual keyurl-gadget; do
  [ "$("$root/usr/bin/$program" --version)" = "$program $version" ] || fail "$program --version"
done
"$root/usr/bin/keyurl" set http://a.b/ --device "$work/no-key" 2> "$work/set.err" &&
  fail "keyurl set succeeded with no key at --device"
grep -qF "No key answers at $work/no-key: nothing is there." "$work/set.err" ||
  fail "keyurl set with no key at --device said: $(cat "$work/set.err")"
out=$(LC_ALL=C.UTF-8 "$root/usr/bin/keyurl-virtual" --key-file "$work/key" set https://a.b/) ||
  fail "keyurl-virtual set failed: $out"
[ "$out" = "$(printf '设置成功。\nKey: virtual-key')" ] || fail "keyurl-virtual set printed '$out'"
"$root/usr/bin/keyurl-virtual" --key-file "$work/key" show | grep -qx 'URL     330..     https://a.b/' ||
  fail "keyurl-virtual show does not show the stored address"

# The package's library and programs are hardened as a distribution's are.
sh "$(dirname "$host_source")/hardening_test.sh" "$root" yes > "$work/hardening.log" 2>&1 ||
  { cat "$work/hardening.log"; fail "the package's files lack hardening"; }

# Removed, it leaves nothing behind.
dpkg_root -r keyurl > "$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r failed"; }
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "dpkg -r left $left"

echo "keyurl_${version}_${arch}.deb: $(wc -l < "$work/contents") entries, installs into a scratch root, builds and runs a C host, its commands run, removes cleanly"
