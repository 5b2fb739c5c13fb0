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
# relay path and the direct path end to end, in the namespace lab, clean and
# shaped (root only; report, never fail).
if [ "$(id -u)" = 0 ]; then
  echo "== bench/reliable_udp.sh"; bench/reliable_udp.sh "$top/build/bench" || true
  # Both paths over clean links, then with the links between the NATs and
  # the public network at 20 ms +- 2 ms each way and 0.5 % loss.
  for shaped in 0 1; do
    if [ "$shaped" = 1 ]; then export DELAY_MS=20 JITTER_MS=2 LOSS_PCT=0.5; fi
    echo "== bench/relay_path.sh${DELAY_MS:+ (DELAY_MS=$DELAY_MS JITTER_MS=$JITTER_MS LOSS_PCT=$LOSS_PCT)}"
    bench/relay_path.sh "$top/build/bench" || true
    echo "== bench/netlab_p2p.sh${DELAY_MS:+ (DELAY_MS=$DELAY_MS JITTER_MS=$JITTER_MS LOSS_PCT=$LOSS_PCT)}"
    bench/netlab_p2p.sh "$top/build/bench" || true
  done
  unset DELAY_MS JITTER_MS LOSS_PCT
fi
