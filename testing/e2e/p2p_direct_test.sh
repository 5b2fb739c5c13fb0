#!/usr/bin/env bash
# Two daemons behind the lab's NATs find their NAT types, negotiate through
# the relay and carry their pings on a direct path, one pairing per run:
#
#   port_restricted   natA port-restricted, natB port-restricted
#   full_cone         natA full cone, natB port-restricted
#   symmetric         natA symmetric, natB port-restricted: port prediction;
#                     when it finds no port the pings stay on the relay path
#   hairpin           hostA and hostC both behind natA (port-restricted)
#   fallback          port-restricted pair, P2P-server forwarding off, a short
#                     idle time-out: a drop rule between the NATs ends the
#                     session and the pings go on through the relay within
#                     1 s of the session-down event; without the rule the
#                     direct path comes back
#
# Each direct row: the relay's record holds both NAT types and a session-up
# report (0x80112) from both; ping -c 20 passes; while the path is up the
# relay gets no frame (0x80007) from either daemon and the P2P server
# forwards nothing to either.
set -uo pipefail
here=$(dirname "$0")
. "$here/e2e_lib.sh"
. "$here/p2p_lib.sh"
netlab_require_root
build=${1:?usage: p2p_direct_test.sh BUILD_DIR ROW}
row=${2:?usage: p2p_direct_test.sh BUILD_DIR ROW}

peer_node=hostB
peer_ip=$NETLAB_B_IP
daemon_opts=()
case "$row" in
port_restricted) modes=port-restricted,port-restricted; nat_a=4; nat_b=4 ;;
full_cone) modes=full-cone,port-restricted; nat_a=2; nat_b=4 ;;
symmetric) modes=symmetric,port-restricted; nat_a=5; nat_b=4 ;;
hairpin) modes=port-restricted,port-restricted; nat_a=4; nat_b=4; peer_node=hostC; peer_ip=$P2P_HOST_C_IP ;;
fallback)
    modes=port-restricted,port-restricted; nat_a=4; nat_b=4
    daemon_opts=(--nop2pfwd --p2pidletimeout "${P2P_IDLE_TIMEOUT_MS:-3000}")
    ;;
*) echo "unknown row '$row'"; exit 2 ;;
esac

p2p_init "$build" "$modes" || exit 1
p2p_start_servers
p2p_start_daemon alice hostA alice "${daemon_opts[@]}"
p2p_start_daemon bob "$peer_node" bob "${daemon_opts[@]}"
e2e_wait_joined 60
e2e_ok "both joined ($modes, bob in $peer_node)"

# Frames toward a member without a direct session start the negotiation.
netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || e2e_fail "alice cannot reach bob"

have_nat_types()
{
    [ "$(p2p_nat_of "$E2E_ALICE_ID")" = "$nat_a" ] && [ "$(p2p_nat_of "$E2E_BOB_ID")" = "$nat_b" ]
}
netlab_wait 30 have_nat_types ||
    e2e_fail "NAT types in the relay's record: alice '$(p2p_nat_of "$E2E_ALICE_ID")', bob '$(p2p_nat_of "$E2E_BOB_ID")'; expected $nat_a and $nat_b"
e2e_ok "relay record: alice $(p2p_nat_name "$nat_a"), bob $(p2p_nat_name "$nat_b")"

# Forwards the P2P server passed on so far, to any receiver.
fwd_total() { local sum=0 i; for i in $(grep -oE '"event":"forwards","to":[0-9]+' "$P2P_RECORD" 2>/dev/null | grep -oE '[0-9]+$' | sort -u); do
    sum=$((sum + $(p2p_server_forwards "$i"))); done; echo "$sum"; }

both_direct()
{
    p2p_path_up alice "$E2E_BOB_ID" && p2p_path_up bob "$E2E_ALICE_ID" &&
        [ -n "$(p2p_session_up_lines "$E2E_ALICE_ID")" ] && [ -n "$(p2p_session_up_lines "$E2E_BOB_ID")" ]
}
# Pings keep asking for a path while the punches run (a request per 30 s at most).
ping_until_direct()
{
    local seconds=$1 deadline=$((SECONDS + $1))
    while [ "$SECONDS" -lt "$deadline" ]; do
        both_direct && return 0
        e2e_ping hostA "$E2E_BOB_IP" 2 >/dev/null
        e2e_ping "$peer_node" "$E2E_ALICE_IP" 1 >/dev/null
    done
    both_direct
}

if ! ping_until_direct 45; then
    if [ "$row" = symmetric ]; then
        # Random ports on one side: the prediction may find nothing. Then the
        # pings must still pass through the relay (or the P2P server).
        grep -q "stun end ==> local nat type" "$(e2e_log alice)" "$(e2e_log bob)" 2>/dev/null ||
            e2e_fail "no direct path and no end of the prediction in either log"
        relay_a0=$(p2p_relay_frames "$E2E_ALICE_ID")
        fwd0=$(fwd_total)
        e2e_ping hostA "$E2E_BOB_IP" 20 >/dev/null || e2e_fail "ping -c 20 without a direct path"
        sleep 1.2
        relay_a1=$(p2p_relay_frames "$E2E_ALICE_ID")
        fwd1=$(fwd_total)
        [ $((relay_a1 - relay_a0 + fwd1 - fwd0)) -ge 20 ] ||
            e2e_fail "the 20 pings went neither through the relay ($relay_a0 -> $relay_a1) nor the P2P server ($fwd0 -> $fwd1)"
        e2e_ok "the prediction found no port (symmetric and port-restricted); ping -c 20 passes on the fallback path: $((relay_a1 - relay_a0)) frames through the relay, $((fwd1 - fwd0)) forwards through the P2P server"
        e2e_pass
        exit 0
    fi
    e2e_fail "no direct path within 45 s"
