#!/usr/bin/env bash
# The desktop application's zero-trust store against the real daemon: alice's
# daemon in a zero-trust network is driven by the service driver (signed in
# once at the web API, connected through the RPC link). The relay hands her a
# strategy naming bob in "hostids" for Mondays and resource 31 on bob under
# that strategy: with the server's clock on a Monday the driver lists 31; a
# document whose clock says Tuesday, then the resource document again, leave
# no resource listed.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: app_zero_trust_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
DRIVER=$build/app/service/service_driver
[ -x "$DRIVER" ] || e2e_fail "not built: $DRIVER"
command -v curl >/dev/null || e2e_fail "curl is missing (scripts/deps.txt)"
export TZ=UTC
MONDAY_NOON=1797249600   # Monday 2026-12-14 12:00:00 UTC, 20:00 in UTC+8
TUESDAY_NOON=1797336000  # Tuesday 2026-12-15 12:00:00 UTC, 20:00 in UTC+8

zt_fixture=$NETLAB_DIR/zero_trust_fixture.json
sed 's/"networkid": 5001, "name": "alice-net", "type": 1,/"networkid": 5001, "name": "alice-net", "type": 4,/' \
    "$E2E_FIXTURE" > "$zt_fixture"
[ "$(grep -c '"name": "alice-net", "type": 4,' "$zt_fixture")" -ge 2 ] || e2e_fail "no zero-trust network in the fixture copy"
E2E_FIXTURE=$zt_fixture

e2e_start_peers
e2e_start_rpc_daemon alice alice
e2e_start_daemon bob hostB bob

# One password login at the web API; the reply is the test login record.
LOGIN=$NETLAB_DIR/alice.login
e2e_alice_login_record "$LOGIN"

# The driver, its output in $OUT (send, seen, wait_for: e2e_lib.sh).
DHOME=$NETLAB_DIR/driver-home
e2e_start_service_driver "$DRIVER" "$LOGIN"
resources_seen() { seen '.msg == "vynvpnNetsoureModify"'; }

wait_for '.msg == "link" and .state == "Ready"' 20 || e2e_fail "the driver's link never became ready"
send tokens
send "connect 0"
wait_for '.msg == "vynvpnStatusModify" and .status == 2' 40 || e2e_fail "the driver never saw alice connected"
netlab_wait_line "$(e2e_log alice)" "\[VpnNetworkBase\] joined group OK" 30 || e2e_fail "alice did not join"
netlab_wait_line "$(e2e_log bob)" "\[VpnNetworkBase\] joined group OK" 30 || e2e_fail "bob did not join"
wait_for '.msg == "memberArrUpdate" and .count > 0' 30 || e2e_fail "alice's members never arrived"
e2e_ok "alice connected through the driver; her members arrived"

strategies()
{
    printf '{"oper":"reset","servertime":%s,"strategies":[{"strategyid":7,"orderid":1,"name":"bob on mondays",' "$1"
    printf '"action":"allow","hostids":[%s],"weeks":[1],"times":[{"starttime":"00:00","endtime":"00:00"}]}]}' "$E2E_BOB_ID"
}
resources="{\"oper\":0,\"resource\":[{\"hostid\":$E2E_BOB_ID,\"res\":[{\"id\":31,\"name\":\"bob web\",\"ip\":\"$E2E_BOB_IP\","
resources+="\"scheme\":1,\"multiport\":\"8080\",\"isopenicmp\":true,\"strategyids\":[7]}]}]}"
inject()
{
    local body
    body=$(jq -cn --arg type "$1" --arg text "$2" --argjson member "$E2E_ALICE_ID" \
        '{cmd: "inject", member: $member, type: $type, text: $text}')
    e2e_relay "$body" | jq -e '.ok == true' >/dev/null || e2e_fail "the relay did not send message $1"
}

inject 0x80120 "$(strategies "$MONDAY_NOON")"
netlab_wait_line "$(e2e_log alice)" "\[VpnNetworkBase\] update zero trust strategies OK" 15 ||
    e2e_fail "alice did not take the Monday strategies"
inject 0x80129 "$resources"
wait_for '.msg == "vynvpnNetsoureModify" and .ids == ["31"]' 30 || e2e_fail "Monday: the driver never listed resource 31"
e2e_ok "Monday: bob's resource 31 is listed"

inject 0x80120 "$(strategies "$TUESDAY_NOON")"
netlab_wait 15 eval "[ \$(netlab_count_lines '$(e2e_log alice)' '\[VpnNetworkBase\] update zero trust strategies OK') -ge 2 ]" ||
    e2e_fail "alice did not take the Tuesday strategies"
before=$(resources_seen)
inject 0x80129 "$resources"
netlab_wait 30 eval "[ \$(resources_seen) -gt $before ]" || e2e_fail "Tuesday: no resource list after the resource document"
netlab_wait 15 eval "[ \"\$(jq -R -c 'fromjson? | select(.msg == \"vynvpnNetsoureModify\") | .ids' '$OUT' | tail -1)\" = '[]' ]" ||
    e2e_fail "Tuesday: resource 31 is still listed"
e2e_ok "Tuesday: no resource listed"

send quit
netlab_wait 10 eval "! netlab_running driver" || netlab_stop driver 5
exec {DRIVER_IN}>&-
echo "what the driver showed:"
jq -R -r 'fromjson? | select(.screen) | "  " + .msg + ": " + .screen' "$OUT" | uniq
rm -f "$LOGIN"
e2e_pass
