#!/usr/bin/env bash
# Builds an example program (and only what it needs) and runs it against the stand-in daemon:
#   run-example.sh [lx_scanner | lx_battery | lx_classic | lx_discovery | lx_controller | lx_packetlog | lx_l2cap_server | lx_hidperf | lx_advertiser] [options of the example]
# (lx_scanner when no example is named; the other arguments go to the example). It shares the
# build directory and flags of scripts/test.sh, so neither rebuilds what the other built.
set -euo pipefail
cd "$(dirname "$0")/.."
example=lx_scanner
if [ $# -gt 0 ] && [[ "$1" == lx_* ]]; then
  example=$1
  shift
fi
case "$example" in
  lx_scanner|lx_battery|lx_discovery|lx_controller|lx_packetlog|lx_l2cap_server|lx_hidperf|lx_advertiser) target=$example ;;
  lx_classic) target=lx_classic_example ;;  # lx_classic is the classic layer's library
  *) echo "no example named $example (see examples/)" >&2; exit 2 ;;
esac
source scripts/build-flags.sh
cmake -S . -B build -G Ninja "${LX_BUILD_FLAGS[@]}" > /dev/null
cmake --build build -j "$(nproc)" --target "$target"
exec "build/examples/$example" "$@"
