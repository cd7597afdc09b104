#!/usr/bin/env bash
# Checks that the lines a branch changed (against BASE, default the merge base with main)
# follow .clang-format. The tree as a whole predates the file; only new lines are held to it.
#   format-check.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-}
[ -n "$base" ] || base=$(git merge-base HEAD main 2>/dev/null || echo HEAD)
diff=$(git diff -U0 --no-color "$base" -- '*.cpp' '*.h' '*.cc' | clang-format-diff-14 -p1 || true)
if [ -n "$diff" ]; then
  echo "$diff"
  echo "format-check: the lines above do not follow .clang-format (clang-format-diff-14 -p1 -i fixes them)"
  exit 1
fi
echo "format-check: changed lines follow .clang-format"
