#!/usr/bin/env bash
# The devops plan's member tab end to end, as its user meets it: the scene of
# app_lib.sh (the peers in pub, bob's daemon in hostB in network 5001, the
# daemon "svc" and the real program in hostA as an ordinary user). ursa, on
# the devops plan (service type 13), signs in through the form:
#   - tab 3 is the devops tab with the hardware and software outline; bob's
#     row (a devops member of type 1, online) opens his detail with the
#     connect button (PNG);
#   - connect opens the channel: the peer records the POST with his serial,
#     names bob's network to ursa's daemon, and the reconnect the program
#     asks for 2 s later has the daemon join network 5001 with bob in its
#     member list; the detail shows the "PING" row and the disconnect
#     button (PNG);
#   - disconnect, confirmed, closes the channel: the peer records the DELETE
#     (PNG).
# PNGs of each step land in <build>/screens/e2e_app_devops/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_devops_test.sh BUILD_DIR}
app_scene_init "$build" e2e_app_devops
(umask 077 && e2e_fixture_value ursa password > "$NETLAB_DIR/ursa.pw") || app_fail "no password file for ursa"

channel_requests()  # METHOD: the channel requests the peer answered, one JSON line each
{
    jq -c --arg m "$1" 'select(.path == "/v1/sdwan/channel-network" and .method == $m)' "$E2E_API_RECORD" 2>/dev/null
}
# True once the relay recorded a join of ursa's member id (1011) to NETWORK.
ursa_joined()
{
    jq -c --argjson n "$1" 'select(.type == "0x80005" and .fields.member == 1011 and .fields.network_id == $n)' \
        "$E2E_RELAY_RECORD" 2>/dev/null | grep -q .
}
# The name of the outline row of the member SERIAL ("devopCell:<section>|<group>|SERIAL").
devop_row()
{
    app_inspect '{"cmd":"tree","name":"devopOutlineTable"}' |
        jq -r --arg sn "$1" '[.widgets[]? | .name // empty | select(endswith("|" + $sn) and startswith("devopCell:"))][0] // empty'
}
# The outline's closed groups of the software section, opened one by one
# until the member's row shows (bounded by the groups there are).
open_groups_until()
{
    local sn=$1 group i
    for i in 1 2 3 4 5 6; do
        [ -n "$(devop_row "$sn")" ] && app_shown "$(devop_row "$sn")" && return 0
        group=$(app_inspect '{"cmd":"tree","name":"devopOutlineTable"}' |
            jq -r '[.widgets[]? | select(.shown) | .name // empty | select(startswith("devopGroup:1|") or . == "devopRoot:1")][]' |
            sed -n "${i}p")
        [ -n "$group" ] || return 1
        app_click "$group"
        sleep 1
    done
    [ -n "$(devop_row "$sn")" ] && app_shown "$(devop_row "$sn")"
}

app_scene_up
DLOG=$(e2e_log svc)
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
app_click pricyButton || app_fail "no privacy check box"
# ursa's plan names no network of its own: the daemon joins none until a channel is open.
app_sign_in ursa "$DLOG" nojoin
netlab_wait 30 eval '! app_shown accountTextField' || app_fail "the login form is still shown"
joined=$(netlab_count_lines "$DLOG" "\[VpnNetworkBase\] joined group OK")

# The first sign-in's guide to the personal page lies over the window: "got it", as a new user does.
if netlab_wait 5 app_shown PopoverConfirmButton; then
    app_click PopoverConfirmButton || app_fail "cannot close the personal-page guide"
    netlab_wait 10 eval '! app_shown PopoverConfirmButton' || app_fail "the personal-page guide stayed"
