#!/bin/bash
# Builds keyurl's commands and stores a web address in the virtual key, then
# shows what the key now holds. The key's memory is kept in build/demo-key
# between runs (not in the default key file, so that a demo never changes a
# key the user keeps there).
set -euo pipefail
cd "$(dirname "$0")/.."
url=${1:-https://example.com/keyurl}
# The key's messages are Chinese; a shell with no locale at all could show
# them only as question marks.
if [ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]; then export LANG=C.UTF-8; fi
# No tests: the demo needs only a compiler, CMake and Ninja (scripts/setup.sh).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYURL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j2 --target keyurl-virtual
key=build/demo-key
build/cli/keyurl-virtual set "$url" --key-file "$key" --trace
build/cli/keyurl-virtual show --key-file "$key"
cat <<EOF

What this showed: the lines starting '> ' are the feature reports sent to the
key and '< ' its answers, each followed by what the exchange was. The key
answered 设置成功。 ("the setting succeeded"): the whole record is in it, the
marker "Kelmor6A" at 320, a flag, the length, and the address from 330 on, as
the dump shows.

The virtual key's memory is in $key. To see it again, or store another address:
  build/cli/keyurl-virtual show --key-file $key
  build/cli/keyurl-virtual set https://example.org/ --key-file $key

Next: docs/linux.md installs keyurl for real keys and docs/windows.md gets the
DLL; docs/hosts.md calls SetWebAddr from C, C#, VB, Delphi or Python.
EOF
