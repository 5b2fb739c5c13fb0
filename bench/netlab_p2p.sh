#!/usr/bin/env bash
# The direct path between two daemons behind port-restricted NATs, measured
# and reported in one run (never failing, never in CI): iperf3 from hostA to
# pub over the lab's own veths and router (the raw baseline), then between
# the daemons' virtual addresses over the direct path, then over the relay
# once a drop rule between the NATs has ended the direct session. Prints
# Mbit/s and the ratios to the raw run beside the target (direct >= 0.15 x
# raw), the time from the start of the punch to the session and to the first
# answer on it, and the fallback time apart: detection (drop rule to
# session-down event) and switch (event to the first answer through the
# relay). A perf profile of one daemon (alice unless PERF_DAEMON says) on
# the direct path follows (top entries by own time). Release build, daemons at log mask 0xFFFFFFF7, forwarding
# through the P2P server off, a 3 s reliable-UDP idle time-out. The lab's
# trap removes every process and namespace, also on failure.
#
#   bench/netlab_p2p.sh [BUILD_DIR]   (root; BUILD_DIR defaults to build/bench)
#   DURATION=5 JOBS=3 STREAMS=1       seconds per iperf3 run, build jobs, streams
#   FOUR=1                            raw and direct path with 4 streams as well
#   PERF=0                            no profile; PERF_OUT=DIR keeps perf-<daemon>.data
#   PERF_DAEMON=bob PERF_SORT=comm,sym  profile the receiving daemon, by thread
#   PERF_RECORD='--call-graph dwarf -F 499'  perf record's options (default -g)
#   NETLAB_SHAPE='hostA-natA=10,0,0 hostB-natB=10,0,0'  the figures over shaped
#                                     links (testing/netlab/netlab.sh): here each
#                                     daemon's link 10 ms each way, so the raw
#                                     run crosses one and the paths both
#   DELAY_MS=20 JITTER_MS=2 LOSS_PCT=0.5  both links between the NATs and pub
#                                     shaped so (each way; bench/lab_setup.sh)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/bench}
duration=${DURATION:-5}
streams=${STREAMS:-1}
target_ratio=0.15
mask=0xFFFFFFF7
iperf_port=5201
idle_ms=3000

say() { echo "netlab_p2p: $*"; }

if [ "$(id -u)" != 0 ]; then
    say "SKIPPED: needs root (network namespaces, TUN devices)"
    exit 0
fi
"$top/scripts/install-deps.sh" >/dev/null 2>&1 || say "installing the packages failed; going on with what is there"
for tool in iperf3 jq timeout nft; do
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
e2e_fail() { say "scene failed: $*"; e2e_dump | tail -n 60; exit 0; }
bounded() { local s=$1; shift; timeout -k 5 "$s" "$@"; }

p2p_init "$build" port-restricted,port-restricted "$top/build/bench-runs" || { say "the lab did not come up"; exit 0; }

# Mbit/s received by the server of one run (0 when it failed).
run_iperf()
{
    local to=$1 out
    out=$(bounded $((duration + 20)) ip netns exec "$(netlab_ns hostA)" iperf3 -c "$to" -p "$iperf_port" \
        -P "$streams" -t "$duration" --connect-timeout 5000 -J 2>/dev/null) || { echo 0; return; }
    echo "$out" | jq -r '(.end.sum_received.bits_per_second // 0) / 1e6 | floor' 2>/dev/null || echo 0
}
ratio() { awk -v t="$1" -v r="$2" 'BEGIN {printf "%.3f", (r > 0 ? t / r : 0)}'; }

# ---- raw: hostA -> natA -> pub over the lab's veths ----
netlab_spawn iperf-pub pub "$NETLAB_DIR/iperf3-pub.out" iperf3 -s -p "$iperf_port" -B "$NETLAB_SERVICE_IP"
netlab_wait 10 eval "netlab_exec pub ss -Hltn 'sport = :$iperf_port' | grep -q ." || e2e_fail "no iperf3 server in pub"
raw=$(run_iperf "$NETLAB_SERVICE_IP")
say "raw veths hostA -> pub: $raw Mbit/s"

