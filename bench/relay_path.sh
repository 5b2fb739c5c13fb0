#!/usr/bin/env bash
# Throughput of the relay path, measured and reported (never failing): in
# the namespace lab, iperf3 from a to b over a direct veth pair (the raw
# baseline) and through the tunnel a -> relay (in w) -> b, in interleaved
# rounds with 1 and 4 streams; Release build, daemons at log mask
# 0xFFFFFFF7. Prints Mbit/s, the median same-round ratio to the raw pair
# beside the target, each process's CPU time over the tunnel runs, and the
# ping round-trip time the tunnel adds.
#
#   bench/relay_path.sh [BUILD_DIR]   (root; BUILD_DIR defaults to build/bench)
#   ROUNDS=3 DURATION=5 PERF=1 ...    PERF=1 also profiles a 1-stream run
#                                     (perf record -g of both daemons and the relay)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/bench}
rounds=${ROUNDS:-3}
duration=${DURATION:-5}
target_ratio=0.14
mask=0xFFFFFFF7
# The direct pair lies apart from every address of the lab and the fixture.
raw_a=172.31.9.1
raw_b=172.31.9.2

say() { echo "relay_path: $*"; }

if [ "$(id -u)" != 0 ]; then
    say "SKIPPED: needs root (network namespaces, TUN devices)"
    exit 0
fi
"$top/scripts/install-deps.sh" >/dev/null || say "installing the packages failed; going on with what is there"
for tool in iperf3 jq; do
    command -v "$tool" >/dev/null || { say "SKIPPED: $tool is not installed (scripts/install-deps.sh)"; exit 0; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF >/dev/null || exit 0
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target vynvpn-enterprise zv_provider_peer >/dev/null ||
    { say "build failed"; exit 0; }

lib=$top/testing/e2e/e2e_lib.sh
have_scene=1
if [ -f "$lib" ]; then
    # The end-to-end scene (peers, daemons) on the lab of testing/netlab/netlab.sh.
    . "$lib"
    e2e_fail() { say "tunnel not up: $*"; TUNNEL_UP=0; return 1; }
    e2e_init "$build" "$top/build/bench-runs" || { say "the lab did not come up"; exit 0; }
elif [ -f "$top/testing/netlab/netlab.sh" ]; then
    have_scene=0
    . "$top/testing/netlab/netlab.sh"
    netlab_init "$top/build/bench-runs" && netlab_up || { say "the lab did not come up"; exit 0; }
else
    say "tunnel not up: the namespace lab (testing/netlab/netlab.sh) is not in this tree; nothing measured"
    exit 0
fi

# ---- the raw pair a-b ----
ip link add name d0 netns "$(netlab_ns a)" type veth peer name d0 netns "$(netlab_ns b)" &&
    ip -n "$(netlab_ns a)" addr add "$raw_a/30" dev d0 && ip -n "$(netlab_ns a)" link set d0 up &&
    ip -n "$(netlab_ns b)" addr add "$raw_b/30" dev d0 && ip -n "$(netlab_ns b)" link set d0 up ||
    { say "no direct veth pair"; exit 0; }
netlab_wait 10 netlab_exec a ping -c 1 -W 1 "$raw_b" >/dev/null || { say "the direct pair does not pass traffic"; exit 0; }

# ---- the tunnel ----
TUNNEL_UP=0
tunnel_ip=
if [ "$have_scene" = 1 ]; then
    TUNNEL_UP=1
    tunnel_ip=$E2E_BOB_IP
    e2e_start_peers || true
    if [ "$TUNNEL_UP" = 1 ]; then
        e2e_start_daemon alice a alice -k "$mask"
        e2e_start_daemon bob b bob -k "$mask"
        e2e_wait_joined 60 || true
    fi
    if [ "$TUNNEL_UP" = 1 ] && ! netlab_wait 30 netlab_exec a ping -c 1 -W 1 "$tunnel_ip" >/dev/null; then
        say "tunnel not up: no ping from a to $tunnel_ip through the relay"
        TUNNEL_UP=0
    fi
else
    say "tunnel not up: the end-to-end scene (testing/e2e/e2e_lib.sh) is not there yet"
fi

netlab_spawn iperf b "$NETLAB_DIR/iperf3.out" iperf3 -s
netlab_wait 10 netlab_has_line "$NETLAB_DIR/iperf3.out" "listening" || { say "iperf3 server did not start"; exit 0; }

# Mbit/s received by the server of one run (0 when it failed).
run_iperf()
{
    local to=$1 streams=$2 out
    out=$(netlab_exec a iperf3 -c "$to" -P "$streams" -t "$duration" -J 2>/dev/null) || { echo 0; return; }
    echo "$out" | jq -r '(.end.sum_received.bits_per_second // 0) / 1e6 | floor' 2>/dev/null || echo 0
}

# utime + stime of a process, in clock ticks (0 when gone).
cpu_ticks()
{
    local pid=$1
    [ -n "$pid" ] && [ -r "/proc/$pid/stat" ] || { echo 0; return; }
    sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}'
}

