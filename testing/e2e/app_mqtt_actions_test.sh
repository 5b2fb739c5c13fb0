#!/usr/bin/env bash
# The provider's pushed actions as a user meets them: the scene of
# app_mqtt_test.sh (Debian's broker on mqtt.test, TLS, in pub), the program in
# Chinese. After alice signs in through the login form, the peer publishes on
# her topic "zv/acc/77/2", as the provider's publisher:
#   - a "window" of type 0: the alert shows its title and content as plain
#     text and one button "确定" (PNG);
#   - a "window" of type 4 with "delay" 3: its two captions, and the alert is
#     gone about 3 s later without an answer (PNG);
#   - a text campaign: "取消" and "立即前往" (PNG), its reach report
#     ("/mq/sync/ruz_user_metrics" with its "push_config_id") in the web
#     API's record;
#   - the tray's "open main panel" sends a click: the record's "/track" holds
#     a "$ClientClick" with "client_name" and "userid" "77";
#   - "logout" with a "message": the login form under an alert with that
#     message (PNG), and the daemon took the VPN down (no TUN, its logout);
#   - the program again in English: the type 0 window's button is "OK" (PNG).
# No secret reaches any log or record. PNGs in <build>/screens/e2e_app_mqtt_actions/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_mqtt_actions_test.sh BUILD_DIR}
[ -x /usr/sbin/mosquitto ] && [ -x /usr/bin/mosquitto_passwd ] || { echo "SKIP: mosquitto is not installed"; exit 77; }
app_scene_init "$build" e2e_app_mqtt_actions
shot_main() { shot "$1" mainWindow; }
# Publishes the JSON text $2 on alice's second topic as the provider does.
push()
{
    printf '%s' "$2" > "$NETLAB_DIR/push-$1.json"
    e2e_mqtt --mqtt-publish zv/acc/77/2 "$NETLAB_DIR/push-$1.json" > "$NETLAB_DIR/push-$1.out" 2>&1 ||
        { cat "$NETLAB_DIR/push-$1.out"; app_fail "the $1 push was not published"; }
}
alert_gone() { ! app_shown alertConfirmButton; }
# The web API's record lines of PATH (their JSON bodies, one per line).
record_bodies() { jq -c --arg p "$1" 'select(.path == $p) | .body | fromjson?' "$E2E_API_RECORD" 2>/dev/null; }

APP_LC_MESSAGES=zh_CN.UTF-8
app_scene_up
DLOG=$(e2e_log svc)
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
app_click pricyButton || app_fail "no privacy check box"
app_sign_in alice "$DLOG"
netlab_wait 30 app_log_has "\[MQTT( Session)?\] .*subscribed" || app_fail "the program's session never subscribed"
# The subscription is in place once the broker has seen it.
netlab_wait 20 eval 'grep -q "zv/acc/77/2 (QoS" "$NETLAB_DIR/logs-broker/mosquitto.log"' ||
    app_fail "the broker saw no subscription of zv/acc/77/2"
e2e_ok "alice signed in; her session reads zv/acc/77/2"

# A notice window: title, content as plain text, one button.
WINDOW0='{"action":"window","receive_platform":["iOS","Mac"],"type":0,"args":{"title":"系统公告","content":"今晚 22:00 至 23:00 进行网络维护，<b>届时</b>连接可能短暂中断。"}}'
push window0 "$WINDOW0"
netlab_wait 15 app_shown alertConfirmButton || app_fail "the notice window did not show"
[ "$(app_text alertTitle)" = "系统公告" ] || app_fail "the notice's title is '$(app_text alertTitle)'"
[ "$(app_text alertMessage)" = "今晚 22:00 至 23:00 进行网络维护，<b>届时</b>连接可能短暂中断。" ] ||
    app_fail "the notice's content is '$(app_text alertMessage)'"
[ "$(app_text alertConfirmButton)" = "确定" ] || app_fail "the notice's button is '$(app_text alertConfirmButton)'"
app_shown alertCancelButton && app_fail "the notice has a cancel button"
shot_main window-notice
app_click alertConfirmButton || app_fail "cannot press 确定"
netlab_wait 10 alert_gone || app_fail "the notice stayed after 确定"
e2e_ok "type 0: \"系统公告\", its content as plain text and \"确定\""

# A window with buttons that dismisses itself after 3 s.
push window4 '{"action":"window","receive_platform":["mac"],"window_type":4,"delay":3,"args":{"title":"新功能上线","content":"成员列表支持按分组查看。","jump_url":"https://127.0.0.1/news","open_type":1,"confirm":{"text":" 去看看 "},"cancel":{"text":"稍后再说"}}}'
netlab_wait 15 app_shown alertCancelButton || app_fail "the window with buttons did not show"
shown_at=$(date +%s%3N)
[ "$(app_text alertConfirmButton)" = "去看看" ] || app_fail "its confirm caption is '$(app_text alertConfirmButton)'"
[ "$(app_text alertCancelButton)" = "稍后再说" ] || app_fail "its cancel caption is '$(app_text alertCancelButton)'"
shot_main window-buttons
netlab_wait 15 alert_gone || app_fail "the window with a delay of 3 s stayed"
gone=$(( $(date +%s%3N) - shown_at ))
[ "$gone" -ge 1500 ] && [ "$gone" -le 8000 ] || app_fail "the window went after $gone ms, not about 3 s"
app_wait_log "\[MQTT-Handler\] window with buttons dismissed after 3000 ms" 5 || app_fail "the dismissal was not logged"
e2e_ok "type 4: \"去看看\" and \"稍后再说\", gone by itself after $gone ms"

