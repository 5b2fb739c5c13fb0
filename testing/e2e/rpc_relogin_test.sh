#!/usr/bin/env bash
# A new user's road after the first login: a daemon logged in through the
# local RPC keeps its token pair in its settings file (mode 0600); started
# again with -A after it was killed it logs in by itself from that file; a "bind-mac" notice
# forwarded by an ordinary user is refused and changes nothing, while one
# from the desktop user that does not list this machine logs out with reason
# 1001 and empties the stored tokens.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: rpc_relogin_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
CLI=$build/simple-rpc/vynvpn-cli
[ -x "$CLI" ] || e2e_fail "not built: $CLI"
command -v nsenter >/dev/null || { echo "SKIPPED: nsenter is missing"; exit 77; }
e2e_start_peers

INI=$NETLAB_DIR/settings/vynvpn.ini
mkdir -p "$NETLAB_DIR/settings"
DESKTOP_UID=1000

# Starts the daemon as run N (a log folder of its own) with the settings file.
start_ui()
{
    local run=$1
    shift
    e2e_start_rpc_daemon ui "ui$run" -f "$INI" "$@"
}
cli() { netlab_exec hostA "$CLI" --timeout 20 "$@"; }
as_user() { local uid=$1; shift; netlab_exec hostA setpriv --reuid="$uid" --regid="$uid" --clear-groups "$CLI" --timeout 20 "$@"; }
# The stored token of the settings file (empty when there is none).
stored_token() { sed -n '/^\[account\]/,/^\[/s/^token *= *//p' "$INI" 2>/dev/null | head -n 1; }
has_token() { [ -n "$(stored_token)" ]; }

start_ui 1
out=$(printf '{"user_name":"alice","pwd":"%s"}' "$(cat "$NETLAB_DIR/alice.pw")" | cli call LoginByAccount -) ||
    e2e_fail "LoginByAccount: $out"
echo "$out" | jq -e '.return == true' >/dev/null || e2e_fail "login reply: $out"
netlab_wait_line "$(e2e_log ui1)" "\[VpnNetworkBase\] joined group OK" 40 || e2e_fail "run 1 did not join its network"
netlab_wait 10 has_token || e2e_fail "no token in the settings file after the login"
mode=$(stat -c %a "$INI")
[ "$mode" = 600 ] || e2e_fail "the settings file has mode $mode"
e2e_ok "RPC login: joined, token pair stored in a file of mode 0600"

# An end without the stop step, as after a crash or a power loss (a clean
# stop forgets the stored tokens).
netlab_stop ui 10 KILL
has_token || e2e_fail "the end lost the stored token"

start_ui 2 -A
netlab_wait_line "$(e2e_log ui2)" "\[ServiceMainRpc\] auto login by token" 10 || e2e_fail "run 2 did not log in by its token"
netlab_wait_line "$(e2e_log ui2)" "\[VpnNetworkBase\] joined group OK" 40 || e2e_fail "run 2 did not join its network"
e2e_ok "started again with -A: logged in from the stored token and joined"

# The desktop user is the one of the active session at seat0, as logind
# writes it into the daemon's own /run.
pid=$(netlab_pid ui)
nsenter -t "$pid" -m sh -c 'mkdir -p /run/systemd/sessions &&
    printf "UID=%s\nSEAT=seat0\nACTIVE=1\nSTATE=active\nCLASS=user\n" "$0" >/run/systemd/sessions/2' "$DESKTOP_UID" ||
    e2e_fail "could not write the daemon's session file"
EVENTS=$NETLAB_DIR/root.events
netlab_spawn rootq hostA "$EVENTS" "$CLI" --timeout 120 subscribe
netlab_wait_line "$EVENTS" '"id":406' 25 || e2e_fail "no heartbeat on the root queue"

bind_mac='{"action":"bind-mac","mac":"02-00-00-00-00-99"}'
# The admin client exits non-zero on a false return.
out=$(echo "$bind_mac" | as_user 65534 call RefreshNotify -)
echo "$out" | jq -e '.return == false and .message == "permission denied"' >/dev/null ||
    e2e_fail "an ordinary user's bind-mac was not refused: $out"
sleep 1
has_token || e2e_fail "a refused bind-mac emptied the stored token"
netlab_running ui || e2e_fail "a refused bind-mac ended the daemon"
netlab_has_line "$(e2e_log ui2)" "OnMySubscriberBindMac" && e2e_fail "a refused bind-mac reached the client"
e2e_ok "bind-mac from an ordinary user: permission denied, nothing changed"

out=$(echo "$bind_mac" | as_user "$DESKTOP_UID" call RefreshNotify -) || e2e_fail "RefreshNotify as the desktop user: $out"
echo "$out" | jq -e '.return == true' >/dev/null || e2e_fail "the desktop user's bind-mac reply: $out"
netlab_wait_line "$(e2e_log ui2)" "OnMySubscriberBindMac, not find mac, need to logout" 10 ||
    e2e_fail "the desktop user's bind-mac did not ask for a logout"
disconnected() { jq -e 'select(.id == 104 and .parameters.reson == 1001)' "$EVENTS" >/dev/null 2>&1; }
netlab_wait 15 disconnected || e2e_fail "no disconnect event with reason 1001"
netlab_wait 10 eval '! has_token' || e2e_fail "the stored token is still there after the logout"
e2e_ok "bind-mac from the desktop user without this machine: reason 1001, stored tokens emptied"

netlab_stop rootq 5
netlab_stop ui 10
rm -f "$EVENTS" "$INI"
e2e_pass