median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print "-"; else if (NR % 2) print v[(NR+1)/2]; else printf "%.3f\n", (v[NR/2]+v[NR/2+1])/2}'; }

procs="alice bob relay"
declare -A cpu_before cpu_used
for p in $procs; do cpu_used[$p]=0; done
declare -A ratios raw_runs tun_runs

for round in $(seq 1 "$rounds"); do
    for streams in 1 4; do
        raw=$(run_iperf "$raw_b" "$streams")
        raw_runs[$streams]+="$raw "
        line="round $round, $streams stream(s): raw veth $raw Mbit/s"
        if [ "$TUNNEL_UP" = 1 ]; then
            for p in $procs; do cpu_before[$p]=$(cpu_ticks "$(netlab_pid "$p")"); done
            tun=$(run_iperf "$tunnel_ip" "$streams")
            for p in $procs; do
                cpu_used[$p]=$((cpu_used[$p] + $(cpu_ticks "$(netlab_pid "$p")") - cpu_before[$p]))
            done
            tun_runs[$streams]+="$tun "
            ratio=$(awk -v t="$tun" -v r="$raw" 'BEGIN {printf "%.3f", r > 0 ? t / r : 0}')
            ratios[$streams]+="$ratio "
            line+=", tunnel $tun Mbit/s, ratio $ratio"
        fi
        say "$line"
    done
done

echo
echo "== relay path ($rounds rounds of ${duration}s, Release, log mask $mask)"
for streams in 1 4; do
    raw_med=$(echo "${raw_runs[$streams]}" | tr ' ' '\n' | grep . | median)
    if [ "$TUNNEL_UP" = 1 ]; then
        tun_med=$(echo "${tun_runs[$streams]}" | tr ' ' '\n' | grep . | median)
        ratio_med=$(echo "${ratios[$streams]}" | tr ' ' '\n' | grep . | median)
        printf '%d stream(s): raw veth %s Mbit/s, tunnel %s Mbit/s, median same-round ratio %s (target %s)\n' \
            "$streams" "$raw_med" "$tun_med" "$ratio_med" "$target_ratio"
    else
        printf '%d stream(s): raw veth %s Mbit/s, tunnel NOT UP (no ratio; target %s)\n' "$streams" "$raw_med" \
            "$target_ratio"
    fi
done

if [ "$TUNNEL_UP" = 1 ]; then
    hz=$(getconf CLK_TCK)
    total=$((rounds * 2 * duration))
    for p in $procs; do
        awk -v t="${cpu_used[$p]}" -v hz="$hz" -v s="$total" -v n="$p" \
            'BEGIN {printf "CPU time of %s over the tunnel runs: %.2f s in %d s (%.0f%% of a core)\n", n, t / hz, s, 100 * t / hz / s}'
    done
    raw_rtt=$(netlab_exec a ping -c 20 -i 0.2 -q "$raw_b" | sed -n 's/.*= [0-9.]*\/\([0-9.]*\)\/.*/\1/p')
    tun_rtt=$(netlab_exec a ping -c 20 -i 0.2 -q "$tunnel_ip" | sed -n 's/.*= [0-9.]*\/\([0-9.]*\)\/.*/\1/p')
    awk -v r="${raw_rtt:-0}" -v t="${tun_rtt:-0}" \
        'BEGIN {printf "ping round trip: raw veth %.3f ms, tunnel %.3f ms, the tunnel adds %.3f ms\n", r, t, t - r}'
    if [ "${PERF:-0}" = 1 ] && command -v perf >/dev/null; then
        pids=$(for p in $procs; do netlab_pid "$p"; done | paste -sd,)
        perf record -g -o "$NETLAB_DIR/perf.data" -p "$pids" -- sleep "$((duration + 1))" >/dev/null 2>&1 &
        perf_pid=$!
        sleep 0.5
        run_iperf "$tunnel_ip" 1 >/dev/null
        wait "$perf_pid" 2>/dev/null
        echo "== perf (1 stream through the tunnel; both daemons and the relay), top entries"
        perf report -i "$NETLAB_DIR/perf.data" --no-children --sort comm,sym --stdio 2>/dev/null |
            grep -E '^ +[0-9]' | head -n 25
    fi
else
    echo "tunnel NOT UP: no tunnel figures, CPU times or round-trip time"
fi
exit 0
