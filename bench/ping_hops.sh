#!/usr/bin/env bash
# Where one ping waits inside the daemons, measured and reported (never
# failing): the scene of bench/netlab_p2p.sh (direct path through two
# port-restricted NATs) or of bench/relay_path.sh (through the relay), then
# lone pings 50 ms apart while perf records the system calls and scheduler
# switches of both daemons (and of the relay). bench/ping_hops.py turns the
# recording into the time line of each ping, hop by hop (thread, system
# call, microseconds since the one before) and the median of each hop over
# all pings. Release build, daemons at log mask 0xFFFFFFF7.
#
#   bench/ping_hops.sh direct|relay [BUILD_DIR]   (root; BUILD_DIR defaults to build/bench)
#   PINGS=40                                      pings recorded
#   EVENTS='-e probe_x:f ...'                    more events recorded beside them (uprobes made with perf probe)
#   TRACE=0                                       only the untraced round trips
#   PROFILE=0                                     no processor profile of pings 1 ms apart
#   HOPS_OUT=FILE                                 where the recording is kept as text
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
path=${1:-direct}
build=${2:-$top/build/bench}
pings=${PINGS:-40}
mask=0xFFFFFFF7

say() { echo "ping_hops: $*"; }
if [ "$(id -u)" != 0 ]; then say "SKIPPED: needs root (network namespaces, TUN devices)"; exit 0; fi
for tool in perf python3 timeout nft; do
    command -v "$tool" >/dev/null || { say "SKIPPED: $tool is not installed"; exit 0; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF >/dev/null || exit 0
. "$top/bench/lab_setup.sh"
e2e_fail() { say "scene failed: $*"; e2e_dump | tail -n 40; exit 0; }

procs="alice bob"
if [ "$path" = direct ]; then
    p2p_init "$build" port-restricted,port-restricted "$top/build/bench-runs" || { say "the lab did not come up"; exit 0; }
    p2p_start_servers
    p2p_start_daemon alice hostA alice -k "$mask" --nop2pfwd
    p2p_start_daemon bob hostB bob -k "$mask" --nop2pfwd
    e2e_wait_joined 60
    netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || e2e_fail "alice cannot reach bob"
    netlab_exec hostA ping -i 0.05 -W 1 -c 800 "$E2E_BOB_IP" >/dev/null 2>&1 &
    pinger=$!
    p2p_wait_direct alice "$E2E_BOB_ID" 40 || { kill "$pinger"; e2e_fail "no direct path within 40 s"; }
    p2p_wait_direct bob "$E2E_ALICE_ID" 10 || { kill "$pinger"; e2e_fail "bob has no direct session"; }
    sleep 1
    kill "$pinger" 2>/dev/null; wait "$pinger" 2>/dev/null
else
    e2e_init "$build" "$top/build/bench-runs" || { say "the lab did not come up"; exit 0; }
    e2e_start_peers
    e2e_start_daemon alice hostA alice -k "$mask"
    e2e_start_daemon bob hostB bob -k "$mask"
    e2e_wait_joined 60
    netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || e2e_fail "alice cannot reach bob"
    procs="alice bob relay"
fi

# Past the relay's first recorded frames and every first-use cost.
netlab_exec hostA ping -i 0.01 -W 1 -c 100 "$E2E_BOB_IP" >/dev/null 2>&1
# The round trips untraced first: the lab's raw path hostA -> pub and the tunnel.
raw_rtt=$(anchor_ping_mean hostA "$NETLAB_SERVICE_IP" raw)
tun_rtt=$(anchor_ping_mean hostA "$E2E_BOB_IP" tunnel)
awk -v r="${raw_rtt:-0}" -v t="${tun_rtt:-0}" -v rm="$(anchor_ping_median raw)" -v tm="$(anchor_ping_median tunnel)" \
    -v p="$path" 'BEGIN {printf "== %s path, 100 pings 10 ms apart: raw hostA -> pub mean %.3f ms (median %.3f), tunnel mean %.3f ms (median %.3f), the tunnel adds %.3f ms (median %.3f)\n", p, r, rm, t, tm, t - r, tm - rm}'
[ "${TRACE:-1}" = 1 ] || exit 0
pids=
for p in $procs; do pids+="${pids:+,}$(netlab_pid "$p")"; done
data=$NETLAB_DIR/hops.data
netlab_spawn perf-hops pub "$NETLAB_DIR/perf-hops.out" perf record -q -o "$data" \
    -e raw_syscalls:sys_enter -e raw_syscalls:sys_exit -e sched:sched_switch -e sched:sched_wakeup ${EVENTS:-} \
    -p "$pids" -- sleep $((pings / 20 + 3))
sleep 1
netlab_exec hostA ping -i 0.05 -W 1 -c "$pings" "$E2E_BOB_IP" > "$NETLAB_DIR/hops-ping.txt" 2>&1
netlab_wait $((pings / 20 + 15)) eval "! netlab_running perf-hops" || netlab_stop perf-hops 5 INT
sleep 0.5
echo "== $path path: $(tail -n 1 "$NETLAB_DIR/hops-ping.txt")"
names=
for p in $procs; do names+="${names:+,}$(netlab_pid "$p")=$p"; done
kept=${HOPS_OUT:-$top/build/ping_hops-$path.txt}
mkdir -p "$(dirname "$kept")"
{ echo "# $names"; perf script -i "$data" -F comm,tid,pid,time,event,trace 2>/dev/null; } > "$kept"
python3 "$top/bench/ping_hops.py" "$names" < "$kept"
say "the recording as text: $kept (python3 bench/ping_hops.py '$names' < it)"
# Where the processor time of lone packets goes: pings 1 ms apart (each
# still alone on the path), each process sampled by perf, top entries by own time.
if [ "${PROFILE:-1}" = 1 ]; then
    for p in $procs; do
        netlab_spawn "perf-$p" pub "$NETLAB_DIR/perf-$p.out" perf record -q -e cpu-clock -F "${PERF_FREQ:-4000}" -g \
            -o "$NETLAB_DIR/cpu-$p.data" -p "$(netlab_pid "$p")" -- sleep 4
    done
    sleep 0.5
    netlab_exec hostA ping -i 0.001 -W 1 -c 2000 "$E2E_BOB_IP" > "$NETLAB_DIR/cpu-ping.txt" 2>&1
    for p in $procs; do netlab_wait 15 eval "! netlab_running perf-$p" || netlab_stop "perf-$p" 5 INT; done
    for p in $procs; do cp "$NETLAB_DIR/cpu-$p.data" "$(dirname "$kept")/ping_hops-$path-cpu-$p.data" 2>/dev/null; done
    echo "== processor time of pings 1 ms apart: $(tail -n 1 "$NETLAB_DIR/cpu-ping.txt")"
    for p in $procs; do
        echo "-- $p, top entries by own time"
        perf report -i "$NETLAB_DIR/cpu-$p.data" --no-children --sort "${PERF_SORT:-sym}" --stdio 2>/dev/null |
            grep -E '^ +[0-9.]+%' | head -n "${PERF_TOP:-25}"
    done
fi
exit 0