fi
e2e_ok "direct path up: alice sees bob at $(p2p_peer_address "$E2E_ALICE_ID"), bob sees alice at $(p2p_peer_address "$E2E_BOB_ID")"

# The counters once both sides have moved their frames to the path.
sleep 1
relay_a0=$(p2p_relay_frames "$E2E_ALICE_ID")
relay_b0=$(p2p_relay_frames "$E2E_BOB_ID")
fwd0=$(fwd_total)
out=$(e2e_ping hostA "$E2E_BOB_IP" 20) || { echo "$out"; e2e_fail "ping -c 20 on the direct path"; }
echo "$out" | tail -n 2
e2e_ping "$peer_node" "$E2E_ALICE_IP" 5 >/dev/null || e2e_fail "ping bob -> alice on the direct path"
sleep 1.2  # the P2P server notes its totals once a second
relay_a1=$(p2p_relay_frames "$E2E_ALICE_ID")
relay_b1=$(p2p_relay_frames "$E2E_BOB_ID")
fwd1=$(fwd_total)
[ "$relay_a1" = "$relay_a0" ] && [ "$relay_b1" = "$relay_b0" ] ||
    e2e_fail "the relay got frames on the direct path: alice $relay_a0 -> $relay_a1, bob $relay_b0 -> $relay_b1"
[ "$fwd1" = "$fwd0" ] || e2e_fail "the P2P server forwarded frames on the direct path: $fwd0 -> $fwd1"
e2e_ok "ping -c 20 on the direct path; relay frames from alice/bob stay at $relay_a1/$relay_b1, P2P-server forwards at $fwd1"

if [ "$row" != fallback ]; then
    e2e_pass
    exit 0
fi

# ---- the direct path dies: the relay takes over -------------------------
pinglog=$NETLAB_DIR/fallback-ping.txt
read -r ends_a0 ends_b0 < <(p2p_session_ends)
ups0=$(netlab_count_lines "$(e2e_log alice)" "$(p2p_direct_pattern "$E2E_BOB_ID")")
netlab_exec hostA ping -D -O -i 0.1 -W 1 -c 600 "$E2E_BOB_IP" > "$pinglog" 2>&1 &
pinger=$!
sleep 1
drop_ms=$(date +%s%3N)
p2p_drop_between_nats on || e2e_fail "the drop rule did not go in"
p2p_wait_session_end "$ends_a0" "$ends_b0" 30 ||
    { kill "$pinger" 2>/dev/null; e2e_fail "the session between alice and bob did not end on both sides within 30 s of the drop rule"; }
down_ms=$P2P_DOWN_MS
echo "session-down event: $P2P_DOWN_LINE" | cut -c1-200
# The first answer after the session-down event.
sleep 2
first_ms=$(p2p_first_answer_after "$pinglog" "$down_ms")
[ -n "$first_ms" ] || { kill "$pinger" 2>/dev/null; e2e_fail "no answer after the session-down event"; }
detect=$((down_ms - drop_ms))
switch=$((first_ms - down_ms))
echo "fallback: session down ${detect} ms after the drop rule, first answer through the relay ${switch} ms after that"
relay_a2=$(p2p_relay_frames "$E2E_ALICE_ID")
[ "$relay_a2" -gt "$relay_a1" ] || e2e_fail "no frame from alice reached the relay after the session ended"
[ "$switch" -le 1000 ] || e2e_fail "the pings took ${switch} ms to come back through the relay (bound 1000 ms)"
e2e_ok "session ended, pings back through the relay within 1 s ($switch ms)"

# ---- the rule goes: the direct path comes back --------------------------
p2p_drop_between_nats off
undrop_ms=$(date +%s%3N)
e2e_wait_count alice "$(p2p_direct_pattern "$E2E_BOB_ID")" $((ups0 + 1)) 60 ||
    { kill "$pinger" 2>/dev/null; e2e_fail "the direct path did not come back within 60 s of the rule's removal"; }
back_ms=$(p2p_line_ms "$(grep -E "$(p2p_direct_pattern "$E2E_BOB_ID")" "$(e2e_log alice)" | tail -n 1)")
echo "direct path back $((back_ms - undrop_ms)) ms after the rule went"
kill "$pinger" 2>/dev/null
wait "$pinger" 2>/dev/null
sleep 1
relay_a3=$(p2p_relay_frames "$E2E_ALICE_ID")
e2e_ping hostA "$E2E_BOB_IP" 10 >/dev/null || e2e_fail "ping on the returned direct path"
relay_a4=$(p2p_relay_frames "$E2E_ALICE_ID")
[ "$relay_a4" = "$relay_a3" ] || e2e_fail "frames still reach the relay on the returned path: $relay_a3 -> $relay_a4"
e2e_ok "direct path back; the relay gets no frame again"
e2e_pass
