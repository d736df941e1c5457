#!/bin/sh
# The Debian packages as a user meets them. They are made by cpack from a
# build for /usr without the tests: libkeyurl1 (the library), libkeyurl-dev
# (header, .so link, pkg-config and CMake files), keyurl (the commands,
# manual pages, udev rules, tmpfiles.d entry) and python3-keyurl (the Python
# package). lintian reports nothing on any of them. They are installed by
# dpkg into a scratch root whose package database holds this machine's
# entries for their dependencies (so that dpkg checks them as it would
# here), and used from there: a C host built with pkg-config and a C and a
# C++ project built with find_package against the installed files, the
# Python package imported and called, the installed commands, the manual
# pages, udev rules and tmpfiles.d entry; then removed, and purged with
# keyurl-gadget's state, without following a link planted there.
#
# Arguments: the source tree, a work directory (emptied), cmake, cpack, the
# version the packages must carry (before the Debian revision).
set -eu
# The C host of the tests: it calls SetWebAddr as a C user would.
here=$(cd "$(dirname "$0")" && pwd)
host_source=$here/../c_host.c
src=$1
work=$2
cmake=$3
cpack=$4
version=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg dpkg-deb dpkg-query dpkg-shlibdeps dpkg-architecture dpkg-parsechangelog cc \
            pkg-config lintian readelf; do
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
# The version of the packaging is the Debian changelog's latest entry.
debian_version=$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -S Version)
case "$debian_version" in "$version"-[0-9]*) ;; *) fail "the changelog's version $debian_version is not $version-N" ;; esac
packages="libkeyurl1 libkeyurl-dev keyurl python3-keyurl"
# The Python package is the same on every architecture.
arch_of() { if [ "$1" = python3-keyurl ]; then echo all; else echo "$arch"; fi; }
deb_of() { echo "$work/out/${1}_${debian_version}_$(arch_of "$1").deb"; }
for package in $packages; do
  [ -f "$(deb_of "$package")" ] || fail "no $(deb_of "$package"); cpack made: $(ls "$work/out")"
