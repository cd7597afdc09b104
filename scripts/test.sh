#!/usr/bin/env bash
# Builds Luxwire with warnings as errors (benchmarks and examples included) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-flags.sh
cmake -S . -B build -G Ninja "${LX_BUILD_FLAGS[@]}"
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
