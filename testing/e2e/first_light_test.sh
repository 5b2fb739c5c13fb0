#!/usr/bin/env bash
# Two daemons in two namespaces log in to the test peers, join one network
# and reach each other through the relay: interface addresses and MTU, ping
# both ways, frames through the relay both ways, no secret in any log or
# record, and a clean stop on SIGTERM.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
e2e_init "${1:?usage: first_light_test.sh BUILD_DIR}" || exit 1
e2e_start_peers
e2e_start_daemon alice hostA alice
e2e_start_daemon bob hostB bob
e2e_wait_joined 60
e2e_ok "both joined"

for pair in "alice hostA $E2E_ALICE_IP" "bob hostB $E2E_BOB_IP"; do
    set -- $pair
    netlab_wait_line "$(e2e_log "$1")" "\[VpnNetworkBase\] virtual net card ip=$3" 20 ||
        e2e_fail "$1 did not start its interface"
    netlab_wait 20 eval "netlab_exec $2 ip -4 -o addr show | grep -q 'inet $3/16'" ||
        e2e_fail "$1's interface does not hold $3/16"
    tun=$(e2e_tun "$2")
    netlab_exec "$2" ip link show dev "$tun" | grep -q "mtu 1300" || e2e_fail "$1's interface $tun: MTU is not 1300"
done
e2e_ok "interfaces 10.26.0.2/16 and 10.26.0.3/16, MTU 1300"

e2e_expect_ping_both_ways "after the first join"
[ "$(e2e_relay_count 0x80007 "$E2E_ALICE_ID")" -gt 0 ] || e2e_fail "the relay saw no frame from alice"
[ "$(e2e_relay_count 0x80007 "$E2E_BOB_ID")" -gt 0 ] || e2e_fail "the relay saw no frame from bob"
e2e_ok "ping both ways through the relay"

e2e_check_no_secrets || e2e_fail "a secret leaked"
grep -q -- "alice-secret" /proc/"$(netlab_pid alice)"/cmdline && e2e_fail "a password on a command line"
e2e_ok "no secret in the logs, the records or a command line"

for pair in "alice hostA" "bob hostB"; do
    set -- $pair
    netlab_stop "$1" 20
    [ "$NETLAB_STATUS" = 0 ] || e2e_fail "$1 exited with $NETLAB_STATUS on SIGTERM"
    netlab_has_line "$(e2e_log "$1")" "\[ServiceMainBase\] run end" || e2e_fail "$1 did not log the run end"
    [ -z "$(e2e_tun "$2")" ] || e2e_fail "$1's interface outlived the daemon"
    netlab_exec "$2" ip -o link | grep -q "tun" && e2e_fail "a TUN device outlived $1's daemon"
    netlab_exec "$2" ip -4 route | grep -q "10\.26\.\|192\.168\.50\." && e2e_fail "$1's routes outlived the daemon"
done
e2e_ok "SIGTERM: status 0, run end, interface and routes gone"
echo PASS
