#!/usr/bin/env bash
# Reliable-UDP carriages against kernel TCP over a real link, measured and
# reported (never failing): in the namespace lab, a veth pair between
# namespaces a and b with MTU 1500, offloads off and netem on both ends
# (10 ms each way, so a 20 ms round trip), at 0 %, 1 % and 5 % loss. The
# receivers are bench_reliable_udp --serve in b; the senders its BM_Link
# series in a: 8 MiB per carriage, MiB/s beside kernel TCP of the same loss.
#
#   bench/reliable_udp.sh [BUILD_DIR]   (root; BUILD_DIR defaults to build/bench)
#   LOSSES="0 1 5"                      loss rates in percent
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/bench}
losses=${LOSSES:-0 1 5}
prog=$build/bench/bench_reliable_udp
# The pair lies apart from every address of the lab and the fixture.
ip_a=172.31.9.5
ip_b=172.31.9.6

say() { echo "reliable_udp: $*"; }

if [ "$(id -u)" != 0 ]; then
    say "SKIPPED: needs root (network namespaces); the in-memory series of bench_reliable_udp runs without"
    exit 0
fi
for tool in ip tc ethtool timeout; do
    command -v "$tool" >/dev/null || { say "SKIPPED: $tool is not installed (scripts/install-deps.sh)"; exit 0; }
done
[ -x "$prog" ] || { say "SKIPPED: $prog is not built (cmake -DZV_BENCH=ON)"; exit 0; }
cmake --build "$build" -j "${JOBS:-3}" --target zv_netlab >/dev/null || { say "zv_netlab did not build"; exit 0; }

NETLAB_TOOL=$build/testing/zv_netlab
. "$top/testing/netlab/netlab.sh"
netlab_init "$top/build/bench-runs" && netlab_up || { say "the lab did not come up"; exit 0; }
na=$(netlab_ns a) nb=$(netlab_ns b)

ip link add name r0 netns "$na" type veth peer name r0 netns "$nb" || { say "no veth pair"; exit 0; }
for side in "$na $ip_a" "$nb $ip_b"; do
    set -- $side
    ip -n "$1" link set r0 mtu 1500 &&
        ip -n "$1" addr add "$2/30" dev r0 &&
        ip -n "$1" link set r0 up || { say "cannot set up r0 in $1"; exit 0; }
    # Segmentation and receive offloads would hand netem 64 KiB super-packets.
    ip netns exec "$1" ethtool -K r0 tso off gso off gro off tx off rx off >/dev/null 2>&1 ||
        say "note: offloads of r0 in $1 could not all be turned off"
    tc -n "$1" qdisc add dev r0 root netem delay 10ms limit 10000 2>/dev/null || netem=0
done
if [ "${netem:-1}" = 0 ]; then
    say "note: this kernel has no netem qdisc (sch_netem): one run without added delay or loss"
    losses=0
fi
netlab_wait 10 netlab_exec a ping -c 1 -W 1 "$ip_b" >/dev/null || { say "the pair does not pass traffic"; exit 0; }

netlab_spawn serve b "$NETLAB_DIR/serve.log" "$prog" "--serve=$ip_b"
netlab_wait 10 netlab_has_line "$NETLAB_DIR/serve.log" "^serving" || {
    say "the receivers did not start:"; cat "$NETLAB_DIR/serve.log"; exit 0; }

for loss in $losses; do
    if [ "${netem:-1}" = 1 ]; then
        for ns in "$na" "$nb"; do tc -n "$ns" qdisc change dev r0 root netem delay 10ms loss "${loss}%" limit 10000; done
        echo "-- loss ${loss}% both ways, 20 ms round trip"
    else
        echo "-- no netem: no loss, no added delay"
    fi
    timeout -k 5 900 ip netns exec "$na" "$prog" --benchmark_filter=BM_Link "--peer=$ip_b" "--loss=$loss" ||
        say "the run at ${loss}% did not end cleanly"
done
netlab_stop serve 5
