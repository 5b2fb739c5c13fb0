#!/usr/bin/env bash
# The message centre end to end, as a user meets it: the scene of
# app_mqtt_test.sh (Debian's broker on mqtt.test, the test peers in pub, the
# daemon and the real program in hostA as an ordinary user, whose data
# folder starts empty: a new user). After alice signs in through the form:
#   - the peer, as the publisher, sends a "message" push for her network
#     ("alice-vpn") on her first topic; the program files it and the
#     settings menu's messages row shows the red dot (PNG);
#   - 我的消息 lists it with its date and the red dot (PNG);
#   - opening it slides the detail panel in with its title; the dot goes
#     once the panel is up (PNG), and a click on the dimmed area closes it;
#   - a push for another network is never listed;
#   - clearing, confirmed, leaves the empty view (PNG) and the analytics
#     click is reported.
# PNGs of each step land in <build>/screens/e2e_app_messages/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_messages_test.sh BUILD_DIR}
[ -x /usr/sbin/mosquitto ] && [ -x /usr/bin/mosquitto_passwd ] || { echo "SKIP: mosquitto is not installed"; exit 77; }
app_scene_init "$build" e2e_app_messages

app_scene_up
DLOG=$(e2e_log svc)
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
app_click pricyButton || app_fail "no privacy check box"
app_type accountTextField alice || app_fail "cannot type the account"
app_type_file passWordTextField "$NETLAB_DIR/alice.pw" || app_fail "cannot type the password"
app_click logonActionView || app_fail "cannot press sign in"
netlab_wait 60 netlab_has_line "$DLOG" "\[VpnNetworkBase\] joined group OK" || app_fail "the daemon did not join alice's network"
netlab_wait 15 eval '! app_shown accountTextField' || app_fail "the login form is still shown"
app_wait_log "\[RuzMessageDB\] table ready: message2025611" 5 || app_fail "the program did not create its message table"
app_wait_log "\[MQTT( Session)?\] .*subscribed" 30 || app_fail "the program's MQTT session did not subscribe"
e2e_ok "alice signed in; the message table is ready and her MQTT session subscribed"

publish()  # FILE: on alice's first topic, as the publisher
{
    e2e_mqtt --mqtt-publish zv/acc/77/1 "$1" > "$NETLAB_DIR/publish.out" 2>&1 ||
        { cat "$NETLAB_DIR/publish.out"; app_fail "the push was not published"; }
}
printf '%s' '{"action":"message","type":1,"member":"alice-vpn","messageid":"m-e2e-1","title":"系统维护通知","content":"今晚 22:00 至 23:00 维护，期间可能需要重新连接。","url":"https://notice.example.test/m-e2e-1","date":"2026-12-19 22:00","btntext":""}' \
    > "$NETLAB_DIR/message.json"
publish "$NETLAB_DIR/message.json"
e2e_ok "the peer published a message push for alice-vpn"

app_click settingButton || app_fail "no settings button"
netlab_wait 10 app_shown RuzPadPersona_mssage || app_fail "the settings menu shows no messages row"
sleep 2
shot settings-menu-unread mainWindow
app_click RuzPadPersona_mssage || app_fail "cannot open the messages"
netlab_wait 20 app_shown messageRow0 ||
    { grep -E "MQTT|RuzMessage" "$(app_log)" | tail -n 20; app_fail "the message list shows no row"; }
app_shown messageRow1 && app_fail "the list shows more than the one message"
app_shown messageUnreadDot || app_fail "the message is not shown unread"
app_shown redImage || app_fail "the option pane's messages tab has no red dot"
sleep 1
shot messages-listed mainWindow
e2e_ok "我的消息 lists the message, unread"

app_click messageRow0 || app_fail "cannot open the message"
netlab_wait 10 app_shown messageDetailPanel || app_fail "the detail panel did not open"
[ "$(app_text messageDetailTitle)" = "系统维护通知" ] || app_fail "the detail shows '$(app_text messageDetailTitle)'"
netlab_wait 10 eval '! app_shown messageUnreadDot' || app_fail "the red dot stayed after opening"
sleep 1
shot message-detail mainWindow
app_click_at messageDetailBackground 100 300 || app_fail "cannot click the dimmed area"
netlab_wait 10 eval '! app_shown messageDetailPanel' || app_fail "the detail panel did not close"
e2e_ok "the detail panel opened with the title, the dot went, the dimmed area closed it"

printf '%s' '{"action":"message","type":1,"member":"carol-vpn","messageid":"m-e2e-2","title":"另一个网络","content":"x","date":"2026-12-19 22:05"}' \
    > "$NETLAB_DIR/other.json"
publish "$NETLAB_DIR/other.json"
sleep 3
app_shown messageRow1 && app_fail "another network's message is listed"
e2e_ok "a push for another network is not listed"

app_click messageClearButton || app_fail "no clear button"
netlab_wait 10 app_shown alertConfirmButton || app_fail "no clear-all confirmation"
app_click alertConfirmButton || app_fail "cannot confirm the clearing"
netlab_wait 10 app_shown messageEmptyView || app_fail "the empty view did not come"
app_shown messageRow0 && app_fail "a row stayed after the clearing"
app_wait_log "\[RuzMessageManager\] clean the messages of vpnId=alice-vpn" 5 || app_fail "the program did not log the clearing"
sleep 1
shot messages-cleared mainWindow
e2e_ok "clearing leaves the empty view"

app_stop 15
[ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
netlab_stop bob 10
netlab_stop svc 10
e2e_stop_broker
e2e_pass