# A text campaign: its two buttons, its reach report.
push campaign '{"action":"campaign","push_config_id":"pc-e2e-41","trigger_type_id":3,"title":"春季会员活动","content":"升级服务享八折优惠，活动截至本月底。","url":""}'
netlab_wait 15 app_shown alertCancelButton || app_fail "the campaign did not show"
[ "$(app_text alertTitle)" = "春季会员活动" ] || app_fail "the campaign's title is '$(app_text alertTitle)'"
[ "$(app_text alertCancelButton)" = "取消" ] && [ "$(app_text alertConfirmButton)" = "立即前往" ] ||
    app_fail "the campaign's buttons are '$(app_text alertCancelButton)' and '$(app_text alertConfirmButton)'"
shot_main campaign
netlab_wait 15 eval 'record_bodies /mq/sync/ruz_user_metrics | grep -qx "{\"push_config_id\":\"pc-e2e-41\"}"' ||
    app_fail "the record has no reach report for pc-e2e-41"
jq -e 'select(.path == "/mq/sync/ruz_user_metrics") | select(.status == 200)' "$E2E_API_RECORD" >/dev/null ||
    app_fail "the reach report was not accepted"
app_click alertCancelButton || app_fail "cannot press 取消"
netlab_wait 10 alert_gone || app_fail "the campaign stayed after 取消"
e2e_ok "campaign: \"取消\" and \"立即前往\"; its reach report for pc-e2e-41 accepted"

# A click while signed in reaches the track server with the common properties.
app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kOpenMainWindow"}' >/dev/null ||
    app_fail "no 'open main panel' in the tray"
clicked='.events[] | select(.event == "$ClientClick") | .properties | select(.action == "系统托盘_打开主面板")'
netlab_wait 20 eval 'record_bodies /track | jq -e '"'$clicked'"' >/dev/null' ||
    app_fail "the record has no \$ClientClick of the tray: $(record_bodies /track | tail -n 2)"
record_bodies /track | jq -c "$clicked" | tail -n 1 |
    jq -e '.userid == "77" and .client_name == "TeskcnVyncnmacOS" and .client_page == "系统托盘" and (.client_version | length > 0) and (has("value") | not)' >/dev/null ||
    app_fail "the click's properties: $(record_bodies /track | jq -c "$clicked" | tail -n 1)"
jq -e 'select(.path == "/track") | .headers[] | select(.[0] | ascii_downcase == "authorization")' "$E2E_API_RECORD" >/dev/null &&
    app_fail "a /track request carried a token"
e2e_ok "/track: \$ClientClick \"系统托盘_打开主面板\" with userid 77 and client_name, no token ($(record_bodies /track | jq '.events | length' | jq -s add) events)"

# A passive logout with the provider's message.
[ -n "$(e2e_tun hostA)" ] || app_fail "the VPN is not up before the logout"
push logout '{"action":"logout","from":"ops","message":"  您的账号已被管理员强制下线 \n"}'
netlab_wait 20 app_shown accountTextField || app_fail "the login form did not come back after the logout push"
netlab_wait 10 eval '[ "$(app_text alertMessage)" = "您的账号已被管理员强制下线" ]' ||
    app_fail "the alert over the login form says '$(app_text alertMessage)'"
shot_main logout-message
netlab_wait 20 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "the daemon kept its TUN after the passive logout"
app_log_has "\[MQTT-Handler\] passive logout: disconnecting the VPN" || app_fail "the VPN was not taken down first"
app_click alertConfirmButton || app_fail "cannot close the logout message"
e2e_ok "logout: the login form under \"您的账号已被管理员强制下线\", the VPN down"

# The notice in English.
app_stop 15
[ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
APP_LC_MESSAGES=
app_start
# The account alice left offers her push login first: she takes the form.
if netlab_wait 20 app_shown dismissButton; then
    app_click dismissButton || app_fail "cannot leave the push login"
    netlab_wait 10 eval '! app_shown dismissButton' || app_fail "the push login stayed"
fi
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown in English"
# The agreement she accepted may be remembered; if not, the form asks once.
joined=$(netlab_count_lines "$DLOG" "\[VpnNetworkBase\] joined group OK")
app_sign_in alice "$DLOG" nojoin
if netlab_wait 5 app_shown alertConfirmButton; then
    app_click alertConfirmButton || app_fail "cannot accept the agreement"
fi
netlab_wait 60 eval '[ "$(netlab_count_lines "$DLOG" "\[VpnNetworkBase\] joined group OK")" -gt '"$joined"' ]' ||
    app_fail "the daemon did not join alice's network again; clicks: $(record_bodies /track | jq -c '.events[].properties.action' | tail -n 5 | paste -sd' ')"
netlab_wait 30 eval '[ "$(grep -c "zv/acc/77/2 (QoS" "$NETLAB_DIR/logs-broker/mosquitto.log")" -ge 2 ]' ||
    app_fail "the broker saw no new subscription of zv/acc/77/2"
push window0-en "$WINDOW0"
netlab_wait 15 app_shown alertConfirmButton || app_fail "the notice window did not show in English"
[ "$(app_text alertConfirmButton)" = "OK" ] || app_fail "the English notice's button is '$(app_text alertConfirmButton)'"
shot_main window-notice-en
app_click alertConfirmButton || app_fail "cannot press OK"
e2e_ok "type 0 in English: \"OK\""

app_stop 15
[ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
netlab_stop bob 10
netlab_stop svc 10
e2e_stop_broker
e2e_pass
