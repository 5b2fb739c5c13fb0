#!/usr/bin/env bash
# The program's MQTT sessions end to end: the scene of app_signin_test.sh with
# Debian's broker on mqtt.test (TLS, the run's CA) in pub, which the test web
# API hands out. From alice's sign-in through the login form on:
#   - the web API's record holds the configuration request (apply_token) and
#     the online notice (send-online-msg) with her client id;
#   - a watch of her topics (the peer, as the publisher user) sees her online
#     presence on her presence topic, under that client id;
#   - a retained campaign published on "zv/acc/77/1" with "trigger_type_id" 1
#     is cleared by the program with an empty retained publish, and a new
#     watch then finds nothing retained there; the campaign shows, cancelled;
#   - the broker restarted: her presence comes again once the session is back;
#   - logout: her offline presence;
#   - the program's log has the "[MQTT]" connect and subscribe lines;
#   - a user the broker has no account for (dora) signs in and out as before,
#     nothing of hers on the broker;
# and no secret (the MQTT tokens included) reaches any log or record.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_mqtt_test.sh BUILD_DIR}
[ -x /usr/sbin/mosquitto ] && [ -x /usr/bin/mosquitto_passwd ] || { echo "SKIP: mosquitto is not installed"; exit 77; }
e2e_init "$build" || exit 1
app_init "$build" "${APP_TEST_USER:-nobody}" || e2e_fail "the application's user cannot be set up"

app_scene_up
DLOG=$(e2e_log svc)
BLOG=$NETLAB_DIR/logs-broker/mosquitto.log
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
e2e_start_mqtt_watch watch 'zv/#' --mqtt-watch-count 1000 --mqtt-watch-seconds 280
e2e_ok "the broker runs on mqtt.test:$E2E_MQTT_TLS_PORT (TLS); a watch of zv/# as the publisher"

# The watch's lines on TOPIC whose payload passes the jq test PRED.
watch_lines() { grep '^{' "$NETLAB_DIR/watch.out" | jq -c --arg t "$1" "select(.topic == \$t) | select($2)" 2>/dev/null; }
watch_count() { watch_lines "$@" | wc -l; }
presence() { watch_count zv/acc/77/presence "(.payload | fromjson? | .is_online) == $1"; }

log_out()
{
    app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kChange"}' >/dev/null ||
        app_fail "no change of account in the tray"
    netlab_wait 10 app_shown addAccountBtn || app_fail "the account switch shows no 'add account'"
    app_click addAccountBtn || app_fail "cannot press 'add account'"
    netlab_wait 10 app_shown alertConfirmButton || app_fail "no confirmation of 'add account'"
    app_click alertConfirmButton || app_fail "cannot confirm"
    netlab_wait 20 app_shown accountTextField || app_fail "the login form did not come back"
}

app_click pricyButton || app_fail "no privacy check box"
app_sign_in alice "$DLOG"
e2e_ok "alice signed in through the form"

# Her presence online on her presence topic, and the web API's two requests.
netlab_wait 30 eval '[ "$(presence true)" -ge 1 ]' ||
    { cat "$NETLAB_DIR/watch.out"; app_fail "the watch saw no online presence of alice"; }
client_id=$(watch_lines zv/acc/77/presence '(.payload | fromjson? | .is_online) == true' | head -n 1 | jq -r '.payload | fromjson | .client_id')
[ -n "$client_id" ] && [ "$client_id" != null ] || app_fail "the presence names no client id"
watch_lines zv/acc/77/presence 'true' | head -n 1 | jq -e '.payload | fromjson | (keys == ["client_id","is_online","terminal"]) and .terminal == 4' >/dev/null ||
    app_fail "the presence record is not the three members: $(watch_lines zv/acc/77/presence true | head -n 1)"
e2e_ok "the watch saw alice's online presence (client id $client_id, terminal 4)"
grep -q '"path":"/v1/publish-worker/apply_token"' "$E2E_API_RECORD" || app_fail "the record has no configuration request"
netlab_wait 20 eval 'grep "\"path\":\"/client/v2/vpnid/send-online-msg\"" "$E2E_API_RECORD" | jq -r ".body | fromjson | .mqtt_client_id" | grep -qx "$client_id"' ||
    app_fail "the record has no online notice for $client_id"
