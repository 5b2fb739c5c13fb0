#!/usr/bin/env bash
# The relay goes silent toward alice: her keep-alive times out within
# seconds (short keep-alive settings), she logs in again and reaches bob.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
e2e_init "${1:?usage: relay_silent_test.sh BUILD_DIR}" || exit 1
e2e_start_peers
e2e_start_daemon alice hostA alice
e2e_start_daemon bob hostB bob
e2e_wait_joined 60
e2e_expect_ping_both_ways "before the silence"
e2e_ok "first light"

e2e_relay "{\"cmd\": \"silence\", \"member\": $E2E_ALICE_ID, \"on\": true}" >/dev/null || e2e_fail "no silence"
netlab_wait_line "$(e2e_log alice)" "\[VpnNetworkBase\] client keepalive timed out" 30 ||
    e2e_fail "alice did not notice the silence"
e2e_ok "keep-alive timed out"
# The old connection is gone; a silence left on it must not matter.
e2e_relay "{\"cmd\": \"silence\", \"member\": $E2E_ALICE_ID, \"on\": false}" >/dev/null || true
e2e_wait_count alice "joined group OK" 2 60 || e2e_fail "alice did not join again"
e2e_expect_ping_both_ways "after the relogin"
e2e_ok "relogin, ping resumed"
e2e_pass
