#!/bin/sh
# A C and a C++ project that find keyurl by find_package(keyurl CONFIG) and
# link keyurl::keyurl, built and run against a distribution of keyurl:
#
#   consumer_test.sh native WORK CMAKE PREFIX|BUILD
#     PREFIX is an installed tree (the Debian packages' files); a BUILD tree
#     is first installed by cmake --install into WORK (as DESTDIR, so nothing
#     leaves it). The hosts run on this machine.
#   consumer_test.sh windows WORK CMAKE BUILD CPACK TOOLCHAIN ARCH WINE_RUN
#     BUILD is a Windows build: its zip is made by CPACK and extracted into
#     WORK; the hosts are cross-built by the MinGW toolchain file for ARCH
#     (x86_64 or i686) and run beside the zip's keyurl.dll through WINE_RUN.
#     Where that cannot start them (wine32-run.sh, where this machine's
#     kernel runs no 32-bit x86 code) the hosts are built but not run: the
#     test says so and exits 77, which CTest reports as skipped. A project
#     for clang-cl is configured too (there is no Microsoft C runtime here
#     to link it): find_package must give it keyurl.lib.
#
# Each host is asked twice, with nothing at the path it names (so no key of
# this machine is searched for or written): a URL over 255 bytes, and one the
# key would take. The answers are 0, the message in code page 936, and the
# path as it was.
set -eu
project=$(cd "$(dirname "$0")" && pwd)/project
kind=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

long_url=$(printf '%0256d' 0 | tr 0 u)
too_long=CAE4C8EBB5C4CDF8D6B7B2BBC4DCB4F3D3DA323535B8F6D7D6B7FBA3ACC7EBD6D8D0C2CAE4C8EBA1A3
write_failure=D0B4C8EBBCD3C3DCCBF8B4EDCEF3A3ACBFC9C4DCCAC7D0B4C3DCC2EBB2BBD5FDC8B7A1A3

# configure_and_build WORK CMAKE PREFIX [cmake options...]
configure_and_build() {
  logs=$1
  build=$1/build
  cmake=$2
  prefix=$3
  shift 3
  generator=
  command -v ninja >/dev/null && generator="-G Ninja"
  # shellcheck disable=SC2086
  "$cmake" -S "$project" -B "$build" $generator -DCMAKE_PREFIX_PATH="$prefix" "$@" \
    > "$logs/configure.log" 2>&1 || { cat "$logs/configure.log"; fail "the consumer does not configure"; }
  "$cmake" --build "$build" > "$logs/build.log" 2>&1 ||
    { cat "$logs/build.log"; fail "the consumer does not build"; }
}

# found KEY: what the package gave the consumer for KEY.
found() { sed -n "s|^$1=||p" "$build/found.txt"; }

# check_answers RUN_PREFIX PATH: each host's answers to the two calls.
check_answers() {
  run=$1
  path=$2
  for host in consumer_c consumer_cxx; do
    for case in "$long_url $too_long" "http://a.b/ $write_failure"; do
      url=${case% *}
      message=${case#* }
      # shellcheck disable=SC2086
      got=$($run "$host_dir/$host$exe" "$url" "$path" 2> "$work/host.err" | tr -d '\r') ||
        { cat "$work/host.err"; fail "$host did not run"; }
      [ "$got" = "0 $message $path" ] ||
        fail "$host with a ${#url}-byte URL answered '$got', not '0 $message $path'"
    done
  done
}

case "$kind" in
native)
  work=$2 cmake=$3 prefix=$4
  rm -rf "$work" && mkdir -p "$work"
  if [ -f "$prefix/CMakeCache.txt" ]; then
    DESTDIR="$work/root" "$cmake" --install "$prefix" > "$work/install.log" 2>&1 ||
      { cat "$work/install.log"; fail "cmake --install $prefix failed"; }
    config=$(find "$work/root" -name keyurlConfig.cmake)
    [ -n "$config" ] || fail "cmake --install put no keyurlConfig.cmake in place"
    # The package finds its prefix from where its files lie.
    prefix=$(cd "$(dirname "$config")/../../.." && pwd)
    case "$prefix" in */lib) prefix=$(dirname "$prefix") ;; esac
  fi
  configure_and_build "$work" "$cmake" "$prefix"
  library=$(found library)
  case "$library" in "$prefix"/lib*/libkeyurl.so.1*) ;; *) fail "keyurl::keyurl is '$library', not the library in $prefix" ;; esac
  [ "$(found include)" = "$prefix/include" ] ||
    fail "keyurl::keyurl's include directory is '$(found include)', not $prefix/include"
  host_dir=$build exe=
  for host in consumer_c consumer_cxx; do
    readelf -d "$host_dir/$host" | grep -q 'NEEDED.*\[libkeyurl\.so\.1\]' || fail "$host does not need libkeyurl.so.1"
    LD_TRACE_LOADED_OBJECTS=1 "$host_dir/$host" | grep -q "libkeyurl.so.1 => $(dirname "$library")/" ||
      fail "$host does not load the library in $prefix"
  done
  check_answers "" "$work/no-key"
  echo "consumer: found keyurl $(found version) in $prefix; the C and C++ hosts build, load it and answer"
  ;;
