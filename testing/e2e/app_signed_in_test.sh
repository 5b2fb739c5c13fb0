#!/usr/bin/env bash
# Everything a signed-in user reaches from the main window, against the real
# system: the test peers in pub with Debian's broker beside them (mqtt.test,
# TLS with the run's CA, handed out by the web API's MQTT configuration) and
# the lab's P2P server, bob's daemon logged in by command line in hostB, in
# hostA the daemon with no login of its own and the real program in Chinese
# as an ordinary user at its console, driven through its inspector by object
# names as a user would drive it. Each step is checked on the screen (texts
# read through the inspector) and on the system, with a PNG:
#   1. alice signs in through the form; the console shows the connected line
#      with its switch, her greeting and the totals moving while bob is pinged;
#   2. the switch off: hostA's TUN goes and the line says so; on: it comes
#      back and bob answers;
#   3. the member tab: the tree with alice local and bob online; the search
#      finds bob by name and by address;
#   4. bob's page: 10.26.0.3 and the link kind the daemon reports;
#   5. the connectivity test on bob through the tunnel: the success verdict
#      with delay, jitter and loss; with a drop rule in hostB (the lab's
#      fault tooling) the failure verdict;
#   6. the self-diagnosis window runs the daemon's steps: the good verdict;
#   7. a message push lands in 我的消息 unread; opening it marks it read in
#      the SQLite store;
#   8. tab 4 shows alice's masked number and this device; the member tab's
#      network panels list her network's resources, routes and DNS
#      (steps 2 to 8 are app_signed_in_steps.sh's walk, which scripts/app.sh runs too);
#   9. a malformed payload changes nothing and is logged without its
#      content; a pushed window's non-https page is not opened and nothing is run;
#  10. a pushed logout brings back the login form, the daemon leaves the
#      network, and no token is left in the settings, the keyring or the
#      daemon;
#  11. the broker shows a certificate for another name: the program refuses
#      it, its log says why, and alice signs in and reaches bob without messages;
#  12. the process watch: procwatch-host loads libprocwatch.so as root and
#      reports a process the scene starts, its start and its exit.
# No secret reaches any log or record. PNGs in <build>/screens/e2e_app_signed_in/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
. "$(dirname "$0")/p2p_lib.sh"
netlab_require_root
build=${1:?usage: app_signed_in_test.sh BUILD_DIR}
[ -x /usr/sbin/mosquitto ] && [ -x /usr/bin/mosquitto_passwd ] || { echo "SKIP: mosquitto is not installed"; exit 77; }
command -v sqlite3 >/dev/null || { echo "SKIP: sqlite3 is not installed"; exit 77; }
PROBE=$build/app/service/ruz-rpc-probe
WATCH_HOST=$build/plugins/procwatch/procwatch-host
WATCH_LIB=$build/plugins/procwatch/libprocwatch.so
for f in "$PROBE" "$WATCH_HOST" "$WATCH_LIB"; do [ -e "$f" ] || { echo "not built: $f"; exit 1; }; done
app_scene_init "$build" e2e_app_signed_in
. "$(dirname "$0")/app_signed_in_steps.sh"
step() { echo "== step $*"; }

APP_LC_MESSAGES=zh_CN.UTF-8
netpanels_opener
# The lab's P2P server, which the diagnosis's third step reaches.
P2P_RECORD=$NETLAB_DIR/p2p.jsonl
p2p_start_forward_server
APP_SVC_OPTIONS=(--p2psvrpos "$P2P_SERVER" --p2psvrkey "$P2P_KEY")
app_scene_up
DLOG=$(e2e_log svc)
BLOG=$NETLAB_DIR/logs-broker/mosquitto.log
JWT=eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9

step "1: sign in through the form"
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
shot login-window mainWindow
app_sign_in_alice
netlab_wait 15 eval '! app_shown accountTextField' || app_fail "the login form is still shown"
netlab_wait 20 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || app_fail "alice cannot reach bob"
[ "$(netlab_exec hostA ip -4 -o addr show dev "$(e2e_tun hostA)" | awk '{print $4}')" = "$E2E_ALICE_IP/16" ] ||
    app_fail "hostA's TUN does not hold $E2E_ALICE_IP"
app_wait_log "\[MQTT( Session)?\] .*subscribed" 30 || app_fail "the program's MQTT session did not subscribe"
netlab_wait 20 eval 'grep -q "zv/acc/77/2 (QoS" "$BLOG"' || app_fail "the broker saw no subscription of zv/acc/77/2"
grep "New client connected .* as " "$BLOG" | grep -q "u'zv-alice'" || app_fail "the broker saw no connection of zv-alice"
e2e_ok "alice signed in: the daemon joined ($E2E_ALICE_IP), bob answers, her MQTT session over TLS subscribed"
n=1
say() { n=$((n + 1)); echo "== step $n: $*"; }
signed_in_walk say

