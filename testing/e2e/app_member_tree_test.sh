#!/usr/bin/env bash
# The member group tree against the real daemon: alice-net has groups (the
# root 0 with alice, Sales 5 with bob), which the relay sends in the daemon's
# format. Bob's daemon joins in hostB; alice's, driven over its local RPC by
# the service driver in hostA, reports the groups (event 118) and the members
# with their "net_group_id"; the facade publishes alice at
# alice-net\alice-net, then Sales holding bob at alice-net\Sales\Sales.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: app_member_tree_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
DRIVER=$build/app/service/service_driver
[ -x "$DRIVER" ] || e2e_fail "not built: $DRIVER"
command -v curl >/dev/null || e2e_fail "curl is missing (scripts/deps.txt)"

# The same accounts, their network given two groups.
grouped=$NETLAB_DIR/grouped_fixture.json
jq '.net_groups = {"5001": [{"id": 0, "parent": 0, "name": "alice-net"}, {"id": 5, "parent": 0, "name": "Sales"}]}
    | (.accounts[] | select(.account == "alice") | .relay) |= ((. // {}) + {net_group_id: 0})
    | (.accounts[] | select(.account == "bob") | .relay) |= ((. // {}) + {net_group_id: 5})' \
    "$E2E_FIXTURE" > "$grouped" || e2e_fail "no grouped fixture copy"
E2E_FIXTURE=$grouped

e2e_start_peers
e2e_start_daemon bob hostB bob
netlab_wait_line "$(e2e_log bob)" "\[VpnNetworkBase\] joined group OK" 60 || e2e_fail "bob did not join"
e2e_start_rpc_daemon app app

# One password login at the web API; the reply is the test login record.
LOGIN=$NETLAB_DIR/alice.login
e2e_alice_login_record "$LOGIN"

# The driver, its output in $OUT (send, seen, wait_for: e2e_lib.sh).
DHOME=$NETLAB_DIR/driver-home
e2e_start_service_driver "$DRIVER" "$LOGIN"

wait_for '.msg == "link" and .state == "Ready"' 20 || e2e_fail "the driver's link never became ready"
send tokens
send "connect 0"
wait_for '.msg == "vynvpnStatusModify" and .status == 2' 40 || e2e_fail "no connected (2)"
netlab_wait_line "$(e2e_log app)" "\[VpnNetworkBase\] joined group OK" 30 || e2e_fail "alice's daemon did not join"

# The tree: alice in the root group first, then Sales with bob in it.
TREE='.msg == "memberArrUpdate" and (.items | length) == 2
      and .items[0].name == "alice-mac" and .items[0].path == "alice-net\\alice-net"
      and .items[1].group == "Sales" and .items[1].id == "5" and .items[1].path == "alice-net\\alice-net"
      and .items[1].count == 1 and (.items[1].items | length) == 1
      and .items[1].items[0].name == "bob-mac" and .items[1].items[0].path == "alice-net\\Sales\\Sales"'
if ! wait_for "$TREE" 30; then
    echo "the member lists the driver saw:"
    jq -R -c 'fromjson? | select(.msg == "memberArrUpdate") | .items' "$OUT" | sed 's/^/  /'
    e2e_fail "no member list with alice in the root group and bob under Sales"
fi

send disconnect
send quit
netlab_wait 10 eval "! netlab_running driver" || netlab_stop driver 5
exec {DRIVER_IN}>&-
# Sales (id 5) and bob in it exist only through the daemon's group event
# (118) and bob's "net_group_id".
e2e_ok "the daemon's groups (118) and members: alice at alice-net\\alice-net, Sales holding bob at alice-net\\Sales\\Sales"
rm -f "$LOGIN"
netlab_stop app 10 TERM
e2e_pass
