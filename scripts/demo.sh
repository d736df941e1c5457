#!/bin/bash
# Builds keyurl and stores a web address in the virtual key, then shows what
# the key now holds. The key's memory is kept in build/demo-key between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
url=${1:-https://example.com/keyurl}
# The key's messages are Chinese; a shell with no locale at all could show
# them only as question marks.
if [ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]; then export LANG=C.UTF-8; fi
# The build type of the test command, so that running both builds the tree once.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target keyurl-virtual
build/cli/keyurl-virtual set "$url" --key-file build/demo-key --trace
build/cli/keyurl-virtual show --key-file build/demo-key
