#!/usr/bin/env bash
# Alice's bypass route 192.168.50.0/24 via bob's virtual address reaches a's
# routing table from the web API once alice joined; the relay then pushes the
# same network (0x80127, from the fixture), which leaves one route; the route
# goes with the daemon.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
e2e_init "${1:?usage: bypass_route_test.sh BUILD_DIR}" || exit 1
e2e_start_peers
e2e_start_daemon alice hostA alice
e2e_start_daemon bob hostB bob
e2e_wait_joined 60
netlab_wait 15 eval "netlab_exec hostA ip -4 route show 192.168.50.0/24 | grep -q 'via $E2E_BOB_IP'" ||
    e2e_fail "hostA's table has no 192.168.50.0/24 via $E2E_BOB_IP from the web API"
e2e_ok "bypass route from the web API in a's table"
e2e_relay "{\"cmd\": \"bypass\", \"member\": $E2E_ALICE_ID}" >/dev/null || e2e_fail "the relay did not send the route"
netlab_wait_line "$(e2e_log alice)" "OnBypassInfo bypassinfo data=" 15 || e2e_fail "alice did not take the routes"
netlab_wait 15 eval "netlab_exec hostA ip -4 route show 192.168.50.0/24 | grep -q 'via $E2E_BOB_IP'" ||
    e2e_fail "hostA's table has no 192.168.50.0/24 via $E2E_BOB_IP"
[ "$(netlab_exec hostA ip -4 route show 192.168.50.0/24 | grep -c .)" = 1 ] || e2e_fail "hostA's table has 192.168.50.0/24 twice"
e2e_ok "bypass route 192.168.50.0/24 via $E2E_BOB_IP in a's table, once"
netlab_stop alice 20
[ "$NETLAB_STATUS" = 0 ] || e2e_fail "alice exited with $NETLAB_STATUS"
netlab_exec hostA ip -4 route | grep -q "192\.168\.50\." && e2e_fail "the bypass route outlived the daemon"
e2e_ok "route gone with the daemon"
e2e_pass
