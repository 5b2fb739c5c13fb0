#!/usr/bin/env bash
# The main job: installs dependencies, builds the Release tree, and (as root)
# shows the daemon end to end: the provider's test web API and relay in a
# network namespace of their own, two daemons logged in as alice and bob in
# two more, their status, a ping each way through the relay, and a clean-up
# that leaves no namespace, interface or process behind. Everything stays in
# the namespaces it makes; certificates come from a CA made for the run and
# are checked as usual.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"
echo
if [ "$(id -u)" != 0 ]; then
    echo "Built in build/release. The end-to-end run needs root (network namespaces, TUN devices):"
    echo "  sudo scripts/run.sh"
    exit 0
fi

set +e
. testing/e2e/e2e_lib.sh
e2e_init "$top/build/release" "$top/build/release/run" || exit 1
echo "Test peers in namespace $(netlab_ns pub): web API https://api.test:$E2E_API_PORT, relay relay.test:$E2E_RELAY_PORT"
e2e_start_peers
e2e_start_daemon alice hostA alice
e2e_start_daemon bob hostB bob
e2e_wait_joined 60
netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null

# What each daemon says about itself, from its log and its interface.
status()
{
    local name=$1 ns=$2 log member network addr relay tun
    log=$(e2e_log "$name")
    member=$(sed -n 's/.*\[VpnNetworkBase\] joined group OK\. client id: \([0-9]*\).*/\1/p' "$log" | tail -n 1)
    network=$(sed -n 's/.*"network_id":\([0-9]*\),"platform".*"member":'"$member"',.*/\1/p' "$E2E_RELAY_RECORD" | tail -n 1)
    tun=$(e2e_tun "$ns")
    addr=$(netlab_exec "$ns" ip -4 -o addr show 2>/dev/null | awk '$4 ~ /^10\.26\./ {print $4; exit}')
    if grep -q "joined group OK" "$log" && ! grep -q "client keepalive timed out" "$log"; then
        relay="connected to relay.test:$E2E_RELAY_PORT"
    else
        relay="not connected"
    fi
    printf '%-6s account %-6s network %-5s member id %-5s TUN %s %-13s relay %s\n' \
        "$name:" "$name" "${network:-?}" "${member:-?}" "${tun:-none}" "${addr:-none}" "$relay"
}
echo
echo "Daemon status:"
status alice hostA
status bob hostB
echo
rc=0
echo "ping alice (node hostA) -> bob $E2E_BOB_IP:"
e2e_ping hostA "$E2E_BOB_IP" 3 | sed 's/^/  /' || rc=1
echo "ping bob (node hostB) -> alice $E2E_ALICE_IP:"
e2e_ping hostB "$E2E_ALICE_IP" 3 | sed 's/^/  /' || rc=1
echo
if [ "$rc" = 0 ]; then echo "Both daemons reach each other through the relay."; else
    echo "The ping failed; the daemons' logs:"; e2e_dump; fi
echo "Stopping the daemons and the peers, removing the namespaces."
netlab_stop alice 20
netlab_stop bob 20
netlab_cleanup
exit "$rc"
