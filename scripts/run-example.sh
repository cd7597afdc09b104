#!/usr/bin/env bash
# Builds Luxwire and runs an example program against the stand-in daemon:
#   run-example.sh [lx_scanner | lx_battery | lx_classic | lx_discovery | lx_controller] [options of the example]
# (lx_scanner when no example is named; the other arguments go to the example).
set -euo pipefail
cd "$(dirname "$0")/.."
example=lx_scanner
if [ $# -gt 0 ] && [[ "$1" == lx_* ]]; then
  example=$1
  shift
fi
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
if [ -x "build/examples/$example" ]; then
  exec "build/examples/$example" "$@"
fi
echo "no example named $example (see examples/)" >&2
exit 2