fi
app_click tab3 || app_fail "no tab 3"
netlab_wait 20 app_shown RuzDevopViewController || app_fail "tab 3 is not the devops tab"
netlab_wait 20 app_shown devopOutlineTable || app_fail "the devops tab shows no outline"
netlab_wait 20 open_groups_until bob-vpn || {
    app_inspect '{"cmd":"tree","name":"devopOutlineTable"}' | jq -c '[.widgets[]? | .name // empty]'
    app_fail "the outline shows no row for bob-vpn"
}
sleep 1
shot devops-tab mainWindow
ROW=$(devop_row bob-vpn)
app_click "$ROW" || app_fail "cannot choose bob's row"
netlab_wait 10 app_shown RuzDevopMbrDetailViewController || app_fail "bob's detail did not open"
netlab_wait 10 app_shown tableviewFoot_connect_connectBtn || app_fail "bob's detail shows no connect button"
[ "$(app_text devopNameLabel)" = bob ] || app_fail "the detail is titled '$(app_text devopNameLabel)'"
sleep 1
shot devops-bob-detail mainWindow
e2e_ok "ursa signed in; tab 3 is the devops tab; bob's detail offers connect"

app_click tableviewFoot_connect_connectBtn || app_fail "cannot press connect"
# With members of a VPN listed the program asks first: confirmed.
if netlab_wait 3 app_shown alertConfirmButton; then app_click alertConfirmButton || app_fail "cannot confirm"; fi
netlab_wait 10 eval '[ -n "$(channel_requests POST)" ]' || app_fail "the peer recorded no channel opening"
channel_requests POST | jq -e 'select(.body | fromjson? | .sn == "bob-vpn")' >/dev/null ||
    { channel_requests POST; app_fail "the channel opening does not name bob-vpn"; }
e2e_ok "connect: the peer recorded POST /v1/sdwan/channel-network {\"sn\": \"bob-vpn\"}"

netlab_wait 60 eval '[ "$(netlab_count_lines "'"$DLOG"'" "\[VpnNetworkBase\] joined group OK")" -gt '"$joined"' ]' ||
    app_fail "the daemon did not join a network after the channel opened"
netlab_wait 20 ursa_joined 5001 || app_fail "the daemon's join was not for network 5001"
netlab_wait 30 netlab_has_line "$DLOG" "\\[VpnMemberMgr\\] <member> sn:bob-vpn," || app_fail "bob is not in the daemon's member list"
e2e_ok "the daemon joined network 5001 and lists bob"

netlab_wait 30 app_shown DEVOP_NETPING || app_fail "the detail shows no network-test row"
app_inspect '{"cmd":"tree","name":"DEVOP_NETPING"}' | jq -e '[.widgets[]? | .text // empty] | index("PING")' >/dev/null ||
    app_fail "the network-test row does not read PING"
netlab_wait 10 app_shown tableviewFoot_disconnect_disconnectBtn || app_fail "the detail shows no disconnect button"
sleep 1
shot devops-bob-connected mainWindow
e2e_ok "bob's detail shows PING and disconnect"

app_click tableviewFoot_disconnect_disconnectBtn || app_fail "cannot press disconnect"
netlab_wait 10 app_shown alertConfirmButton || app_fail "no question before disconnecting"
sleep 1
shot devops-disconnect-question mainWindow
app_click alertConfirmButton || app_fail "cannot confirm the disconnect"
netlab_wait 10 eval '[ -n "$(channel_requests DELETE)" ]' || app_fail "the peer recorded no channel closing"
channel_requests DELETE | jq -e 'select(.query | test("sn=bob-vpn"))' >/dev/null ||
    { channel_requests DELETE; app_fail "the channel closing does not name bob-vpn"; }
sleep 1
shot devops-disconnected mainWindow
e2e_ok "disconnect: the peer recorded DELETE /v1/sdwan/channel-network?sn=bob-vpn"

app_stop 15
[ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
netlab_stop bob 10
netlab_stop svc 10
e2e_stop_broker
# The scene's own account: its password and key in no log or record (the lab checks the others').
for secret in "$(e2e_fixture_value ursa password)" "$(e2e_fixture_value ursa key)"; do
    [ -n "$secret" ] || continue
    leaked=$(grep -rlF -- "$secret" "$NETLAB_DIR"/*.out "$NETLAB_DIR"/*.jsonl "$NETLAB_DIR"/logs-* \
        "$APP_HOME/state/Razeduzo/logs" 2>/dev/null)
    [ -z "$leaked" ] || e2e_fail "a secret of ursa's is in $leaked"
done
e2e_pass