done
made=$(ls "$work/out"/*.deb | wc -l)
[ "$made" -eq 4 ] || fail "cpack made $made packages: $(ls "$work/out")"

# lintian, as Debian runs it on an upload: not one error or warning. Each
# override the packages carry gives its reason in a comment right above it.
# shellcheck disable=SC2046
lintian --fail-on error,warning $(for package in $packages; do deb_of "$package"; done) \
  > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian reports on the packages"; }
! grep -q '^[EW]: ' "$work/lintian.log" || { cat "$work/lintian.log"; fail "lintian reports on the packages"; }
awk '/^#/ { reason = 1; next } /^[^ ]/ && !reason { print FILENAME ": " $0 } { reason = 0 }' \
  "$src/packaging/debian/lintian-overrides" > "$work/overrides-without-reason"
[ ! -s "$work/overrides-without-reason" ] ||
  fail "lintian overrides without a reason: $(cat "$work/overrides-without-reason")"

# The control fields: each package depends on what its files need, the
# development files on the library of exactly their version.
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
for package in $packages; do
  [ "$(field "$package" Package)" = "$package" ] || fail "$package is named $(field "$package" Package)"
  [ "$(field "$package" Version)" = "$debian_version" ] || fail "$package has version $(field "$package" Version)"
  [ "$(field "$package" Architecture)" = "$(arch_of "$package")" ] ||
    fail "$package has architecture $(field "$package" Architecture)"
  [ "$(field "$package" Maintainer)" = "keyurl developers <keyurl@lists.keyurl.org>" ] ||
    fail "$package's maintainer is '$(field "$package" Maintainer)'"
done
for package in libkeyurl1 keyurl; do
  case "$(field "$package" Depends)" in *libc6*) ;; *) fail "$package's Depends '$(field "$package" Depends)' does not name libc6" ;; esac
done
[ "$(field libkeyurl-dev Depends)" = "libkeyurl1 (= $debian_version)" ] ||
  fail "libkeyurl-dev depends on '$(field libkeyurl-dev Depends)'"
[ "$(field python3-keyurl Depends)" = "python3, libkeyurl1 (>= $version)" ] ||
  fail "python3-keyurl depends on '$(field python3-keyurl Depends)'"
# The library is registered for dpkg-shlibdeps of programs that link it, and
# the loader's cache is refreshed by dpkg's ldconfig trigger alone.
dpkg-deb --ctrl-tarfile "$(deb_of libkeyurl1)" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ' \
  > "$work/library-control"
[ "$(cat "$work/library-control")" = "control md5sums shlibs triggers " ] ||
  fail "libkeyurl1's control files are $(cat "$work/library-control")"
[ "$(dpkg-deb -I "$(deb_of libkeyurl1)" shlibs)" = "libkeyurl 1 libkeyurl1 (>= $version)" ] ||
  fail "libkeyurl1's shlibs: $(dpkg-deb -I "$(deb_of libkeyurl1)" shlibs)"
[ "$(dpkg-deb -I "$(deb_of libkeyurl1)" triggers)" = "activate-noawait ldconfig" ] ||
  fail "libkeyurl1's triggers: $(dpkg-deb -I "$(deb_of libkeyurl1)" triggers)"

# The files: all under /usr, each in one package, each where Debian wants it:
# the library in the multiarch directory, the rules where udev reads them,
# the key lock's entry where systemd-tmpfiles reads it, a manual page for
# every command, and each package's copyright and changelog.
for package in $packages; do
  dpkg-deb -c "$(deb_of "$package")" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' > "$work/$package.contents"
  outside=$(grep -v '^/usr/' "$work/$package.contents" || true)
  [ -z "$outside" ] || fail "$package has files outside /usr: $outside"
  for doc in copyright changelog.Debian.gz; do
    grep -qx "/usr/share/doc/$package/$doc" "$work/$package.contents" || fail "$package has no /usr/share/doc/$package/$doc"
  done
done
cat "$work"/*.contents | sort | uniq -d > "$work/shared"
[ ! -s "$work/shared" ] || fail "files in more than one package: $(cat "$work/shared")"
lib=/usr/lib/$multiarch
for entry in "libkeyurl1 $lib/libkeyurl.so.$version" "libkeyurl1 $lib/libkeyurl.so.1" \
             "libkeyurl-dev /usr/include/keyurl.h" "libkeyurl-dev $lib/libkeyurl.so" \
             "libkeyurl-dev $lib/pkgconfig/keyurl.pc" "libkeyurl-dev $lib/cmake/keyurl/keyurlConfig.cmake" \
             "libkeyurl-dev $lib/cmake/keyurl/keyurlConfigVersion.cmake" \
             "libkeyurl-dev $lib/cmake/keyurl/keyurl-targets.cmake" \
             "keyurl /usr/bin/keyurl" "keyurl /usr/bin/keyurl-virtual" "keyurl /usr/bin/keyurl-gadget" \
             "keyurl /usr/lib/udev/rules.d/70-keyurl.rules" "keyurl /usr/lib/tmpfiles.d/keyurl.conf" \
             "python3-keyurl /usr/lib/python3/dist-packages/keyurl/__init__.py" \
             "python3-keyurl /usr/lib/python3/dist-packages/keyurl/py.typed" \
             "python3-keyurl /usr/lib/python3/dist-packages/keyurl-$version.dist-info/METADATA" \
             "python3-keyurl /usr/share/doc/python3-keyurl/README.md" \
             "libkeyurl1 /usr/share/lintian/overrides/libkeyurl1" \
             "libkeyurl-dev /usr/share/lintian/overrides/libkeyurl-dev" \
             "keyurl /usr/share/lintian/overrides/keyurl"; do
  package=${entry%% *}
  path=${entry#* }
  grep -qx "$path" "$work/$package.contents" || fail "$package has no $path"
done
# python3-keyurl: the package's modules, every one, root's and readable by
# all (files 0644, directories 0755), and nothing compiled.
dpkg-deb -c "$(deb_of python3-keyurl)" | awk '{print $1, $2, $6}' |
  grep ' \./usr/lib/python3/' > "$work/python-modes"
awk '!(($1 == "-rw-r--r--" || $1 == "drwxr-xr-x") && $2 == "root/root")' "$work/python-modes" \
  > "$work/python-bad-modes"
[ ! -s "$work/python-bad-modes" ] || fail "python3-keyurl's files' modes: $(cat "$work/python-bad-modes")"
(cd "$src/python" && find keyurl -type f \( -name '*.py' -o -name py.typed \) | sort) > "$work/python-sources"
sed -n 's|^/usr/lib/python3/dist-packages/\(keyurl/.*\)$|\1|p' "$work/python3-keyurl.contents" | sort \
  > "$work/python-packaged"
cmp -s "$work/python-sources" "$work/python-packaged" ||
  fail "python3-keyurl holds $(cat "$work/python-packaged"), not python/'s $(cat "$work/python-sources")"
grep -qx /usr/share/man/man3/SetWebAddr.3.gz "$work/libkeyurl-dev.contents" ||
  fail "libkeyurl-dev has no SetWebAddr(3), the page of the function its header declares"
for program in $(sed -n 's|^/usr/bin/\(..*\)$|\1|p' "$work/keyurl.contents"); do
  grep -qx "/usr/share/man/man1/$program.1.gz" "$work/keyurl.contents" ||
    fail "the command $program has no manual page"
done

# A scratch root whose dpkg database knows this machine's dependencies.
root="$work/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: > "$admin/status"
: > "$admin/available"
depends=$(for package in $packages; do field "$package" Depends; echo; done | tr ',' '\n' |
  sed 's/(.*)//; s/|.*//; s/ //g' | grep -v '^$' | grep -v '^libkeyurl1$' | sort -u)
for dependency in $depends; do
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
# shellcheck disable=SC2046
dpkg_root -i $(for package in $packages; do deb_of "$package"; done) > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "dpkg -i failed"; }
for package in $packages; do
  status=$(dpkg --root="$root" -s "$package" | sed -n 's/^Status: //p')
  [ "$status" = "install ok installed" ] || fail "after dpkg -i $package's status is '$status'"
