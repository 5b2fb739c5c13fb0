#!/usr/bin/env bash
# The desktop application's RPC link against the real daemon in hostA: the
# probe (the acceptor alone) reaches Ready, every action of the service dump
# called by name with empty parameters is answered by its own reply, the
# heartbeat comes, an ordinary user is refused the token, a SIGTERM is a
# service stop and the restarted daemon is found again, and a listener of
# another user on the daemon's ports is refused without a byte.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: app_rpc_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
CLI=$build/simple-rpc/vynvpn-cli
PROBE=$build/app/service/ruz-rpc-probe
[ -x "$CLI" ] || e2e_fail "not built: $CLI"
[ -x "$PROBE" ] || e2e_fail "not built: $PROBE"
e2e_start_peers
e2e_start_rpc_daemon app app

probe() { netlab_exec hostA "$PROBE" "$@"; }

actions=$(netlab_exec hostA "$CLI" --timeout 10 services |
    jq -r '.services[] | select(.name == "VPNClientRpcService") | .funcs[].name') || e2e_fail "no service dump"
[ -n "$actions" ] || e2e_fail "the dump lists no action"
OUT=$NETLAB_DIR/probe.out
start=$SECONDS
# shellcheck disable=SC2086
probe --seconds 120 $actions > "$OUT" 2>&1
grep -q '^ready$' "$OUT" || { cat "$OUT"; e2e_fail "the probe never reached Ready"; }
for a in $actions; do
    line=$(grep -m1 "^result $a " "$OUT") || e2e_fail "no result for $a"
    echo "${line#result $a }" | jq -e 'has("result_code") and (has("error") | not)' >/dev/null ||
        e2e_fail "$a: $line"
done
netlab_running app || e2e_fail "the daemon ended during the calls"
e2e_ok "Ready; every action of the dump answered by name ($(echo $actions | wc -w) actions, $((SECONDS - start)) s)"

probe --stay --seconds 11 > "$OUT" 2>&1
grep -q '^event 406 ' "$OUT" || e2e_fail "no heartbeat within 11 s"
e2e_ok "heartbeat 406 within 11 s"

netlab_exec hostA setpriv --reuid=65534 --regid=65534 --clear-groups "$PROBE" --seconds 20 GetAPIToken > "$OUT" 2>&1
grep '^result GetAPIToken ' "$OUT" | grep -q 'permission denied' || { cat "$OUT"; e2e_fail "nobody was not refused the token"; }
e2e_ok "as nobody GetAPIToken is refused"

LONG=$NETLAB_DIR/probe-long.out
netlab_spawn probe hostA "$LONG" "$PROBE" --stay --seconds 90
netlab_wait_line "$LONG" '^ready$' 15 || e2e_fail "the long probe never reached Ready"
netlab_stop app 10 TERM
netlab_wait_line "$LONG" 'servicestop' 10 || e2e_fail "no service stop seen"
netlab_wait_line "$LONG" '^disconnect$' 10 || e2e_fail "no rpcDisconnect"
e2e_start_rpc_daemon app2 app2
netlab_wait 40 eval "[ \$(grep -c '^ready\$' '$LONG') -ge 2 ]" || e2e_fail "no rpcReconnectSuccess after the restart"
e2e_ok "SIGTERM: servicestop, rpcDisconnect; restarted: rpcReconnectSuccess"
netlab_stop probe 5
netlab_stop app2 10 TERM

# Nobody's listeners on both ports: refused, and no byte reaches them.
for port in 16604 16605; do
    netlab_spawn "nc$port" hostA "$NETLAB_DIR/nc$port.bytes" setpriv --reuid=65534 --regid=65534 --clear-groups \
        busybox nc -l -p "$port"
done
sleep 0.5
probe --seconds 3 > "$OUT" 2>&1
grep -q 'uid 65534' "$OUT" || { cat "$OUT"; e2e_fail "no refusal of the other user's listener logged"; }
for port in 16604 16605; do
    [ ! -s "$NETLAB_DIR/nc$port.bytes" ] || e2e_fail "the listener on $port received bytes"
    netlab_stop "nc$port" 2
done
e2e_ok "another user's listeners: refused, no byte received"
e2e_pass