step "9: what a broker sends that it must not"
# A payload that is no JSON: dropped and logged by its size, never its text.
printf '%s' '{"action":"message","type":1,"member":"alice-vpn","messageid":"m-e2e-2","title":"zv-malformed-marker' \
    > "$NETLAB_DIR/malformed.json"
message_push "$NETLAB_DIR/malformed.json"
app_wait_log "message on zv/acc/77/1 dropped: not JSON \([0-9]+ bytes\)" 15 || app_fail "the malformed payload was not logged as dropped"
app_log_has "zv-malformed-marker" && app_fail "the program logged the malformed payload's content"
[ -z "$(message_read_flag m-e2e-2)" ] || app_fail "the malformed payload reached the message store"
app_shown messageRow1 && app_fail "the malformed payload was listed"
e2e_ok "a malformed payload: '$(grep -m1 -o "message on zv/acc/77/1 dropped: .*" "$(app_log)")', nothing stored or listed"

# Pushed windows whose button leads to a plain-http page outside and to an
# ftp page inside: neither is opened; an action that names a command runs nothing.
opened=$(wc -l < "$OPENED")
push2() { printf '%s' "$2" > "$NETLAB_DIR/push-$1.json"
    e2e_mqtt --mqtt-publish zv/acc/77/2 "$NETLAB_DIR/push-$1.json" > "$NETLAB_DIR/push-$1.out" 2>&1 ||
        { cat "$NETLAB_DIR/push-$1.out"; app_fail "the $1 push was not published"; }; }