done

# The installed ELF files are stripped (Debian keeps symbols in -dbgsym
# packages), and each package's copyright is the licence, machine-readable.
for file in "$root/usr/bin/keyurl" "$root/usr/bin/keyurl-virtual" "$root/usr/bin/keyurl-gadget" \
            "$root/usr/lib/$multiarch/libkeyurl.so.$version"; do
  ! readelf -S "$file" | grep -q '\.symtab' || fail "$file is not stripped"
done
for package in $packages; do
  copyright=$root/usr/share/doc/$package/copyright
  head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package's copyright is not in the machine-readable format"
  grep -qx 'License: Expat' "$copyright" || fail "$package's copyright does not name the Expat (MIT) licence"
  sed -n '/^License: Expat$/,$p' "$copyright" | sed '1d; s/^ //; s/^\.$//' > "$work/licence"
  sed '1,/^Copyright (c)/d' "$src/LICENSE" | sed '1{/^$/d}' | cmp -s - "$work/licence" ||
    fail "$package's copyright does not carry the text of LICENSE"
  gzip -dc "$root/usr/share/doc/$package/changelog.Debian.gz" | cmp -s - "$src/packaging/debian/changelog" ||
    fail "$package's changelog.Debian.gz is not packaging/debian/changelog"
done

# The installed files are the sources' manual pages and rules.
for page in keyurl.1 keyurl-virtual.1 keyurl-gadget.1 SetWebAddr.3; do
  section=${page##*.}
  gzip -dc "$root/usr/share/man/man$section/$page.gz" | cmp -s - "$src/man/$page" ||
    fail "the installed $page is not the source's"
done
while read -r module; do
  cmp -s "$root/usr/lib/python3/dist-packages/$module" "$src/python/$module" ||
    fail "the installed $module is not the source's"
done < "$work/python-sources"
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

# The Python package, imported from the scratch root's dist-packages as
# Debian's python3 imports it from /usr/lib/python3/dist-packages, calls the
# installed library found by its soname: the path of no key gives 0, the
# write failure message as text and as code page 936 bytes, and the path.
# Root's import leaves byte-compiled files there, which removing the package
# must take away.
command -v python3 >/dev/null || fail "missing python3"
python_result=$(env -i PATH="$PATH" LANG=C.UTF-8 PYTHONIOENCODING=utf-8 \
  PYTHONPATH="$root/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" python3 -c '
import importlib.metadata, sys, keyurl
r = keyurl.set_web_addr("http://例.cn/", sys.argv[1])
print(keyurl.__file__, importlib.metadata.version("keyurl"), keyurl.url_bytes("例").hex())
print(r.ok, r.returned, r.message, r.message_bytes.hex().upper(), r.device_path)' "$work/no-key" \
  2> "$work/python.err") || fail "the Python package does not run: $python_result $(cat "$work/python.err")"
# The library's box, on Linux a line on standard error, and nothing else.
[ "$(cat "$work/python.err")" = "写入加密锁错误，可能是写密码不正确。" ] ||
  fail "the Python package's standard error: $(cat "$work/python.err")"
[ "$python_result" = "$root/usr/lib/python3/dist-packages/keyurl/__init__.py $version c0fd
False 0 写入加密锁错误，可能是写密码不正确。 D0B4C8EBBCD3C3DCCBF8B4EDCEF3A3ACBFC9C4DCCAC7D0B4C3DCC2EBB2BBD5FDC8B7A1A3 $work/no-key" ] ||
  fail "the Python package gave: $python_result"
[ -d "$root/usr/lib/python3/dist-packages/keyurl/__pycache__" ] ||
  fail "importing keyurl as root left no __pycache__ to test its removal with"

# C and C++ projects that find the installed files by find_package.
sh "$here/../../consumer/consumer_test.sh" native "$work/consumer" "$cmake" "$root/usr" \
  > "$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "a find_package project does not build against the packages"; }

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
[ "$out" = "$(printf '设置成功。\nKey: virtual key in %s' "$work/key")" ] || fail "keyurl-virtual set printed '$out'"
"$root/usr/bin/keyurl-virtual" --key-file "$work/key" show | grep -qx 'URL     330..     https://a.b/' ||
  fail "keyurl-virtual show does not show the stored address"

# The package's library and programs are hardened as a distribution's are.
sh "$here/hardening_test.sh" "$root" yes > "$work/hardening.log" 2>&1 ||
  { cat "$work/hardening.log"; fail "the package's files lack hardening"; }

# keyurl-gadget's state as the gadget and its unit leave it: the key file
# (with the write password) in /var/lib/keyurl-gadget, the lock in
# /run/keyurl-gadget, and in each a link another hand put there, to files
# that are not the package's.
mkdir -p "$work/outside/dir"
echo keep > "$work/outside/file"
echo keep > "$work/outside/dir/file"
plant_gadget_state() {
  for dir in "$root/var/lib/keyurl-gadget" "$root/run/keyurl-gadget"; do
    mkdir -p "$dir/ffs"
    chmod 700 "$dir"
    echo key > "$dir/key"
    ln -s "$work/outside/file" "$dir/file-link"
    ln -s "$work/outside/dir" "$dir/dir-link"
    ln -s "$work/outside/dir" "$dir/ffs/nested-link"
  done
}
outside_kept() {
  [ "$(cat "$work/outside/file" "$work/outside/dir/file")" = "$(printf 'keep\nkeep')" ] ||
    fail "purging keyurl followed a link: $(ls -lR "$work/outside")"
}
plant_gadget_state

# Removed, the packages leave the gadget's state; purged, they leave nothing.
# shellcheck disable=SC2086
dpkg_root --remove $packages > "$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg --remove failed"; }
[ -f "$root/var/lib/keyurl-gadget/key" ] && [ -f "$root/run/keyurl-gadget/key" ] ||
  fail "removing keyurl (not purging) took the gadget's state"
# shellcheck disable=SC2086
dpkg_root --purge $packages > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge failed"; }
outside_kept
for dir in "$root/var/lib/keyurl-gadget" "$root/run/keyurl-gadget"; do
  [ ! -e "$dir" ] && [ ! -L "$dir" ] || fail "purging keyurl left $dir: $(ls -lR "$dir")"
done
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "dpkg --purge left $left"

# The gadget's directories themselves links: purge removes the links, not
# what they name.
# shellcheck disable=SC2046
dpkg_root -i $(deb_of libkeyurl1) $(deb_of keyurl) > "$work/install2.log" 2>&1 ||
  { cat "$work/install2.log"; fail "dpkg -i failed the second time"; }
mkdir -p "$root/var/lib" "$root/run"
ln -s "$work/outside/dir" "$root/var/lib/keyurl-gadget"
ln -s "$work/outside" "$root/run/keyurl-gadget"
dpkg_root --purge keyurl libkeyurl1 > "$work/purge2.log" 2>&1 || { cat "$work/purge2.log"; fail "dpkg --purge failed the second time"; }
outside_kept
for dir in "$root/var/lib/keyurl-gadget" "$root/run/keyurl-gadget"; do
  [ ! -L "$dir" ] || fail "purging keyurl left the link $dir"
done

# A gadget still running has its FunctionFS mounted in /run/keyurl-gadget/dummy_udc.0.ffs:
# purge leaves that mount, and what is in it, alone, and still succeeds. In
# a mount namespace of its own, so that the mount goes with it whatever
# happens.
# shellcheck disable=SC2046
dpkg_root -i $(deb_of libkeyurl1) $(deb_of keyurl) > "$work/install3.log" 2>&1 ||
  { cat "$work/install3.log"; fail "dpkg -i failed the third time"; }
mkdir -p "$root/var/lib/keyurl-gadget" "$root/run/keyurl-gadget/dummy_udc.0.ffs"
echo key > "$root/var/lib/keyurl-gadget/key"
unshare -m --propagation private sh -c '
  mount -t tmpfs tmpfs "$1/run/keyurl-gadget/dummy_udc.0.ffs" || { echo "no tmpfs mounted"; exit 1; }
  echo ep0 > "$1/run/keyurl-gadget/dummy_udc.0.ffs/ep0"
  dpkg --root="$1" --force-not-root --force-script-chrootless --log=/dev/null --purge keyurl libkeyurl1 ||
    { echo "dpkg --purge failed"; exit 1; }
  [ "$(cat "$1/run/keyurl-gadget/dummy_udc.0.ffs/ep0")" = ep0 ] || { echo "the mounted FunctionFS was emptied"; exit 1; }
' sh "$root" > "$work/purge3.log" 2>&1 || { cat "$work/purge3.log"; fail "purging with a gadget's FunctionFS mounted"; }
[ ! -e "$root/var/lib/keyurl-gadget" ] || fail "purging with a FunctionFS mounted left /var/lib/keyurl-gadget"
rm -r "$root/run/keyurl-gadget"

echo "libkeyurl1, libkeyurl-dev, keyurl, python3-keyurl $debian_version: lintian-clean, install into a scratch root, a C host (pkg-config), C and C++ projects (find_package) and the Python package build and run, the commands run, removed cleanly, purged with the gadget's state and no link followed"