# ---- the daemons and the direct path ----
p2p_start_servers
p2p_start_daemon alice hostA alice -k "$mask" --nop2pfwd --p2pidletimeout "$idle_ms"
p2p_start_daemon bob hostB bob -k "$mask" --nop2pfwd --p2pidletimeout "$idle_ms"
e2e_wait_joined 60
netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || e2e_fail "alice cannot reach bob"
pinglog=$NETLAB_DIR/punch-ping.txt
netlab_exec hostA ping -D -i 0.02 -W 1 -c 1500 "$E2E_BOB_IP" > "$pinglog" 2>&1 &
pinger=$!
p2p_wait_direct alice "$E2E_BOB_ID" 40 || { kill "$pinger"; e2e_fail "no direct path within 40 s"; }
p2p_wait_direct bob "$E2E_ALICE_ID" 10 || { kill "$pinger"; e2e_fail "bob has no direct session"; }
sleep 1
kill "$pinger" 2>/dev/null
wait "$pinger" 2>/dev/null
punch_line=$(grep -E "\[VpnP2PManager\] receive P2P (request|response), start UDP stun" "$(e2e_log alice)" | head -n 1)
up_line=$(grep -E "$(p2p_direct_pattern "$E2E_BOB_ID")" "$(e2e_log alice)" | head -n 1)
punch_ms=$(p2p_line_ms "$punch_line")
up_ms=$(p2p_line_ms "$up_line")
first_ms=$(p2p_first_answer_after "$pinglog" "${up_ms:-0}")
say "direct path up: alice sees bob at $(p2p_peer_address "$E2E_ALICE_ID")"

