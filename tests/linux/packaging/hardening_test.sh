#!/bin/sh
# The installed library and programs carry a distribution's hardening, read
# from the ELF files as a distribution's checks read them:
# - full RELRO: a GNU_RELRO segment and every symbol bound at load (BIND_NOW);
# - a stack that is not executable, and no relocations in the code (TEXTREL);
# - the programs position-independent (type DYN, flag PIE);
# - the stack protector: every one of them has functions with local arrays,
#   so each calls __stack_chk_fail;
# - in an optimised build, _FORTIFY_SOURCE: each calls checked variants
#   (__snprintf_chk, ...), and none calls printf, fprintf, vprintf, vfprintf,
#   dprintf or vdprintf, which fortified code always calls checked.
#
# Arguments: ROOT FORTIFY [CMAKE BUILD]. ROOT is a tree the files are
# installed in; with CMAKE and BUILD, BUILD is installed into ROOT (emptied)
# first, and ROOT is removed at the end. FORTIFY is "yes" for an optimised
# build, "no" for one without optimisation, which goes without _FORTIFY_SOURCE.
set -eu
root=$1
fortify=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v readelf >/dev/null || fail "readelf is missing (binutils): the hardening cannot be checked"
case "$fortify" in yes|no) ;; *) fail "FORTIFY must be yes or no, not '$fortify'" ;; esac

if [ $# -ge 4 ]; then
  cmake=$3
  build=$4
  rm -rf "$root"
  trap 'rm -rf "$root"' EXIT
  DESTDIR="$root" "$cmake" --install "$build" > /dev/null || fail "cmake --install $build failed"
fi

# One file of the name under ROOT (the library's directory follows the
# prefix and the architecture), not counting share/ (a package's lintian
# overrides are named for it, as the commands' package is).
find_one() {
  found=$(find "$root" -name "$1" \( -type f -o -type l \) ! -path '*/share/*')
  [ -n "$found" ] || fail "nothing named $1 under $root"
  [ "$(echo "$found" | wc -l)" -eq 1 ] || fail "more than one $1 under $root: $found"
  echo "$found"
}

problems=""
problem() { problems="$problems
  $1: $2"; }

check() {
  file=$1
  kind=$2
  name=$(basename "$file")
  header=$(readelf -hW "$file") || fail "readelf cannot read $file"
  segments=$(readelf -lW "$file") || fail "readelf cannot read the segments of $file"
  dynamic=$(readelf -dW "$file") || fail "readelf cannot read the dynamic section of $file"
  symbols=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
  [ -n "$symbols" ] || fail "readelf finds no undefined dynamic symbols in $file"

  if ! echo "$segments" | grep -q '^ *GNU_RELRO '; then problem "$name" "no GNU_RELRO segment"; fi
  if ! echo "$dynamic" | grep -Eq '\(BIND_NOW\)|\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) .*Flags:.* NOW( |$)'; then
    problem "$name" "not bound at load (no BIND_NOW): RELRO is partial"
  fi
  if echo "$dynamic" | grep -q '(TEXTREL)'; then problem "$name" "relocations in its code (TEXTREL)"; fi
  stack=$(echo "$segments" | awk '$1 == "GNU_STACK" { print $7 }')
  if [ "$stack" != RW ]; then problem "$name" "stack segment '$stack', not RW"; fi
  if [ "$kind" = program ]; then
    if ! echo "$header" | grep -Eq '^ *Type: +DYN '; then
      problem "$name" "not position-independent (type is not DYN)"
    fi
    if ! echo "$dynamic" | grep -Eq '\(FLAGS_1\) .*Flags:.* PIE( |$)'; then problem "$name" "no PIE flag"; fi
  fi
  if ! echo "$symbols" | grep -qx '__stack_chk_fail'; then
    problem "$name" "no stack protector (no call of __stack_chk_fail)"
  fi
  checked=$(echo "$symbols" | grep -x '__.*_chk' | grep -vx '__stack_chk_fail' | tr '\n' ' ')
  if [ "$fortify" = yes ]; then
    if [ -z "$checked" ]; then problem "$name" "no checked calls (__*_chk): not built with _FORTIFY_SOURCE"; fi
    unchecked=$(echo "$symbols" | grep -Ex 'printf|fprintf|vprintf|vfprintf|dprintf|vdprintf' | tr '\n' ' ')
    if [ -n "$unchecked" ]; then
      problem "$name" "calls from code without _FORTIFY_SOURCE: $unchecked"
    fi
  fi
  echo "$name ($kind): checked calls ${checked:-none}"
}

check "$(find_one libkeyurl.so.1)" library
for program in keyurl keyurl-virtual keyurl-gadget; do
  check "$(find_one "$program")" program
done
[ -z "$problems" ] || fail "the installed files lack hardening:$problems"
if [ "$fortify" = yes ]; then
  echo "all four: full RELRO, non-executable stack, no TEXTREL, PIE programs, stack protector, _FORTIFY_SOURCE"
else
  echo "all four: full RELRO, non-executable stack, no TEXTREL, PIE programs, stack protector" \
       "(a build without optimisation: _FORTIFY_SOURCE is not expected, and not checked)"
fi
