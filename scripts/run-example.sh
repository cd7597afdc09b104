#!/usr/bin/env bash
# Builds Luxwire and runs an example program against the stand-in daemon:
#   run-example.sh [lx_scanner | lx_classic] [options of the example]
# (lx_scanner when no example is named).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
example=lx_scanner
case "${1:-}" in
  lx_*)
    example="$1"
    shift
    if [ ! -x "build/examples/$example" ]; then
      echo "no example named $example (see examples/)" >&2
      exit 2
    fi
    ;;
esac
if [ -x "build/examples/$example" ]; then
  exec "build/examples/$example" "$@"
fi
# No example program yet: run the test suite instead.
ctest --test-dir build --output-on-failure -j "$(nproc)"
