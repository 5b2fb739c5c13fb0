#!/usr/bin/env bash
# The relay process is killed and started again on its address: both daemons
# notice, log in again and reach each other within a bound of the restart.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
e2e_init "${1:?usage: relay_restart_test.sh BUILD_DIR}" || exit 1
e2e_start_peers
e2e_start_daemon alice hostA alice
e2e_start_daemon bob hostB bob
e2e_wait_joined 60
e2e_expect_ping_both_ways "before the restart"
e2e_ok "first light"

e2e_stop_relay KILL
netlab_wait 20 eval "! e2e_ping hostA $E2E_BOB_IP 1 >/dev/null" || e2e_fail "ping still works without the relay"
e2e_start_relay
e2e_ok "relay killed and started again"
for name in alice bob; do
    e2e_wait_count "$name" "joined group OK" 2 60 || e2e_fail "$name did not join again"
done
e2e_expect_ping_both_ways "after the restart"
e2e_ok "both joined again, ping resumed"
e2e_pass
