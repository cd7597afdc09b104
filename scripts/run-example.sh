#!/usr/bin/env bash
# Builds Luxwire and runs an example program against the stand-in daemon: the scanner by
# default, or the one named first (lx_scanner, lx_battery); the other arguments go to it.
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
echo "no example program named $example" >&2
exit 2
