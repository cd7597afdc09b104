#!/usr/bin/env bash
# Compiles every public header installed under PREFIX/include/luxwire alone, in its own
# translation unit, with only PREFIX/include on the include path: a header that needs an
# internal (not installed) header, or one it does not include, fails here.
#   check-installed-headers.sh PREFIX
#   check-installed-headers.sh --install BUILD_DIR   (installs the headers into a temporary prefix first)
set -euo pipefail
if [ "${1:-}" = "--install" ]; then
  prefix=$(mktemp -d)
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$2" --prefix "$prefix" --component development > /dev/null
else
  prefix=${1:?usage: check-installed-headers.sh PREFIX | --install BUILD_DIR}
fi
cxx=${CXX:-c++}
headers=$(cd "$prefix/include" && find luxwire -name '*.h' | sort)
[ -n "$headers" ] || { echo "no public headers under $prefix/include"; exit 1; }
failed=0
# shellcheck disable=SC2016
echo "$headers" | xargs -P "${LX_HEADER_JOBS:-$(nproc)}" -I{} sh -c \
  'printf "#include <%s>\n" "$1" | "$2" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I "$3/include" -x c++ - \
     > /dev/null 2>"$4/$(echo "$1" | tr / _).err" || echo "$1"' _ {} "$cxx" "$prefix" "$prefix" > "$prefix/failed.txt" || true
if [ -s "$prefix/failed.txt" ]; then
  while read -r h; do
    echo "-- $h does not compile alone:"
    head -n 5 "$prefix/$(echo "$h" | tr / _).err"
  done < "$prefix/failed.txt"
  failed=1
fi
rm -f "$prefix"/*.err "$prefix/failed.txt"
[ $failed -eq 0 ] && echo "$(echo "$headers" | wc -l) public headers compile alone"
exit $failed
