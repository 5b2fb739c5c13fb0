#!/usr/bin/env bash
# The desktop application's road through the local RPC, tried with the admin
# client: a daemon started without an account is logged in by LoginByAccount
# (refused for a wrong password with event 5, then accepted at once with the
# phase, login, group, network, member and net-group events), a queue of an
# ordinary user sees the login event without its tokens, and Logout with the
# stop request ends the daemon with status 0 after the reply and the notice.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: rpc_login_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
CLI=$build/simple-rpc/vynvpn-cli
[ -x "$CLI" ] || e2e_fail "not built: $CLI"
e2e_start_peers

e2e_start_rpc_daemon ui ui

cli() { netlab_exec hostA "$CLI" --timeout 20 "$@"; }
# The event records hold tokens: they are kept apart from the files the
# secret check reads, and removed with the run.
ROOT_EVENTS=$NETLAB_DIR/root.events
NOBODY_EVENTS=$NETLAB_DIR/nobody.events
netlab_spawn rootq hostA "$ROOT_EVENTS" "$CLI" --timeout 120 subscribe
netlab_spawn nobodyq hostA "$NOBODY_EVENTS" setpriv --reuid=65534 --regid=65534 --clear-groups "$CLI" --timeout 120 subscribe
# Both subscriptions stand once each queue has had a heartbeat.
for f in "$ROOT_EVENTS" "$NOBODY_EVENTS"; do
    netlab_wait_line "$f" '"id":406' 25 || e2e_fail "no heartbeat on $(basename "$f")"
done

# Events of ID in a record, one compact parameters object per line.
events() { jq -c --argjson id "$2" 'select(.id == $id) | .parameters' "$1" 2>/dev/null; }
has_event() { [ -n "$(events "$1" "$2" | jq -c "select($3)" 2>/dev/null)" ]; }
login() { printf '{"user_name":"alice","pwd":"%s"}' "$1" | cli call LoginByAccount -; }

out=$(login "not-the-password") || e2e_fail "LoginByAccount with a wrong password: $out"
echo "$out" | jq -e '.return == true and .result_code == 0' >/dev/null || e2e_fail "wrong password reply: $out"
netlab_wait 30 has_event "$ROOT_EVENTS" 5 '(.err_no | type) == "number" and (.cause | length) > 0 and .reconnect == false' ||
    e2e_fail "no event 5 with err_no, cause and reconnect false"
e2e_ok "wrong password: true at once, then event 5 without a retry"

out=$(login "$(cat "$NETLAB_DIR/alice.pw")") || e2e_fail "LoginByAccount: $out"
# The handler answers once the login is queued, not when it is done: timed in
# the daemon's own log, from the call's arrival to its answer, and the answer
# logged before the network is joined. (Timed around the command line client,
# the bound also held the sanitizer-built client's start under a loaded
# machine, and missed for that alone.)
took=$(awk -F'\t' '
    function ms(t,  a) { split(substr(t, 12), a, ":"); return (a[1] * 3600 + a[2] * 60 + a[3]) * 1000 }
    /\[rpc\] start to Login by account:alice / { begin = ms($2); answered = "" }
    /\[rpc\] Login by Account alice successfully/ && begin != "" { answered = ms($2); at = NR }
    /\[VpnNetworkBase\] joined group OK/ && answered == "" && begin != "" { joined_first = 1 }
    END { if (answered == "" || joined_first) print "none"; else { d = answered - begin; if (d < 0) d += 86400000; print int(d) } }' \
    "$(e2e_log ui)")
[ "$took" != none ] || e2e_fail "no answer to the login in the daemon's log before the network was joined"
[ "$took" -le 1000 ] || e2e_fail "the login's handler took $took ms to answer"
echo "$out" | jq -e '.return == true' >/dev/null || e2e_fail "login reply: $out"
netlab_wait 30 has_event "$ROOT_EVENTS" 101 '(.grps | length) == 1' || e2e_fail "no event 101 with one group"
# The line of the first event ID whose parameters pass FILTER.
line_of()
{
    jq -c --argjson id "$1" "if .id == \$id then (.parameters | $2) else false end" "$ROOT_EVENTS" 2>/dev/null |
        grep -n '^true$' | head -n 1 | cut -d: -f1
}
begin=$(line_of 6 '.phase == 0 and .status == 0')
logged=$(line_of 1 'has("vpnid")')
group=$(line_of 101 'has("grps")')
[ -n "$begin" ] && [ -n "$logged" ] && [ -n "$group" ] && [ "$begin" -lt "$logged" ] && [ "$logged" -lt "$group" ] ||
    e2e_fail "events 6 (0, 0), 1 and 101 not in that order (lines '$begin' '$logged' '$group')"
has_event "$ROOT_EVENTS" 1 '(.token | length) > 0 and (.refreshtoken | length) > 0 and (.createtoken | type) == "number"' ||
    e2e_fail "root's event 1 lacks its tokens"
e2e_ok "login: true at once (answered $took ms after the call came), then events 6 (0, 0), 1 and 101"

for id in 100 102 118; do
    netlab_wait 30 has_event "$ROOT_EVENTS" "$id" 'true' || e2e_fail "no event $id from the relay session"
done
has_event "$ROOT_EVENTS" 102 '(.mbrs | length) > 0 and (.mbrs[0].mac | test("^([0-9A-F]{2}-){5}[0-9A-F]{2}$"))' ||
    e2e_fail "event 102 without members or with a malformed MAC"
has_event "$ROOT_EVENTS" 118 '(.net_group_list | type) == "array"' || e2e_fail "event 118 without its list"
e2e_ok "network: events 100, 102 and 118"

netlab_wait 10 has_event "$NOBODY_EVENTS" 1 'true' || e2e_fail "the ordinary user's queue got no event 1"
has_event "$NOBODY_EVENTS" 1 '.token == "" and .refreshtoken == "" and .zovo_token == "" and .zovo_refreshtoken == "" and (.vpnid | length) > 0' ||
    e2e_fail "the ordinary user's event 1 carries tokens"
e2e_ok "an ordinary user's queue sees event 1 without its tokens"

start=$SECONDS
out=$(printf '{"stopapp":true}' | cli call Logout -) || e2e_fail "Logout: $out"
echo "$out" | jq -e '.return == true' >/dev/null || e2e_fail "Logout reply: $out"
netlab_wait 5 eval '! netlab_running ui' || e2e_fail "the daemon still runs after Logout with stopapp"
netlab_stop ui 5
[ "$NETLAB_STATUS" = 0 ] || e2e_fail "the daemon exited with $NETLAB_STATUS after Logout"
[ $((SECONDS - start)) -le 3 ] || e2e_fail "the stop took $((SECONDS - start)) s"
netlab_wait 5 netlab_has_line "$ROOT_EVENTS" '"id":-1' || e2e_fail "no stop notice on the queue"
e2e_ok "Logout with stopapp: reply, stop notice, status 0"
netlab_stop rootq 5
netlab_stop nobodyq 5
rm -f "$ROOT_EVENTS" "$NOBODY_EVENTS"
e2e_pass
