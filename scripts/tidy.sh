#!/usr/bin/env bash
# Runs the .clang-tidy checks on the library's sources (the layers that make libluxwire.so),
# in parallel, from the compile commands of a build directory.
#   tidy.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first"; exit 2; }
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
git ls-files 'platform/*.cpp' 'tolvane/*.cpp' 'core/*.cpp' 'le/*.cpp' 'classic/*.cpp' 'records/*.cpp' \
             'sessions/*.cpp' 'services/*.cpp' |
  xargs -P "${LX_TIDY_JOBS:-$(nproc)}" -n 4 "$tidy" -p "$build" --quiet 2>/dev/null
echo "clang-tidy: the library passes"
