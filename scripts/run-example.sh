#!/usr/bin/env bash
# Builds Luxwire and runs the example program against the stand-in daemon.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
# The first argument names the example (lx_scanner when it names none).
example=lx_scanner
if [ $# -gt 0 ] && [[ "$1" == lx_* ]]; then
  example="$1"
  shift
fi
if [ -x "build/examples/$example" ]; then
  exec "build/examples/$example" "$@"
fi
if [ "$example" != lx_scanner ]; then
  echo "no example named $example" >&2
  exit 2
fi
# No example program yet: run the test suite instead.
ctest --test-dir build --output-on-failure -j "$(nproc)"
