#!/usr/bin/env bash
# The relay refuses alice's first join with result 1: the daemon says so,
# joins again about five seconds later (a paid account's delay) and reaches
# bob once the relay accepts.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
e2e_init "${1:?usage: join_refused_test.sh BUILD_DIR}" || exit 1
e2e_start_peers
e2e_relay "{\"cmd\": \"refuse_next_join\", \"result\": 1, \"member\": $E2E_ALICE_ID}" >/dev/null ||
    e2e_fail "the relay took no refusal"
e2e_start_daemon alice hostA alice
e2e_start_daemon bob hostB bob
netlab_wait_line "$(e2e_log alice)" "\[VpnNetworkBase\] login network failed:invalid key" 60 ||
    e2e_fail "alice did not log the refused join"
refused_at=$EPOCHREALTIME
e2e_ok "refused join logged"
netlab_wait 30 eval "[ \$(e2e_relay_count 0x80005 $E2E_ALICE_ID) -ge 2 ]" || e2e_fail "alice did not join again"
rejoined_at=$EPOCHREALTIME
e2e_wait_joined 30
# The second join came after the paid account's retry delay, not at once.
netlab_has_line "$(e2e_log alice)" "\[VpnClientBase\] OnDisconnted over, Relogin 5 second after" ||
    e2e_fail "alice did not plan her second join 5 s after the refusal"
gap_ms=$(( (${rejoined_at/./} - ${refused_at/./}) / 1000 ))
[ "$gap_ms" -ge 4000 ] || e2e_fail "alice joined again ${gap_ms} ms after the refusal, before the 5 s delay"
e2e_ok "second join ${gap_ms} ms after the refusal"
e2e_expect_ping_both_ways "after the second join"
e2e_ok "second join accepted, ping both ways"
e2e_pass
