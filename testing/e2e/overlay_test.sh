#!/usr/bin/env bash
# Two daemons behind port-restricted NATs that cannot reach each other
# (traffic between the NATs' outside addresses is dropped), with P2P-server
# forwarding off, each launching the test overlay with the login's
# settings: the overlays meet at a hub beside the web API, the members'
# frames cross through them, and once the overlay connection stands the
# relay carries no frame of theirs.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: overlay_test.sh BUILD_DIR}
OVERLAY=$build/testing/zv_test_overlay
E2E_NAT_MODES=port-restricted,port-restricted
e2e_init "$build" || exit 1
[ -x "$OVERLAY" ] || e2e_fail "not built: $OVERLAY"
HUB_PORT=8081

# The peers' fixture: the overlay's hub beside the web API, and both
# members able to use the overlay. Secrets are still read from the original.
FIXTURE=$E2E_FIXTURE
jq --arg hub "$NETLAB_SERVICE_IP" --argjson port "$HUB_PORT" \
    '.direriz.config.push_host = $hub | .direriz.config.push_port = $port |
     .accounts |= map(if .account == "alice" or .account == "bob" then .relay.funcs = 8192 else . end)' \
    "$FIXTURE" > "$NETLAB_DIR/fixture.json" || e2e_fail "no fixture"
E2E_FIXTURE=$NETLAB_DIR/fixture.json
e2e_start_peers
E2E_FIXTURE=$FIXTURE
netlab_spawn hub pub "$NETLAB_DIR/hub.out" "$OVERLAY" --hub "$NETLAB_SERVICE_IP:$HUB_PORT"
netlab_wait_line "$NETLAB_DIR/hub.out" "^hub listening on " 15 || e2e_fail "the hub did not start"

# Each NAT drops what goes to the other's outside address or LAN.
cut_off() {
    netlab_exec "$1" nft -f - <<NFT
table inet zvcut {
    chain forward { type filter hook forward priority -10; ip daddr $2 drop; ip6 daddr $3 drop; }
    chain output { type filter hook output priority -10; ip daddr $2 drop; ip6 daddr $3 drop; }
}
NFT
}
cut_off natA 203.0.113.102 2001:db8:2::/64 || e2e_fail "natA not cut off"
cut_off natB 203.0.113.101 2001:db8:1::/64 || e2e_fail "natB not cut off"
netlab_exec hostA ping -c 1 -W 1 203.0.113.102 >/dev/null 2>&1 && e2e_fail "hostA still reaches natB"
e2e_ok "the NATs cannot reach each other"

for who in "alice hostA" "bob hostB"; do
    set -- $who
    mkdir -p -m 700 "$NETLAB_DIR/overlay-$1"
    e2e_start_daemon "$1" "$2" "$1" --nop2pfwd --overlay-program "$OVERLAY" \
        --overlay-workdir "$NETLAB_DIR/overlay-$1" --overlay-logdir "$NETLAB_DIR/overlay-$1"
done
e2e_wait_joined 60
for name in alice bob; do
    netlab_wait_line "$(e2e_log "$name")" "\[DirerizModule\] start teskvynent_" 30 || e2e_fail "$name did not start its overlay"
    netlab_wait_line "$(e2e_log "$name")" "\[DirerizModule\] post_params sent to node" 30 ||
        e2e_fail "$name's overlay did not get its settings"
    grep -q '"server_host":"'"$NETLAB_SERVICE_IP"'"' "$NETLAB_DIR/overlay-$name/overlay_posts.jsonl" ||
        e2e_fail "$name's overlay recorded other settings"
done
e2e_ok "both overlays started with the login's settings"

# The first frames go through the relay and ask for the overlay: names are
# exchanged through the relay, then the member with the larger id dials.
connected() {
    e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null
    e2e_ping hostB "$E2E_ALICE_IP" 1 >/dev/null
    netlab_has_line "$(e2e_log alice)" "\[VpnDireRiz\] add direriz connect" &&
        netlab_has_line "$(e2e_log bob)" "\[VpnDireRiz\] add direriz connect"
}
netlab_wait 60 connected || e2e_fail "no overlay connection between alice and bob"
e2e_ok "the overlay connection stands"

sleep 1
relay_a=$(e2e_relay_count 0x80007 "$E2E_ALICE_ID")
relay_b=$(e2e_relay_count 0x80007 "$E2E_BOB_ID")
e2e_ping hostA "$E2E_BOB_IP" 5 >/dev/null || e2e_fail "ping -c 5 from alice to bob through the overlay"
e2e_ping hostB "$E2E_ALICE_IP" 5 >/dev/null || e2e_fail "ping -c 5 from bob to alice through the overlay"
[ "$(e2e_relay_count 0x80007 "$E2E_ALICE_ID")" = "$relay_a" ] || e2e_fail "the relay still carries alice's frames"
[ "$(e2e_relay_count 0x80007 "$E2E_BOB_ID")" = "$relay_b" ] || e2e_fail "the relay still carries bob's frames"
e2e_ok "pings cross through the overlays, none through the relay"

for name in alice bob; do
    netlab_stop "$name" 20
    [ "$NETLAB_STATUS" = 0 ] || e2e_fail "$name exited with $NETLAB_STATUS on SIGTERM"
done
pgrep -f "overlay-alice|overlay-bob" >/dev/null && e2e_fail "an overlay outlived its daemon"
e2e_ok "the daemons stop and their overlays with them"
e2e_pass
