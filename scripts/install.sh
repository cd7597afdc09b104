#!/usr/bin/env bash
# Builds a Release Luxwire (no tests, benchmarks or examples) in build-release and installs it,
# stripped, under PREFIX: lib/libluxwire.so*, include/luxwire/, lib/cmake/Luxwire/,
# lib/pkgconfig/luxwire.pc, share/luxwire/resources/ and bin/luxwire-standin.
#   install.sh [PREFIX]   (default /usr/local; uses sudo when PREFIX is not writable)
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-/usr/local}
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLX_BUILD_TESTS=OFF -DLX_BUILD_BENCH=OFF \
      -DLX_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX="$prefix" > /dev/null
cmake --build build-release -j "$(nproc)" --target luxwire luxwire-standin
SUDO=""
mkdir -p "$prefix" 2>/dev/null || true
[ -w "$prefix" ] || SUDO="sudo"
$SUDO cmake --install build-release --strip