e2e_ok "the web API's record: apply_token, then send-online-msg for $client_id"
netlab_wait 10 eval 'grep -q "Received SUBSCRIBE from $client_id" "$BLOG"' || app_fail "the broker logged no subscription of $client_id"
grep -A3 "Received SUBSCRIBE from $client_id" "$BLOG" | grep -q 'zv/acc/77/1 (QoS 0)' ||
    app_fail "the broker did not see zv/acc/77/1 subscribed: $(grep -A3 "SUBSCRIBE from $client_id" "$BLOG")"
grep "New client connected .* as $client_id " "$BLOG" | grep -q "u'zv-alice'" || app_fail "the broker saw no connection of zv-alice"
e2e_ok "the broker: $client_id connected as zv-alice over TLS and subscribed her topics"

# A retained campaign on her first topic: the program clears it.
printf '{"action":"campaign","trigger_type_id":1,"title":"zv campaign","push_config_id":"pc-1"}' > "$NETLAB_DIR/campaign.json"
e2e_mqtt --mqtt-publish zv/acc/77/1 "$NETLAB_DIR/campaign.json" --mqtt-retain > "$NETLAB_DIR/publish.out" 2>&1 ||
    { cat "$NETLAB_DIR/publish.out"; app_fail "the campaign was not published"; }
netlab_wait 20 eval '[ "$(watch_count zv/acc/77/1 ".payload == \"\"")" -ge 1 ]' ||
    { cat "$NETLAB_DIR/watch.out"; app_fail "no empty publish on zv/acc/77/1 after the campaign"; }
app_wait_log "\[MQTT\] retained campaign on zv/acc/77/1 cleared" 10 || app_fail "the program did not log the clearing"
e2e_mqtt --mqtt-watch zv/acc/77/1 --mqtt-watch-seconds 2 > "$NETLAB_DIR/watch-retained.out" 2>&1
grep -q '^{' "$NETLAB_DIR/watch-retained.out" && app_fail "zv/acc/77/1 still holds a retained message"
e2e_ok "the retained campaign on zv/acc/77/1 was cleared by an empty retained publish"
# The campaign itself is shown to alice as a text campaign: she cancels it.
netlab_wait 10 eval '[ "$(app_text alertTitle)" = "zv campaign" ]' || app_fail "the campaign was not shown"
app_click alertCancelButton || app_fail "cannot cancel the campaign"
netlab_wait 10 eval '! app_shown alertCancelButton' || app_fail "the campaign stayed after its cancel"
e2e_ok "the campaign was shown (\"zv campaign\") and cancelled"

# The broker restarted: the session comes back and says online again.
online=$(presence true)
e2e_stop_broker
e2e_start_broker
netlab_wait 60 eval '[ "$(presence true)" -gt '"$online"' ]' ||
    { tail -n 20 "$(app_log)"; app_fail "no online presence after the broker's restart"; }
e2e_ok "the broker restarted: alice's presence online again"

log_out
netlab_wait 20 eval '[ "$(presence false)" -ge 1 ]' || app_fail "no offline presence at the logout"
e2e_ok "logout: alice's offline presence"

app_log_has "\[MQTT\] .*connect" || app_fail "the program's log has no [MQTT] connect line"
app_log_has "\[MQTT\] .*subscrib" || app_fail "the program's log has no [MQTT] subscribe line"
grep -E "\[MQTT( Session)?\] .*(connecting to|subscribed 1/)" "$(app_log)" | head -n 2 | sed 's/^/  program: /'
e2e_ok "the program's log has the [MQTT] connect and subscribe lines"

# A user the broker holds no account for signs in and out as before: her
# configuration names no broker, nothing of hers reaches it.
lines=$(grep -c '^{' "$NETLAB_DIR/watch.out")
app_sign_in dora "$DLOG" nojoin
netlab_wait 30 eval '! app_shown accountTextField' || app_fail "dora's sign-in did not finish"
app_wait_log "\[MQTT\] the configuration names no broker: no business session" 30 ||
    app_fail "dora's configuration was not taken as naming no broker"
log_out
[ "$(grep '^{' "$NETLAB_DIR/watch.out" | jq -r .topic | grep -c '^zv/acc/80/')" = 0 ] || app_fail "dora appeared on the broker"
grep -q "u'zv-dora'" "$BLOG" && app_fail "the broker saw dora"
e2e_ok "dora (no MQTT account) signed in and out as before; nothing of hers on the broker ($(( $(grep -c '^{' "$NETLAB_DIR/watch.out") - lines )) new watch lines)"

netlab_stop watch 10
app_stop 15
[ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
netlab_stop bob 10
netlab_stop svc 10
e2e_stop_broker
e2e_pass
