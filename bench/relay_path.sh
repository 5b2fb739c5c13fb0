#!/usr/bin/env bash
# Throughput of the relay path, measured and reported (never failing): in
# the namespace lab, iperf3 from hostA to hostB over a direct veth pair (the
# raw baseline) and through the tunnel hostA -> relay (in pub) -> hostB, in interleaved
# rounds with 1 and 4 streams; Release build, daemons at log mask
# 0xFFFFFFF7. Prints Mbit/s, the median same-round ratio to the raw pair
# beside the target, each process's CPU time over the tunnel runs, the
# ping round trip the tunnel adds (mean of 100 pings 10 ms apart), and the
# anchors of the same run (bench/anchors.sh): wireguard-go over the raw pair
# (its added round trip and 1-stream throughput) and a plain TLS 1.3 byte
# relay through pub. Every step is bounded in time; the
# lab's trap removes every process and namespace, also on failure.
#
#   bench/relay_path.sh [BUILD_DIR]   (root; BUILD_DIR defaults to build/bench)
#   ROUNDS=3 DURATION=5 JOBS=3        rounds, seconds per iperf3 run, build jobs
#   PERF=1                            also profiles a 1-stream run: perf record -g
#                                     of each daemon and the relay, top entries each
#   PERF_OUT=DIR                      keeps the recordings (perf-NAME.data) in DIR
#   DELAY_MS=20 JITTER_MS=2 LOSS_PCT=0.5  both links between the NATs and pub
#                                     shaped so (each way; bench/lab_setup.sh):
#                                     the tunnel crosses both; the baseline and
#                                     wireguard-go then go hostA -> hostB through
#                                     the routers and both shaped links too
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/bench}
rounds=${ROUNDS:-3}
duration=${DURATION:-5}
target_ratio=0.14
mask=0xFFFFFFF7
iperf_port=5201
# The direct pair lies apart from every address of the lab and the fixture.
raw_a=172.31.9.1
raw_b=172.31.9.2

say() { echo "relay_path: $*"; }

if [ "$(id -u)" != 0 ]; then
    say "SKIPPED: needs root (network namespaces, TUN devices)"
    exit 0
