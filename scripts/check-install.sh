#!/usr/bin/env bash
# Installs Luxwire from a build directory into a temporary prefix and tries it from outside the
# tree, as the README's first-program section does: builds examples/first-program with
# find_package(Luxwire) and with pkg-config, runs each against the installed luxwire-standin
# for a few seconds, and checks that it printed devices and that the stand-in program left no
# socket behind.
#   check-install.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
standin_pid=
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" --strip > "$work/install.log"
echo "installed into a temporary prefix: $(find "$prefix" -type f | wc -l) files"
# (CTest compiles each installed header alone: Install.PublicHeadersCompileAlone.)

# The first program, through the CMake package and through pkg-config.
cmake -S examples/first-program -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/cmake-build" > /dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
c++ examples/first-program/first_scanner.cpp $(pkg-config --cflags --libs luxwire) \
    -Wl,-rpath,"$(pkg-config --variable=libdir luxwire)" -o "$work/pkg-config-scanner"

# The stand-in daemon program, on a socket directory of its own.
"$prefix/bin/luxwire-standin" --dir "$work/ipc" > "$work/standin.out" &
standin_pid=$!
for _ in $(seq 100); do
  grep -q '^ready' "$work/standin.out" && break
  sleep 0.1
done
grep -q '^ready' "$work/standin.out" || { echo "luxwire-standin did not start"; cat "$work/standin.out"; exit 1; }

status=0
for program in "$work/cmake-build/first_scanner" "$work/pkg-config-scanner"; do
  LUXWIRE_IPC_DIR="$work/ipc" timeout 30 "$program" > "$work/out" 2>&1 || { echo "$program failed"; status=1; }
  found=$(grep -c '^found ' "$work/out" || true)
  echo "$(basename "$program"): $found devices"
  [ "$found" -gt 0 ] || { cat "$work/out"; status=1; }
done

kill -TERM "$standin_pid"
wait "$standin_pid" || { echo "luxwire-standin did not stop cleanly"; status=1; }
standin_pid=
if [ -e "$work/ipc" ] && [ -n "$(ls -A "$work/ipc")" ]; then
  echo "luxwire-standin left sockets behind: $(ls "$work/ipc")"
  status=1
fi
exit $status