windows)
  work=$2 cmake=$3 windows_build=$4 cpack=$5 toolchain=$6 arch=$7 wine_run=$8
  rm -rf "$work" && mkdir -p "$work/zip"
  (cd "$windows_build" && "$cpack" -G ZIP -B "$work/out") > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack made no zip"; }
  zip=$(find "$work/out" -maxdepth 1 -name 'keyurl-*.zip')
  [ -n "$zip" ] || fail "cpack made no zip: $(ls "$work/out")"
  (cd "$work/zip" && "$cmake" -E tar xf "$zip") || fail "$zip does not extract"
  prefix=$(find "$work/zip" -mindepth 1 -maxdepth 1 -type d)
  [ -n "$prefix" ] && [ "$(echo "$prefix" | wc -l)" -eq 1 ] || fail "$zip has not one top directory"
  [ -f "$prefix/LICENSE" ] || fail "$zip has no LICENSE"
  configure_and_build "$work" "$cmake" "$prefix" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKEYURL_WINDOWS_ARCH="$arch"
  [ "$(found library)" = "$prefix/bin/keyurl.dll" ] || fail "keyurl::keyurl is '$(found library)', not the zip's keyurl.dll"
  [ "$(found linker_file)" = "$prefix/lib/keyurl.dll.a" ] ||
    fail "MinGW links '$(found linker_file)', not the zip's keyurl.dll.a"
  [ "$(found include)" = "$prefix/include" ] || fail "the include directory is '$(found include)'"
  for host in consumer_c consumer_cxx; do
    cp "$build/$host.exe" "$prefix/bin/" || fail "no $host.exe"
  done
  # A project compiled by Microsoft-style tools links keyurl.lib instead.
  msvc=$work/msvc
  mkdir -p "$msvc"
  generator=
  command -v ninja >/dev/null && generator="-G Ninja"
  # shellcheck disable=SC2086
  "$cmake" -S "$project" -B "$msvc/build" $generator -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_TOOLCHAIN_FILE="$(dirname "$0")/msvc_toolchain.cmake" -DKEYURL_WINDOWS_ARCH="$arch" \
    > "$msvc/configure.log" 2>&1 || { cat "$msvc/configure.log"; fail "the consumer does not configure for clang-cl"; }
  msvc_implib=$(sed -n 's|^linker_file=||p' "$msvc/build/found.txt")
  [ "$msvc_implib" = "$prefix/lib/keyurl.lib" ] ||
    fail "a clang-cl project links '$msvc_implib', not the zip's keyurl.lib"
  host_dir=$prefix/bin exe=.exe
  # The loader starts, or the test is skipped with its reason.
  set +e
  started=$("$wine_run" "$host_dir/consumer_c.exe" 2>&1)
  status=$?
  set -e
  if [ $status -eq 77 ]; then
    echo "$started"
    echo "SKIP: the $arch hosts were built against the zip by find_package but not run"
    exit 77
  fi
  check_answers "$wine_run" '\\.\keyurl-no-key'
  echo "consumer: found keyurl $(found version) in the $arch zip; a clang-cl project is given keyurl.lib (configured only); the C and C++ hosts build with MinGW and answer under Wine"
  ;;
*)
  fail "the first argument is native or windows, not '$kind'"
  ;;
esac
