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

. "$(dirname "$0")/app_signed_in_steps.sh"
message_steps

printf '%s' '{"action":"message","type":1,"member":"carol-vpn","messageid":"m-e2e-2","title":"另一个网络","content":"x","date":"2026-12-19 22:05"}' \
    > "$NETLAB_DIR/other.json"
message_push "$NETLAB_DIR/other.json"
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