for target in "http://$E2E_BOB_IP:8080/promo 1" "ftp://$E2E_BOB_IP/promo.html 0"; do
    url=${target% *} kind=${target#* }
    warnings=$(netlab_count_lines "$(app_log)" "\[RuzWebPageRouter\] .*not (opened|built)")
    push2 "window-$kind" "$(jq -cn --arg u "$url" --argjson t "$kind" \
        '{action: "window", receive_platform: ["mac"], window_type: 4, args: {title: "活动", content: "点击查看", jump_url: $u, open_type: $t, confirm: {text: "去看看"}, cancel: {text: "稍后"}}}')"
    netlab_wait 15 app_shown alertCancelButton || app_fail "the window leading to $url did not show"
    shot "window-$kind" mainWindow
    app_click alertConfirmButton || app_fail "cannot press 去看看"
    netlab_wait 10 eval '[ "$(netlab_count_lines "$(app_log)" "\[RuzWebPageRouter\] .*not (opened|built)")" -gt '"$warnings"' ]' ||
        app_fail "the program did not refuse $url"
    sleep 1
    app_shown MqttJumpWebPage && app_fail "a page opened for $url"
    [ "$(wc -l < "$OPENED")" = "$opened" ] || app_fail "the desktop's opener was handed $(tail -n 1 "$OPENED")"
    e2e_ok "a pushed window leading to $url: '$(grep -E "\[RuzWebPageRouter\] .*not (opened|built)" "$(app_log)" | tail -n 1 | sed 's/.*\[RuzWebPageRouter\] //')'"
done
push2 command '{"action":"exec","cmd":"touch /tmp/zv-pushed-command","command":"touch /tmp/zv-pushed-command"}'
app_wait_log "action exec, mqtt_client_id" 15 || app_fail "the program did not log the unknown action"
sleep 1
netlab_exec hostA test -e /tmp/zv-pushed-command && app_fail "a pushed command ran"
[ "$(wc -l < "$OPENED")" = "$opened" ] || app_fail "the desktop's opener was handed $(tail -n 1 "$OPENED")"
e2e_ok "a pushed action naming a command: logged as an action, nothing run or opened"

step "10: a pushed logout"
pushed_logout_steps "$DLOG"
# No token anywhere: the program's settings and data, its keyring items, the daemon.
hits=$(grep -rlF "$JWT" "$APP_HOME/config" "$APP_HOME/data" "$APP_HOME/cache" 2>/dev/null)
[ -z "$hits" ] || app_fail "a token stayed in the program's files: $hits"
items=$(app_keyring_items) || app_fail "the keyring cannot be read: $items"
printf '%s' "$items" | grep -q "AccountCacheLogonModel" || app_fail "the keyring lost alice's account: $items"
holders=$(printf '%s\n' "$items" | awk -v jwt="$JWT" '/^\[/ {held = 0} index($0, jwt) {held = 1} /^attribute.service = / && held {print $3}' | sort -u)
[ -z "$holders" ] || app_fail "a token stayed in the keyring, in the items $(echo $holders)"
netlab_exec hostA "$PROBE" --seconds 20 GetAPIToken > "$NETLAB_DIR/token.out" 2>&1
reply=$(grep -m1 '^result GetAPIToken ' "$NETLAB_DIR/token.out") || { cat "$NETLAB_DIR/token.out"; app_fail "the daemon did not answer GetAPIToken"; }
printf '%s' "$reply" | grep -qF "$JWT" && app_fail "the daemon still holds a token"
e2e_ok "after the pushed logout no token: none in $APP_HOME/{config,data,cache}, none among $(printf '%s\n' "$items" | grep -c '^\[') keyring items, the daemon's GetAPIToken: ${reply#result GetAPIToken }"

step "11: a broker with a certificate for another name"
e2e_stop_broker
e2e_start_broker mqtt.elsewhere.test
app_sign_in alice "$DLOG"
netlab_wait 15 eval '! app_shown accountTextField' || app_fail "alice's sign-in did not finish"
app_wait_log "\[MQTT.*\] .*business session.*certificate verify failed" 40 ||
    { grep -E "MQTT" "$(app_log)" | tail -n 10; app_fail "the program's log does not say why the broker was refused"; }
grep -m1 -E "\[MQTT.*\] .*business session.*certificate verify failed" "$(app_log)" | sed 's/^/  program: /'
grep -q "u'zv-alice'" <(sed -n "/mqtt.elsewhere.test/,\$p" "$BLOG") && app_fail "the broker of another name saw alice's credentials"
netlab_wait 20 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || app_fail "alice cannot reach bob without messages"
app_click tab2 || app_fail "cannot choose tab 2"
netlab_wait 20 eval '[ "$(app_text vpnconnectStatusLabel)" = "$(printf "\xef\xbf\xbc")  虚拟网络已连接" ]' ||
    app_fail "the console reads '$(app_text vpnconnectStatusLabel)' without messages"
shot signed-in-without-messages mainWindow
e2e_ok "a broker named mqtt.elsewhere.test for mqtt.test: refused, logged, alice connected and reaching bob without messages"
app_log_out
netlab_wait 20 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "the daemon kept its TUN after the logout"

step "12: the process watch"
# The host program as its hosts use it, as root in the machine's own
# namespace (the kernel's process connector lives there alone), bounded in time.
"$WATCH_HOST" --for 60 "$WATCH_LIB" > "$NETLAB_DIR/procwatch.out" 2>&1 {NETLAB_LOCK_FD}>&- &
NETLAB_PIDS[procwatch]=$!
netlab_wait 15 eval '[ -s "$NETLAB_DIR/procwatch.out" ]' || app_fail "the host program reported nothing"
sleep 1
/usr/bin/sleep 0.5 &
child=$!
wait "$child"
line() { jq -cn --arg a "$1" --argjson p "$child" '{type: "reportProcessChange", body: [{procName: "sleep", action: $a, imagePath: "/usr/bin/sleep", procId: $p}]}'; }
netlab_wait 15 grep -qxF "$(line start)" "$NETLAB_DIR/procwatch.out" ||
    { tail -n 5 "$NETLAB_DIR/procwatch.out"; app_fail "no start of sleep ($child) reported"; }
netlab_wait 15 grep -qxF "$(line exit)" "$NETLAB_DIR/procwatch.out" || app_fail "no exit of sleep ($child) reported"
# The fork and the exec are each a start of the id (the fork's read may
# already find the new image): the first start comes before the exit.
[ "$(grep -nxF "$(line start)" "$NETLAB_DIR/procwatch.out" | head -n 1 | cut -d: -f1)" -lt \
    "$(grep -nxF "$(line exit)" "$NETLAB_DIR/procwatch.out" | tail -n 1 | cut -d: -f1)" ] ||
    app_fail "the exit of sleep came before its start"
grep -F "\"procId\":$child}" "$NETLAB_DIR/procwatch.out" | sed 's/^/  procwatch: /'
netlab_stop procwatch 10 INT
[ "$NETLAB_STATUS" = 0 ] || app_fail "the host program ended with status $NETLAB_STATUS"
e2e_ok "the process watch: sleep ($child, /usr/bin/sleep) reported started, then exited"

app_scene_pass broker p2p
