#!/usr/bin/env bash
# The endpoint-security agent as a user meets it: the agent's stand-in
# (zv_tesksafe_agent) in hostA on 127.0.0.1:10087 as root, the program in
# Chinese, the real daemon. alice, given the terminal-security policy of the
# fixture's frank for this run, signs in and the VPN comes up:
#   - the agent was given the account's security server and started, with the
#     device id (recorded by its length only) and the member;
#   - the agent reports a trojan: the daemon leaves the network (no TUN in
#     hostA), the 400 x 220 threat alert shows the type and the path (PNG),
#     the web API has the threat's report;
#   - the agent says safe: the alert is gone and the daemon joined again;
#   - the program quits: the agent was told to stop.
# PNGs in <build>/screens/e2e_app_endpoint_security/.
# With "no-agent" after the build folder, a new user's machine: nothing
# listens on 127.0.0.1:10087. The program only retries the agent in its log,
# no alert shows, the VPN comes up and stays; PNGs in
# <build>/screens/e2e_app_endpoint_security_no_agent/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_endpoint_security_test.sh BUILD_DIR [no-agent]}
mode=${2:-agent}
AGENT=$build/testing/zv_tesksafe_agent
[ -x "$AGENT" ] || { echo "not built: $AGENT"; exit 1; }
if [ "$mode" = no-agent ]; then app_scene_init "$build" e2e_app_endpoint_security_no_agent
else app_scene_init "$build" e2e_app_endpoint_security; fi
# alice's account with frank's terminal-security policy, in a copy of the
# fixture this run alone serves.
policy=$(jq -c '.accounts[] | select(.account == "frank") | .terminal_security' "$E2E_FIXTURE")
[ -n "$policy" ] && [ "$policy" != null ] || e2e_fail "the fixture has no policy for frank"
sed "/\"account\": \"alice\", \"vpnid_error_code\"/a\\      \"terminal_security\": $policy," "$E2E_FIXTURE" > "$NETLAB_DIR/fixture.json"
jq -e '.accounts[] | select(.account == "alice") | .terminal_security.security_policy.enabled' "$NETLAB_DIR/fixture.json" >/dev/null ||
    e2e_fail "the run's fixture does not give alice the policy"
E2E_FIXTURE=$NETLAB_DIR/fixture.json
CONTROL=$NETLAB_DIR/tesksafe-control.jsonl
RECORD=$NETLAB_DIR/tesksafe-record.txt
: > "$CONTROL"
: > "$RECORD"
agent_has() { grep -Eq -- "$1" "$RECORD"; }
control() { printf '%s\n' "$1" >> "$CONTROL"; }
reports() { jq -c 'select(.path == "/v1/terminal-security/report-process-event") | .body | fromjson?' "$E2E_API_RECORD" 2>/dev/null; }

# The agent listens before the program starts, as an installed one would;
# a new user's machine has none.
if [ "$mode" != no-agent ]; then
    netlab_spawn tesksafe hostA "$NETLAB_DIR/tesksafe.out" "$AGENT" --port 10087 --control "$CONTROL" --record "$RECORD"
    netlab_wait 10 grep -q "listening on 127.0.0.1:10087" "$NETLAB_DIR/tesksafe.out" ||
        { cat "$NETLAB_DIR/tesksafe.out"; e2e_fail "the agent did not listen on 127.0.0.1:10087"; }
fi

APP_LC_MESSAGES=zh_CN.UTF-8
app_scene_up
DLOG=$(e2e_log svc)
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
app_click pricyButton || app_fail "no privacy check box"
app_sign_in alice "$DLOG"
netlab_wait 20 eval '[ -n "$(e2e_tun hostA)" ]' || app_fail "alice's VPN did not come up"

if [ "$mode" = no-agent ]; then
    # The client's own lines are at debug level, which the log file leaves
    # out; the request engine's output shows the start tried and ended.
    netlab_wait 20 grep -q "end with http://127.0.0.1:10087/tesksafe" "$NETLAB_DIR/app.out" ||
        app_fail "the program never tried the agent"
    # A few seconds for anything the failed start might bring up.
    sleep 3
    app_shown tesksafeKownBtn && app_fail "a threat alert showed with no agent installed"
    [ -n "$(e2e_tun hostA)" ] || app_fail "the VPN went down with no agent installed"
    [ "$(reports | wc -l)" -eq 0 ] || app_fail "a threat was reported with no agent installed"
    shot connected mainWindow
    e2e_ok "no agent: the VPN is up, no alert, the start only retried in the log"
    app_stop 15
    netlab_stop bob 10
    netlab_stop svc 10
    e2e_pass
    exit 0
fi

netlab_wait 30 agent_has "^set id=#[1-9][0-9]* server=tesksafe\.example\.test$" ||
    app_fail "the agent was not given the server: $(cat "$RECORD")"
netlab_wait 30 agent_has "^start client_id=#[1-9][0-9]* .*server=tesksafe\.example\.test" ||
    app_fail "the agent was not started: $(cat "$RECORD")"
netlab_wait 15 agent_has "^state$" || app_fail "the program never asked the agent's state"
e2e_ok "alice signed in: the agent has its server and was started ($(grep -c . "$RECORD") requests)"

# A counted threat: the VPN goes, the alert shows, the threat is reported.
mkdir -p "$NETLAB_DIR/threat" && printf 'x' > "$NETLAB_DIR/threat/dropper.bin"
control "$(jq -cn --arg p "$NETLAB_DIR/threat/dropper.bin" \
    '{cmd: "threat", entries: [{pid: 31337, filePath: $p, malware_type: "Trojan", md5: "0cc175b9c0f1b6a831c399e269772661"}]}')"
netlab_wait 30 app_shown tesksafeKownBtn || app_fail "the threat alert did not show"
netlab_wait 30 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "the daemon kept its TUN with a threat known"
case $(app_text tesksafeStatic1) in *木马*) ;; *) app_fail "the type line says '$(app_text tesksafeStatic1)'" ;; esac
case $(app_text tesksafeStatic3) in *dropper.bin*) ;; *) app_fail "the path line says '$(app_text tesksafeStatic3)'" ;; esac
app_shown tesksafeOpenFileBtn || app_fail "no open-folder button for an existing file"
shot threat RuzZovoSafeAlertViewController
netlab_wait 20 eval 'reports | jq -e "select(.event.malware_type == \"Trojan\" and .event.md5 == \"0cc175b9c0f1b6a831c399e269772661\")" >/dev/null' ||
    app_fail "the web API has no report of the threat"
[ "$(reports | wc -l)" -eq 1 ] || app_fail "the threat was reported $(reports | wc -l) times"
e2e_ok "a trojan: the VPN is down, the alert names it, one report reached the web API"

# Safe again: the alert goes and the VPN comes back by itself.
control '{"cmd":"safe"}'
netlab_wait 30 eval '! app_shown tesksafeKownBtn' || app_fail "the alert stayed after the agent said safe"
netlab_wait 60 eval '[ -n "$(e2e_tun hostA)" ]' || app_fail "the daemon did not join again after safe"
e2e_ok "safe: the alert is gone and the daemon joined again"

app_stop 15
netlab_wait 10 agent_has "^stop$" || e2e_fail "the agent was not told to stop at quit: $(cat "$RECORD")"
e2e_ok "quit: the agent was told to stop"
netlab_stop tesksafe 10
netlab_stop bob 10
netlab_stop svc 10
e2e_pass
