#!/usr/bin/env bash
# Two daemons behind two NATs on a direct path, shown end to end: installs
# dependencies, builds the Release tree (as scripts/run.sh does) and, as
# root, makes the NAT lab with port-restricted routers natA and natB, starts
# the provider's test peers in pub (web API, relay, NAT detection, P2P
# server) and the daemons of alice (hostA, behind natA) and bob (hostB,
# behind natB). It prints the NAT type each daemon found, "direct path up"
# with the public address each sees the other at, ping times both ways and
# how many data frames the relay carried meanwhile (0), then removes
# everything it made. Exits 0 when the pings went on the direct path.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
# BUILD_DIR: another Release tree to build in (build/release by default).
build=${BUILD_DIR:-$top/build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target vynvpn-enterprise zv_provider_peer zv_netlab
echo
if [ "$(id -u)" != 0 ]; then
    echo "Built in $build. The direct-path run needs root (network namespaces, TUN devices):"
    echo "  sudo scripts/direct_path.sh"
    exit 0
fi

set +e
. testing/e2e/e2e_lib.sh
. testing/e2e/p2p_lib.sh
p2p_init "$build" port-restricted,port-restricted "$build/run" || exit 1
echo "Lab: hostA $NETLAB_A_IP behind natA (port-restricted, outside $P2P_NAT_A_OUT),"
echo "     hostB $NETLAB_B_IP behind natB (port-restricted, outside $P2P_NAT_B_OUT),"
echo "     test peers in $(netlab_ns pub): web API, relay, NAT detection $P2P_NATDETECT_A, P2P server $P2P_SERVER"
p2p_start_servers
p2p_start_daemon alice hostA alice
p2p_start_daemon bob hostB bob
e2e_wait_joined 60
# The first frames toward bob go through the relay and start the negotiation.
netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null
netlab_wait 30 eval '[ -n "$(p2p_nat_of "$E2E_ALICE_ID")" ] && [ -n "$(p2p_nat_of "$E2E_BOB_ID")" ]'
echo
echo "NAT types: alice $(p2p_nat_name "$(p2p_nat_of "$E2E_ALICE_ID")"), bob $(p2p_nat_name "$(p2p_nat_of "$E2E_BOB_ID")")"
rc=0
if p2p_wait_direct alice "$E2E_BOB_ID" 30 && p2p_wait_direct bob "$E2E_ALICE_ID" 10 &&
    netlab_wait 10 eval '[ -n "$(p2p_peer_address "$E2E_ALICE_ID")" ] && [ -n "$(p2p_peer_address "$E2E_BOB_ID")" ]'; then
    echo "direct path up: alice sees bob at $(p2p_peer_address "$E2E_ALICE_ID"), bob sees alice at $(p2p_peer_address "$E2E_BOB_ID")"
else
    echo "no direct path came up; the daemons' logs:"
    e2e_dump
    rc=1
fi
sleep 1
before_a=$(p2p_relay_frames "$E2E_ALICE_ID")
before_b=$(p2p_relay_frames "$E2E_BOB_ID")
echo
echo "ping alice (hostA) -> bob $E2E_BOB_IP:"
e2e_ping hostA "$E2E_BOB_IP" 5 | sed 's/^/  /' || rc=1
echo "ping bob (hostB) -> alice $E2E_ALICE_IP:"
e2e_ping hostB "$E2E_ALICE_IP" 5 | sed 's/^/  /' || rc=1
frames=$(($(p2p_relay_frames "$E2E_ALICE_ID") - before_a + $(p2p_relay_frames "$E2E_BOB_ID") - before_b))
echo
echo "data frames (0x80007) through the relay while pinging: $frames"
[ "$frames" = 0 ] || rc=1
if [ "$rc" = 0 ]; then echo "Both daemons reach each other on the direct path."; fi
echo "Stopping the daemons and the peers, removing the namespaces."
netlab_stop alice 20
netlab_stop bob 20
netlab_cleanup
exit "$rc"
