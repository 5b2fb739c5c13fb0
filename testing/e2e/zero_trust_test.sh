#!/usr/bin/env bash
# Alice and bob in a zero-trust network: the relay hands alice a strategy that
# lets her reach bob on Mondays and a resource that opens bob's TCP 8080 (and
# ICMP) only. With the server's clock on a Monday ping and TCP 8080 from alice
# work while TCP 8081 and bob's own pings to alice (he has no strategy) fail;
# the desktop application's event queue sees both documents. A document whose
# server clock says Tuesday closes the window: ping and TCP 8080 fail too.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: zero_trust_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
CLI=$build/simple-rpc/vynvpn-cli
[ -x "$CLI" ] || e2e_fail "not built: $CLI"
# The weekdays of a strategy are read in the daemons' zone; the lab runs them in UTC.
export TZ=UTC
MONDAY_NOON=1797249600   # Monday 2026-12-14 12:00:00 UTC
TUESDAY_NOON=1797336000  # Tuesday 2026-12-15 12:00:00 UTC

# The same accounts, their network made a zero-trust one.
zt_fixture=$NETLAB_DIR/zero_trust_fixture.json
sed 's/"networkid": 5001, "name": "alice-net", "type": 1,/"networkid": 5001, "name": "alice-net", "type": 4,/' \
    "$E2E_FIXTURE" > "$zt_fixture"
[ "$(grep -c '"name": "alice-net", "type": 4,' "$zt_fixture")" -ge 2 ] || e2e_fail "no zero-trust network in the fixture copy"
E2E_FIXTURE=$zt_fixture

e2e_start_peers
e2e_start_daemon alice hostA alice
e2e_start_daemon bob hostB bob
e2e_wait_joined 60
e2e_wait_rpc_service alice 30 || e2e_fail "alice's RPC service did not start"

# The event record holds tokens: kept apart from the files the secret check reads.
EVENTS=$NETLAB_DIR/alice.events
netlab_spawn events hostA "$EVENTS" "$CLI" --timeout 180 subscribe
netlab_wait_line "$EVENTS" '"id":406' 25 || e2e_fail "no heartbeat on alice's event queue"
has_event() { [ -n "$(jq -c --argjson id "$2" "select(.id == \$id) | .parameters | select($3)" "$1" 2>/dev/null)" ]; }

mkdir -p "$NETLAB_DIR/www"
echo "served by bob" > "$NETLAB_DIR/www/index.html"
for port in 8080 8081; do
    netlab_spawn "web$port" hostB "$NETLAB_DIR/web$port.out" busybox httpd -f -p "$E2E_BOB_IP:$port" -h "$NETLAB_DIR/www"
done
fetch() { netlab_exec hostA curl -s --max-time 3 "http://$E2E_BOB_IP:$1/index.html" 2>/dev/null | grep -q "served by bob"; }

strategies()
{
    printf '{"oper":"reset","servertime":%s,"strategies":[{"strategyid":7,"orderid":1,"name":"bob on mondays",' "$1"
    printf '"action":"allow","targets":[%s],"weeks":[1],"times":[{"starttime":"00:00","endtime":"00:00"}]}]}' "$E2E_BOB_ID"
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
    e2e_fail "alice did not take the strategies"
inject 0x80129 "$resources"
netlab_wait_line "$(e2e_log alice)" "\[VpnNetworkBase\] update net resource OK" 15 || e2e_fail "alice did not take the resources"

netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || e2e_fail "alice cannot ping bob on a Monday"
e2e_ping hostA "$E2E_BOB_IP" 3 >/dev/null || e2e_fail "ping -c 3 from alice to bob on a Monday"
netlab_wait 10 fetch 8080 || e2e_fail "alice cannot reach bob's TCP 8080"
e2e_ok "Monday: ping and TCP 8080 from alice to bob pass"
fetch 8081 && e2e_fail "alice reached bob's TCP 8081, which no resource opens"
e2e_ok "TCP 8081 dropped"

netlab_wait 10 has_event "$EVENTS" 129 '(.strategy | fromjson | .strategies[0].strategyid) == 7' ||
    e2e_fail "no event 129 with the strategy document"
netlab_wait 10 has_event "$EVENTS" 139 "(.resouce | fromjson | .resource[0].res[0].ip) == \"$E2E_BOB_IP\"" ||
    e2e_fail "no event 139 with the resource document"
e2e_ok "events 129 and 139 carry the documents"

# Bob's answers to alice pass for 10 s after her last frame; past that his own
# pings are judged by his filter, which holds no strategy.
sleep 11
e2e_ping hostB "$E2E_ALICE_IP" 2 >/dev/null && e2e_fail "bob reached alice without a strategy"
e2e_ok "bob's pings to alice dropped"

inject 0x80120 "$(strategies "$TUESDAY_NOON")"
netlab_wait 15 eval "[ \$(netlab_count_lines '$(e2e_log alice)' '\[VpnNetworkBase\] update zero trust strategies OK') -ge 2 ]" ||
    e2e_fail "alice did not take the closing strategies"
sleep 1  # the filter is rebuilt right after that line
e2e_ping hostA "$E2E_BOB_IP" 2 >/dev/null && e2e_fail "alice pinged bob on a Tuesday"
fetch 8080 && e2e_fail "alice reached bob's TCP 8080 on a Tuesday"
e2e_ok "Tuesday: ping and TCP 8080 dropped"

for name in events web8080 web8081; do netlab_stop "$name" 5; done
e2e_pass
