#!/usr/bin/env bash
# Builds Luxwire and runs the example program against the stand-in daemon.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
if [ -x build/examples/lx_scanner ]; then
  exec build/examples/lx_scanner "$@"
fi
# No example program yet: run the test suite instead.
ctest --test-dir build --output-on-failure -j "$(nproc)"
