#!/usr/bin/env bash
# Builds Release (benchmarks only) and runs the transport benchmarks, then prints every ratio
# they measured against their raw baselines in one short table. Extra arguments go to each
# benchmark binary (for example --benchmark_min_time=2).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLX_BUILD_TESTS=OFF -DLX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "${LX_BENCH_JOBS:-4}" --target ipc_bench advertisement_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for b in ipc_bench advertisement_bench; do
  echo "== $b"
  "$build/bench/$b" "$@" | tee -a "$out" | grep -E '^BM_' || true
done
echo
echo "== ratios (measured / baseline, same run)"
grep -E '^(ratio|figure) ' "$out" | sed -E 's/^(ratio|figure) //' | column -t -s ':' || true
