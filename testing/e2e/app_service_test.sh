#!/usr/bin/env bash
# The desktop application's service layer against the real daemon in hostA,
# as a screen sees it: alice signs in once at the web API (one HTTPS password
# login), the service driver loads her tokens, sends them and connects (1,
# then 2, her members arrive); a frozen daemon makes the heartbeat restart the
# link and a thawed one is reached again; a killed daemon is reported lost
# (0, -3) and one started again is recovered and connected without a new
# sign-in; the user's disconnect is 0, -2. No secret reaches any log.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: app_service_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
DRIVER=$build/app/service/service_driver
[ -x "$DRIVER" ] || e2e_fail "not built: $DRIVER"
command -v curl >/dev/null || e2e_fail "curl is missing (scripts/deps.txt)"
e2e_start_peers
e2e_start_rpc_daemon app app

# One password login at the web API; the reply is the test login record.
LOGIN=$NETLAB_DIR/alice.login
e2e_alice_login_record "$LOGIN"
jq -e '.access_token | length > 0' "$LOGIN" >/dev/null || e2e_fail "the login reply holds no access token"
[ "$(stat -c %a "$LOGIN")" = 600 ] || e2e_fail "the login record is not of mode 0600"
logins() { netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/visitor/login"'; }
[ "$(logins)" = 1 ] || e2e_fail "expected one password login, the web API saw $(logins)"
e2e_ok "alice signed in once; her tokens are the test login record (0600)"

# The driver, its output in $OUT (send, seen, wait_for: e2e_lib.sh).
DHOME=$NETLAB_DIR/driver-home
e2e_start_service_driver "$DRIVER" "$LOGIN"
status_count() { seen ".msg == \"vynvpnStatusModify\" and .status == $1 and .errType == $2"; }
wait_status() { netlab_wait "$3" eval "[ \$(status_count $1 $2) -ge ${4:-1} ]"; }
DLOG=$NETLAB_DIR/logs-driver/service.log

wait_for '.msg == "link" and .state == "Ready"' 20 || e2e_fail "the driver's link never became ready"
send tokens
send "connect 0"
wait_status 1 0 10 || e2e_fail "no connecting (1) after startVpnConnect: NO"
wait_status 2 0 40 || e2e_fail "no connected (2)"
netlab_wait_line "$(e2e_log app)" "\[VpnNetworkBase\] joined group OK" 30 || e2e_fail "the daemon did not join"
wait_for '.msg == "memberArrUpdate" and .count > 0' 30 || e2e_fail "alice's members never arrived"
e2e_ok "tokens sent, startVpnConnect: NO: 1, then 2; the daemon joined and alice's members arrived"

# A frozen daemon: the heartbeat restarts the silent link, a thawed one is reached again.
# Each time the link is ready the acceptor says so in the program's log.
ready_count() { grep -rh "RPC 初始化完成，状态: Ready" "$DHOME/state" 2>/dev/null | wc -l; }
ready_before=$(ready_count)
[ "$ready_before" -ge 1 ] || e2e_fail "the program's log does not say when the link is ready"
pid=$(netlab_pid app)
kill -STOP "$pid"
netlab_wait_line "$DLOG" "心跳超时 15s" 35 || { kill -CONT "$pid"; e2e_fail "no heartbeat restart of the silent link"; }
sleep 1
kill -CONT "$pid"
netlab_wait 40 eval "[ \$(ready_count) -gt $ready_before ]" || e2e_fail "no ready link after SIGCONT"
e2e_ok "SIGSTOP: \"心跳超时 15s\" and a restart of the link; SIGCONT: ready again"

# A killed daemon is lost; one started again is recovered without a new sign-in.
netlab_stop app 5 KILL
wait_status 0 -3 30 || e2e_fail "no lost (0, -3) after SIGKILL"
# The heartbeat may tell the screens first; the restart below is the
# monitor's to notice, so it waits until the monitor has seen the daemon gone.
netlab_wait_line "$DLOG" "收到核心进程不可用通知" 40 || e2e_fail "the core monitor never saw the daemon gone"
e2e_ok "SIGKILL: 0, -3"
connected_before=$(status_count 2 0)
e2e_start_rpc_daemon app2 app2
netlab_wait_line "$DLOG" "收到核心进程恢复通知，开始 RPC/VPN 恢复" 30 || e2e_fail "no recovery started"
netlab_wait_line "$DLOG" "RPC Ready 且 CheckRpcServerInit 成功" 40 || e2e_fail "the recovery never found the link ready"
wait_status 2 0 60 $((connected_before + 1)) || e2e_fail "not connected after the recovery"
[ "$(logins)" = 1 ] || e2e_fail "the recovery signed in again ($(logins) password logins)"
e2e_ok "started again: recovered, tokens sent, connected (2) without a new sign-in"

send disconnect
wait_status 0 -2 20 || e2e_fail "no 0, -2 after the user's disconnect"
e2e_ok "disconnect: 0, -2"
send quit
netlab_wait 10 eval "! netlab_running driver" || netlab_stop driver 5
exec {DRIVER_IN}>&-

echo "what the driver showed:"
jq -R -r 'fromjson? | select(.screen) | "  " + .msg + ": " + .screen' "$OUT" | uniq
# The driver's own folders too: nothing of the fixture's secrets or tokens.
token=$(jq -r .access_token "$LOGIN")
for secret in "$token" "$(jq -r .refresh_token "$LOGIN")"; do
    if grep -rqF -- "$secret" "$DHOME" "$NETLAB_DIR/logs-driver" "$OUT"; then e2e_fail "a token of alice reached the driver's logs"; fi
done
rm -f "$LOGIN"
netlab_stop app2 10 TERM
e2e_pass