fi
"$top/scripts/install-deps.sh" >/dev/null 2>&1 || say "installing the packages failed; going on with what is there"
for tool in iperf3 jq timeout; do
    command -v "$tool" >/dev/null || { say "SKIPPED: $tool is not installed (scripts/install-deps.sh)"; exit 0; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF >/dev/null || exit 0
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
sanitize=$(sed -n 's/^ZV_SANITIZE:STRING=//p' "$build/CMakeCache.txt")
[ "$build_type" = Release ] && [ -z "$sanitize" ] ||
    say "note: $build is a ${build_type:-?} build${sanitize:+ with sanitizer $sanitize}, not a plain Release one"
. "$top/bench/lab_setup.sh"
# A step of the scene that fails leaves no tunnel to measure; the raw pair still is.
e2e_fail() { say "tunnel not up: $*"; TUNNEL_UP=0; return 1; }
# iperf3 and ping runs end by themselves; this bounds them when the path stalls.
bounded() { local s=$1; shift; timeout -k 5 "$s" "$@"; }

e2e_init "$build" "$top/build/bench-runs" || { say "the lab did not come up"; exit 0; }

# ---- the raw pair hostA-hostB ----
ip link add name d0 netns "$(netlab_ns hostA)" type veth peer name d0 netns "$(netlab_ns hostB)" &&
    ip -n "$(netlab_ns hostA)" addr add "$raw_a/30" dev d0 && ip -n "$(netlab_ns hostA)" link set d0 up &&
    ip -n "$(netlab_ns hostB)" addr add "$raw_b/30" dev d0 && ip -n "$(netlab_ns hostB)" link set d0 up ||
    { say "no direct veth pair"; exit 0; }
netlab_wait 10 netlab_exec hostA ping -c 1 -W 1 "$raw_b" >/dev/null || { say "the direct pair does not pass traffic"; exit 0; }
# Over shaped links the baseline crosses the links the tunnel crosses:
# hostA to hostB through natA, pub and natB (the lab routes between them).
raw_to=$raw_b raw_name="raw veth" wg_a=$raw_a wg_b=$raw_b wg_over="the raw pair"
if [ -n "$lab_link_shape" ]; then
    raw_to=$NETLAB_B_IP raw_name="raw routed" wg_a=$NETLAB_A_IP wg_b=$NETLAB_B_IP wg_over="the shaped links"
fi

# ---- the tunnel ----
TUNNEL_UP=1
tunnel_ip=$E2E_BOB_IP
e2e_start_peers
if [ "$TUNNEL_UP" = 1 ]; then
    e2e_start_daemon alice hostA alice -k "$mask"
    e2e_start_daemon bob hostB bob -k "$mask"
    e2e_wait_joined 60
fi
if [ "$TUNNEL_UP" = 1 ] && ! netlab_wait 30 netlab_exec hostA ping -c 1 -W 1 "$tunnel_ip" >/dev/null; then
    say "tunnel not up: no ping from hostA to $tunnel_ip through the relay"
    TUNNEL_UP=0
fi

netlab_spawn iperf hostB "$NETLAB_DIR/iperf3.out" iperf3 -s -p "$iperf_port"
netlab_wait 10 eval "netlab_exec hostB ss -Hltn 'sport = :$iperf_port' | grep -q ." ||
    { say "iperf3 server did not start"; exit 0; }

# Mbit/s received by the server of one run (0 when it failed).
run_iperf()
{
    local to=$1 streams=$2 out
    out=$(bounded $((duration + 20)) ip netns exec "$(netlab_ns hostA)" iperf3 -c "$to" -p "$iperf_port" \
        -P "$streams" -t "$duration" --connect-timeout 5000 -J 2>/dev/null) || { echo 0; return; }
    echo "$out" | jq -r '(.end.sum_received.bits_per_second // 0) / 1e6 | floor' 2>/dev/null || echo 0
}

# utime + stime of a process and all its threads, in clock ticks (0 when gone).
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
        raw=$(run_iperf "$raw_to" "$streams")
        raw_runs[$streams]+="$raw "
        line="round $round, $streams stream(s): $raw_name $raw Mbit/s"
        if [ "$TUNNEL_UP" = 1 ]; then
            for p in $procs; do
                cpu_before[$p]=$(cpu_ticks "$(netlab_pid "$p")")
                lab_threads "$(netlab_pid "$p")" >"$NETLAB_DIR/threads-$p-$streams.0"
            done
            tun=$(run_iperf "$tunnel_ip" "$streams")
            for p in $procs; do lab_threads "$(netlab_pid "$p")" >"$NETLAB_DIR/threads-$p-$streams.1"; done
            for p in $procs; do
                cpu_used[$p]=$((cpu_used[$p] + $(cpu_ticks "$(netlab_pid "$p")") - cpu_before[$p]))
            done
            tun_runs[$streams]+="$tun "
            ratio=$(awk -v t="$tun" -v r="$raw" 'BEGIN {printf "%.3f", (r > 0 ? t / r : 0)}')
            ratios[$streams]+="$ratio "
            line+=", tunnel $tun Mbit/s, ratio $ratio"
        fi
        say "$line"
    done
done

echo
echo "== relay path ($rounds rounds of ${duration}s, ${build_type:-?} build, log mask $mask, $(lab_links))"
for streams in 1 4; do
    raw_med=$(echo "${raw_runs[$streams]}" | tr ' ' '\n' | grep . | median)
    if [ "$TUNNEL_UP" = 1 ]; then
        tun_med=$(echo "${tun_runs[$streams]}" | tr ' ' '\n' | grep . | median)
        ratio_med=$(echo "${ratios[$streams]}" | tr ' ' '\n' | grep . | median)
        eval "tun_med$streams=\$tun_med raw_med$streams=\$raw_med"
        printf '%d stream(s): %s %s Mbit/s, tunnel %s Mbit/s, median same-round ratio %s (target %s)\n' \
            "$streams" "$raw_name" "$raw_med" "$tun_med" "$ratio_med" "$target_ratio"
    else
        printf '%d stream(s): %s %s Mbit/s, tunnel NOT UP (no ratio; target %s)\n' "$streams" "$raw_name" "$raw_med" \
            "$target_ratio"
    fi
done

if [ "$TUNNEL_UP" != 1 ]; then
    echo "tunnel NOT UP: no tunnel figures, CPU times or round-trip time"
    exit 0
fi

hz=$(getconf CLK_TCK)
total=$((rounds * 2 * duration))
for p in $procs; do
    awk -v t="${cpu_used[$p]}" -v hz="$hz" -v s="$total" -v n="$p" \
        'BEGIN {printf "CPU time of %s over the tunnel runs: %.2f s in %d s (%.0f%% of a core)\n", n, t / hz, s, 100 * t / hz / s}'
done
raw_rtt=$(anchor_ping_mean hostA "$raw_to" raw)
tun_rtt=$(anchor_ping_mean hostA "$tunnel_ip" tunnel)
awk -v r="${raw_rtt:-0}" -v t="${tun_rtt:-0}" \
    -v n="$raw_name" 'BEGIN {printf "ping round trip (mean of 100, 10 ms apart): %s %.3f ms, tunnel %.3f ms, the tunnel adds %.3f ms\n", n, r, t, t - r}'
# The anchors, between the same hosts in the same run: wireguard-go over the
# raw pair (the shaped links when shaped), and a plain TLS 1.3 byte relay through pub.
if anchor_wg_up hostA hostB "$wg_a" "$wg_b"; then
    wg_rtt=$(anchor_ping_mean hostA "$ANCHOR_WG_B" wg)
    wg_tput=$(run_iperf "$ANCHOR_WG_B" 1)
    awk -v r="${raw_rtt:-0}" -v w="${wg_rtt:-0}" -v t="${tun_rtt:-0}" -v m="$wg_tput" -v t1="$tun_med1" -v raw="$raw_med1" -v over="$wg_over" \
        'BEGIN {printf "wireguard-go over %s: ping %.3f ms, adds %.3f ms (tunnel/wireguard-go added %.2f); 1 stream %d Mbit/s, ratio %.3f of raw; tunnel 1 stream / wireguard-go %.3f\n", over, w, w - r, (w - r > 0 ? (t - r) / (w - r) : 0), m, (raw > 0 ? m / raw : 0), (m > 0 ? t1 / m : 0)}'
    anchor_ping_medians tunnel raw tunnel wg
    anchor_wg_down
else
    say "wireguard-go: no anchor (not installed, or no handshake)"
fi
if tls=$(anchor_tls_relay hostA hostB "$NETLAB_SERVICE_IP" "$duration"); then
    awk -v l="$tls" -v t="$tun_med1" -v raw="$raw_med1" \
        'BEGIN {printf "plain TLS 1.3 byte relay (socat, both legs TLS) through pub: %d Mbit/s, ratio %.3f of raw; tunnel 1 stream / TLS relay %.3f\n", l, (raw > 0 ? l / raw : 0), (l > 0 ? t / l : 0)}'
else
    say "TLS byte relay: no anchor (socat or openssl missing, or the relay did not pass bytes)"
fi
awk -v one="$tun_med1" -v four="$tun_med4" 'BEGIN {printf "tunnel 4 streams / 1 stream: %.3f\n", (one > 0 ? four / one : 0)}'
# Per-thread shares of the last round's tunnel runs, busiest first.
for streams in 1 4; do
    echo "== threads over the last round's $streams-stream tunnel run (${duration}s)"
    for p in $procs; do
        [ -f "$NETLAB_DIR/threads-$p-$streams.1" ] &&
            lab_thread_report "$p" "$NETLAB_DIR/threads-$p-$streams.0" "$NETLAB_DIR/threads-$p-$streams.1" "$duration"
    done
done

if [ "${PERF:-0}" = 1 ]; then
    if ! command -v perf >/dev/null; then
        say "no perf: no profile"
        exit 0
    fi
    # One recording per process, each for the length of one 1-stream run.
    for p in $procs; do
        netlab_spawn "perf-$p" pub "$NETLAB_DIR/perf-$p.out" \
            perf record -g -o "$NETLAB_DIR/perf-$p.data" -p "$(netlab_pid "$p")" -- sleep "$((duration + 1))"
    done
    sleep 0.5
    tun=$(run_iperf "$tunnel_ip" 1)
    for p in $procs; do
        netlab_wait $((duration + 15)) eval "! netlab_running perf-$p" || netlab_stop "perf-$p" 5 INT
    done
    echo "== perf, 1 stream through the tunnel ($tun Mbit/s while recorded): top entries by own time"
    for p in $procs; do
        echo "-- $p"
        perf report -i "$NETLAB_DIR/perf-$p.data" --no-children --sort dso,sym --stdio 2>/dev/null |
            grep -E '^ +[0-9.]+%' | head -n "${PERF_TOP:-15}"
    done
    if [ -n "${PERF_OUT:-}" ]; then
        mkdir -p "$PERF_OUT" && cp "$NETLAB_DIR"/perf-*.data "$PERF_OUT"/ && say "recordings kept in $PERF_OUT"
    fi
fi
exit 0