relay0=$(p2p_relay_frames "$E2E_ALICE_ID")
netlab_spawn iperf-bob hostB "$NETLAB_DIR/iperf3-bob.out" iperf3 -s -p "$iperf_port" -B "$E2E_BOB_IP"
netlab_wait 10 eval "netlab_exec hostB ss -Hltn 'sport = :$iperf_port' | grep -q ." || e2e_fail "no iperf3 server on bob's address"
lab_threads "$(netlab_pid alice)" >"$NETLAB_DIR/threads-alice.0"
lab_threads "$(netlab_pid bob)" >"$NETLAB_DIR/threads-bob.0"
t0=$(date +%s%N)
direct=$(run_iperf "$E2E_BOB_IP")
secs=$(awk -v a="$t0" -v b="$(date +%s%N)" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
lab_threads "$(netlab_pid alice)" >"$NETLAB_DIR/threads-alice.1"
lab_threads "$(netlab_pid bob)" >"$NETLAB_DIR/threads-bob.1"
threads=$(for d in alice bob; do lab_thread_report "$d" "$NETLAB_DIR/threads-$d.0" "$NETLAB_DIR/threads-$d.1" "$secs"; done)
relay1=$(p2p_relay_frames "$E2E_ALICE_ID")
say "direct path: $direct Mbit/s (frames from alice at the relay meanwhile: $((relay1 - relay0)))"
# Four streams on both, one right after the other (FOUR=0: none).
raw4= direct4=
if [ "${FOUR:-1}" = 1 ] && [ "$streams" != 4 ]; then
    raw4=$(streams=4 run_iperf "$NETLAB_SERVICE_IP")
    direct4=$(streams=4 run_iperf "$E2E_BOB_IP")
    say "4 streams: raw $raw4 Mbit/s, direct path $direct4 Mbit/s"
fi

raw_rtt=$(anchor_ping_mean hostA "$NETLAB_SERVICE_IP" raw)
direct_rtt=$(anchor_ping_mean hostA "$E2E_BOB_IP" direct)

# ---- perf of one daemon on the direct path ----
profile=
who=${PERF_DAEMON:-alice}
if [ "${PERF:-1}" = 1 ] && command -v perf >/dev/null; then
    netlab_spawn "perf-$who" pub "$NETLAB_DIR/perf-$who.out" \
        perf record ${PERF_RECORD:--g} -o "$NETLAB_DIR/perf-$who.data" -p "$(netlab_pid "$who")" -- sleep "$((duration + 1))"
    sleep 0.5
    profiled=$(run_iperf "$E2E_BOB_IP")
    netlab_wait $((duration + 15)) eval "! netlab_running perf-$who" || netlab_stop "perf-$who" 5 INT
    profile=$(perf report -i "$NETLAB_DIR/perf-$who.data" --no-children --sort "${PERF_SORT:-dso,sym}" --stdio \
        2>/dev/null | grep -E '^ +[0-9.]+%' | head -n "${PERF_TOP:-20}")
    [ -n "${PERF_OUT:-}" ] && mkdir -p "$PERF_OUT" && cp "$NETLAB_DIR/perf-$who.data" "$PERF_OUT"/
fi

# ---- the anchors between the same hosts: wireguard-go through both NATs
# (each side sends to the other's public address), a TLS byte relay via pub ----
wg_line="wireguard-go: no anchor (not installed, or no handshake through the NATs)"
if anchor_wg_up hostA hostB 203.0.113.101 203.0.113.102; then
    wg_rtt=$(anchor_ping_mean hostA "$ANCHOR_WG_B" wg)
    netlab_spawn iperf-wg hostB "$NETLAB_DIR/iperf3-wg.out" iperf3 -s -p $((iperf_port + 1)) -B "$ANCHOR_WG_B"
    netlab_wait 10 eval "netlab_exec hostB ss -Hltn 'sport = :$((iperf_port + 1))' | grep -q ."
    wg_tput=$(iperf_port=$((iperf_port + 1)) run_iperf "$ANCHOR_WG_B")
    netlab_stop iperf-wg 5
    wg_line=$(awk -v r="${raw_rtt:-0}" -v w="${wg_rtt:-0}" -v d="${direct_rtt:-0}" -v m="${wg_tput:-0}" -v raw="$raw" \
        'BEGIN {printf "wireguard-go hostA -> hostB through the NATs: ping %.3f ms, adds %.3f ms (direct path/wireguard-go added %.2f); %d Mbit/s, ratio %.3f of raw", w, w - r, (w - r > 0 ? (d - r) / (w - r) : 0), m, (raw > 0 ? m / raw : 0)}')
    anchor_wg_down
fi
tls_line="TLS byte relay: no anchor (socat or openssl missing, or the relay did not pass bytes)"
if tls=$(anchor_tls_relay hostA hostB "$NETLAB_SERVICE_IP" "$duration"); then
    tls_line="plain TLS 1.3 byte relay (socat, both legs TLS) through pub: $tls Mbit/s, ratio $(ratio "$tls" "$raw") of raw"
fi

# ---- the drop rule: fallback to the relay ----
read -r ends_a0 ends_b0 < <(p2p_session_ends)
pinglog=$NETLAB_DIR/fallback-ping.txt
netlab_exec hostA ping -D -O -i 0.05 -W 1 -c 1200 "$E2E_BOB_IP" > "$pinglog" 2>&1 &
pinger=$!
sleep 1
drop_ms=$(date +%s%3N)
p2p_drop_between_nats on || e2e_fail "no drop rule"
p2p_wait_session_end "$ends_a0" "$ends_b0" 30 || { kill "$pinger"; e2e_fail "the session did not end"; }
sleep 2
kill "$pinger" 2>/dev/null
wait "$pinger" 2>/dev/null
down_ms=$P2P_DOWN_MS
back_ms=$(p2p_first_answer_after "$pinglog" "$down_ms")
relay=$(run_iperf "$E2E_BOB_IP")
p2p_drop_between_nats off

echo
echo "== direct path between two daemons behind port-restricted NATs (${build_type:-?} build, $streams stream(s), ${duration}s runs, $(lab_links))"
printf 'raw veths hostA -> pub   %8s Mbit/s\n' "$raw"
printf 'direct path (virtual)    %8s Mbit/s   ratio %s (target >= %s)\n' "$direct" "$(ratio "$direct" "$raw")" "$target_ratio"
if [ -n "$direct4" ]; then
    printf 'raw veths, 4 streams     %8s Mbit/s\n' "$raw4"
    printf 'direct path, 4 streams   %8s Mbit/s   ratio %s; 4 streams / 1 stream %s (goal >= 1.3)\n' "$direct4" \
        "$(ratio "$direct4" "$raw4")" "$(ratio "$direct4" "$direct")"
fi
printf 'relay path (virtual)     %8s Mbit/s   ratio %s; direct/relay %s\n' "$relay" "$(ratio "$relay" "$raw")" \
    "$(ratio "$direct" "$relay")"
awk -v r="${raw_rtt:-0}" -v d="${direct_rtt:-0}" \
    'BEGIN {printf "ping round trip (mean of 100, 10 ms apart): raw hostA -> pub %.3f ms, direct path %.3f ms, the tunnel adds %.3f ms\n", r, d, d - r}'
echo "$wg_line"
anchor_ping_medians "direct path" raw direct wg
echo "$tls_line; relay path / TLS relay $(ratio "$relay" "${tls:-0}")"
if [ -n "$punch_ms" ] && [ -n "$up_ms" ]; then
    echo "punch start -> session up: $((up_ms - punch_ms)) ms; -> first answer on the path: $(( ${first_ms:-$up_ms} - punch_ms )) ms"
else
    echo "punch times: no time stamps in the log lines"
fi
if [ -n "$down_ms" ] && [ -n "$back_ms" ]; then
    echo "fallback: detection $((down_ms - drop_ms)) ms (drop rule -> session down, idle time-out $idle_ms ms), switch $((back_ms - down_ms)) ms (session down -> first answer through the relay)"
else
    echo "fallback: no figures (down '${down_ms:-}', first answer '${back_ms:-}')"
fi
echo "== the daemons' threads over the direct path's run (${secs}s)"
echo "$threads"
if [ -n "$profile" ]; then
    echo "== perf of $who's daemon on the direct path, ${profiled:-?} Mbit/s while recorded: top entries by own time"
    echo "$profile"
fi
exit 0
