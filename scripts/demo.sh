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
echo
echo "The virtual key's memory is in $key. To see it again, or store another address:"
echo "  build/cli/keyurl-virtual show --key-file $key"
echo "  build/cli/keyurl-virtual set https://example.org/ --key-file $key"
