#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all (never part of CI).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BENCH=ON -DZV_TESTS=OFF >/dev/null
cmake --build build/bench -j "${JOBS:-$(nproc)}"
# Each benchmark runs in a scratch folder: some leave files where they run.
scratch=$top/build/bench-runs/cwd
mkdir -p "$scratch"
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"; (cd "$scratch" && "$top/$b" "$@")
done
# The reliable-UDP carriages against kernel TCP over a netem link, and the
# relay path and the direct path end to end, in the namespace lab (root only; report, never fail).
if [ "$(id -u)" = 0 ]; then
  echo "== bench/reliable_udp.sh"; bench/reliable_udp.sh "$top/build/bench" || true
  echo "== bench/relay_path.sh"; bench/relay_path.sh "$top/build/bench" || true
  echo "== bench/netlab_p2p.sh"; bench/netlab_p2p.sh "$top/build/bench" || true
fi
