#!/usr/bin/env bash
# The signed-in program's figures, in the Release tree of scripts/app.sh
# (with the test inspector) and the benchmarks (never part of CI): the sign
# in to the daemon's join and to bob's first answer beside the daemon's
# command-line login, the resident memory signed in beside a bare Qt Widgets
# program with one web view (bench/app_signed_in.sh, root), and the member
# tab's rebuild at 10,000 members beside the same at 10 with the main
# queue's longest task (bench_app_member_screens).
#
#   sudo scripts/bench_app.sh [--tree BUILD_DIR]   ROUNDS=N: rounds of the scene (3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=
if [ "${1:-}" = --tree ]; then build=$(cd "${2:?--tree needs a folder}" && pwd); fi
if [ -z "$build" ]; then
    scripts/install-deps.sh
    build=$top/build/release
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DZV_APP_INSPECTOR=ON -DZV_BENCH=ON >/dev/null
    cmake --build "$build" -j "${JOBS:-$(nproc)}" --target Razeduzo_download ruz-inspect bare-qt-window bare-qt-webview \
        vynvpn-enterprise zv_provider_peer zv_netlab bench_app_member_screens
fi
echo "== the member tab at 10,000 members (bench_app_member_screens)"
scratch=$build/bench-runs/cwd
mkdir -p "$scratch"
(cd "$scratch" && QT_QPA_PLATFORM=offscreen "$build/bench/bench_app_member_screens" --benchmark_filter='ListRebuild')
echo "== the signed-in program (bench/app_signed_in.sh)"
bench/app_signed_in.sh "$build" || true
