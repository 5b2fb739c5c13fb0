#!/usr/bin/env bash
# A user signs in through the program's login form and the program drives the
# daemon: the scene of app_login_test.sh (the test peers in pub, bob's daemon
# logged in by command line in hostB, in hostA the daemon with no login of its
# own and the real program as an ordinary user at its console), driven through
# the inspector as a user would drive it.
#   - A wrong password: the form shows the web API's message and the daemon
#     receives no login action.
#   - Alice's password: the account manager is logged in, the program hands
#     her session to the daemon over the local RPC, the daemon joins her
#     network (its TUN address up), the main window shows the logged-in
#     layout and the tray the connected icon and the logged-in keys; ping
#     reaches bob while the facade reports connected.
#   - The daemon killed: the program shows the disconnected state within the
#     heartbeat bound; the daemon started again: connected again without a
#     new sign-in at the web API.
#   - The console after the sign-in: the expiry warning bar reads the
#     peer's text and the recommendation card its content; one click on the
#     bar opens the peer's renewal page in the program's web dialog.
#   - The keyring of the user's session (a throw-away one, unlocked) holds
#     alice's account and the device id, read from the keyring itself.
#   - Logout (the tray's change of account, then "add account"): the login
#     form returns, the daemon leaves the network, the stored session in the
#     keyring holds no token.
# No secret reaches any log or record. PNGs of each step land in
# <build>/screens/e2e_app_signin/. APP_SIGNIN_ROUNDS=N signs in and out N
# times in all and prints the median time to "joined group OK".
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_signin_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
app_init "$build" "${APP_TEST_USER:-nobody}" || e2e_fail "the application's user cannot be set up"
SCREENS_OUT=$build/screens/e2e_app_signin
rm -rf "$SCREENS_OUT"
keep_screens() { mkdir -p "$SCREENS_OUT" && cp "$APP_SCREENS"/*.png "$SCREENS_OUT"/ 2>/dev/null; }
shot() { app_screen "$@" >/dev/null || app_fail "no PNG of $1"; echo "  screen: $SCREENS_OUT/$(basename "$APP_SCREEN_FILE")"; }

# The program speaks Chinese, as to most of its users.
APP_LC_MESSAGES=zh_CN.UTF-8
app_scene_up
DLOG=$(e2e_log svc)
netlab_wait 15 app_shown mainWindow || app_fail "the main window is not shown"
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
shot login-window mainWindow
e2e_ok "the login window: the account form"

# The privacy agreement, ticked as a user does before the first sign-in.
app_click pricyButton || app_fail "no privacy check box"

# A wrong password: the web API's refusal on the form, nothing for the daemon.
(umask 077 && echo "not-alices-password" > "$NETLAB_DIR/wrong.pw")
app_type accountTextField alice || app_fail "cannot type the account"
app_type_file passWordTextField "$NETLAB_DIR/wrong.pw" || app_fail "cannot type the password"
app_click logonActionView || app_fail "cannot press sign in"
netlab_wait 20 eval '[ -n "$(app_text errorLabel)" ]' || app_fail "the form shows no refusal"
refusal=$(app_text errorLabel)
[ "$refusal" = "帐号或密码错误" ] || app_fail "the form shows '$refusal' for a wrong password"
shot wrong-password mainWindow
LOGIN_ACTIONS='\[rpc\] (start to Login|start to relogin|SetCustomConfig|Change Token Info)'
sleep 1
[ "$(netlab_count_lines "$DLOG" "$LOGIN_ACTIONS")" = 0 ] ||
    { grep -E "$LOGIN_ACTIONS" "$DLOG"; app_fail "the daemon received a login action for a wrong password"; }
e2e_ok "wrong password: the form shows '$refusal', the daemon received no login action"

# Alice's password through the form.
signin_rounds=()
sign_in()  # one sign-in from the filled form; the seconds to "joined group OK" in JOIN_S
{
    local log=$1 joined_before t0 t1
    joined_before=$(netlab_count_lines "$log" "\[VpnNetworkBase\] joined group OK")
    t0=$(date +%s.%N)
    app_click logonActionView || app_fail "cannot press sign in"
    "${@:2}"
    netlab_wait 60 eval '[ "$(netlab_count_lines "'"$log"'" "\[VpnNetworkBase\] joined group OK")" -gt '"$joined_before"' ]' ||
        app_fail "the daemon did not join alice's network"
    t1=$(date +%s.%N)
    JOIN_S=$(echo "$t1 - $t0" | bc)
    SIGNIN_T0=$t0
}
app_type accountTextField alice || app_fail "cannot type the account"
app_type_file passWordTextField "$NETLAB_DIR/alice.pw" || app_fail "cannot type the password"
[ -z "$(app_text errorLabel)" ] || true
shot filled-form mainWindow
sign_in "$DLOG" shot signing-in mainWindow
signin_rounds+=("$JOIN_S")
e2e_ok "sign in pressed: the daemon joined alice's network after ${JOIN_S} s"
# The first answer from bob, timed from the press of sign in.
netlab_wait 20 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || app_fail "alice cannot reach bob"
PING_S=$(echo "$(date +%s.%N) - $SIGNIN_T0" | bc)
grep -m1 "\[VpnNetworkBase\] joined group OK" "$DLOG" | sed 's/^/  daemon: /'
netlab_wait 10 eval '[ -n "$(e2e_tun hostA)" ]' || app_fail "no TUN interface in hostA"
tun=$(e2e_tun hostA)
addr=$(netlab_exec hostA ip -4 -o addr show dev "$tun" | awk '{print $4}')
[ "${addr%/*}" = "$E2E_ALICE_IP" ] || app_fail "the TUN address is '$addr'"
e2e_ok "the daemon's TUN $tun holds $addr"

# The keyring of the user's session holds the account signed in (and the
# device id), read from the keyring itself; nothing went to the stand-in file.
netlab_wait 10 eval 'app_keyring_item AccountCacheLogonModel | grep -q alice' ||
    app_fail "the keyring does not hold alice's account: '$(app_keyring_item AccountCacheLogonModel)'"
app_keyring_item KEY_UUID | grep -Eq '"key_uuid":"[0-9A-Fa-f-]{36}"' ||
    app_fail "the keyring holds no device id: '$(app_keyring_item KEY_UUID)'"
[ ! -e "$APP_HOME/data/Razeduzo/keychain.json" ] || app_fail "the program kept its secrets in the file beside a keyring"
e2e_ok "the keyring holds alice's account and the device id (the Secret Service of the user's session)"

# The hand-over went over the local RPC in its order; one login at the web API.
for line in "\[rpc\] SetCustomConfig" "\[rpc\] start to (Login by token|relogin)"; do
    netlab_has_line "$DLOG" "$line" || app_fail "the daemon's log has no '$line'"
done
custom=$(grep -n -m1 -E "\[rpc\] SetCustomConfig" "$DLOG" | cut -d: -f1)
login=$(grep -n -m1 -E "\[rpc\] start to (Login by token|relogin)" "$DLOG" | cut -d: -f1)
[ "$custom" -lt "$login" ] || app_fail "the login came before the custom configuration"
e2e_ok "the hand-over: the custom configuration, then the login by token"

netlab_wait 20 eval '[ "$(app_inspect '"'"'{"cmd":"property","name":"statusMenu","property":"statusIcon"}'"'"' | jq -r ".value // empty")" = icon_menu_logo ]' ||
    app_fail "the tray icon never showed connected"
e2e_ok "tray icon: icon_menu_logo (connected)"
keys=$(app_menu_keys statusMenu | tr '\n' ' ')
[ "$keys" = "MENU_kOpenMainWindow MENU_kUpload MENU_kSystemEditor MENU_kLogSystem MENU_kLock MENU_kRelogin MENU_kChange MENU_kQuit " ] ||
    app_fail "the tray menu of a logged-in user holds: $keys"
e2e_ok "tray menu (logged in): $keys"
netlab_wait 10 eval '! app_shown accountTextField' || app_fail "the login form is still shown"
shot logged-in mainWindow
e2e_ok "the main window's logged-in layout"

# The post-logon information behind that window: every query of a member
# account answered, each run asking for the plan once, none of the maker's.
INFO_DONE='\[RuzAccMgr\+InfoQuery\] 登录后信息拉取完成，failedCount='
app_wait_log "${INFO_DONE}0" 20 || { grep -E "$INFO_DONE" "$(app_log)"; app_fail "the post-logon information had failed queries"; }
info_runs_match() {
    [ "$(netlab_count_lines "$(app_log)" "$INFO_DONE")" = "$(netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/service/info"')" ]
}
netlab_wait 20 info_runs_match ||
    app_fail "the peer received /client/v2/service/info $(netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/service/info"') times for $(netlab_count_lines "$(app_log)" "$INFO_DONE") runs"
[ "$(netlab_count_lines "$(app_log)" "$INFO_DONE[1-9]")" = 0 ] || { grep -E "$INFO_DONE" "$(app_log)"; app_fail "a run of the post-logon information had failed queries"; }
for path in /product/network/list /product/service/info /v1/user-info/wechat-binding-status /v1/user-info/promotion; do
    [ "$(netlab_count_lines "$E2E_API_RECORD" "\"path\":\"$path\"")" = 0 ] || app_fail "a member account asked for the maker's $path"
done
e2e_ok "the post-logon information: $(netlab_count_lines "$(app_log)" "$INFO_DONE") run(s), failedCount=0, one plan request each, no maker query"

# Traffic while the facade reports connected.
e2e_ping hostA "$E2E_BOB_IP" 3 >/dev/null || app_fail "ping -c 3 from alice to bob"
e2e_ok "ping -c 3 from hostA to bob ($E2E_BOB_IP); the first answer came ${PING_S} s after sign in"

. "$(dirname "$0")/app_signed_in_steps.sh"
# The console's expiry warning and recommendation card as the peer answered
# them, and one click on the bar: the renewal page in the program's web dialog.
console_expiry_steps()
{
    console_close_guide
    # The expiry warning at the top left and the recommendation card, as the
    # peer answered them: the warning's image, two spaces and its text.
    local bar_content bar_want card_want
    bar_content=$(jq -r .expiry_warning.content "$E2E_FIXTURE")
    bar_want="$(printf '\xef\xbf\xbc')  $bar_content"
    netlab_wait 20 eval '[ "$(app_text serexpLabel)" = "$bar_want" ]' ||
        app_fail "the expiry bar reads '$(app_text serexpLabel)', not '$bar_want'"
    card_want=$(jq -r '.client_api["GET /v1/user-info/recommended"].list[0].content' "$E2E_FIXTURE")
    netlab_wait 20 eval '[ "$(app_text advConetentLabel)" = "$card_want" ]' ||
        app_fail "the recommendation card reads '$(app_text advConetentLabel)', not '$card_want'"
    shot console-expiry-bar-and-card mainWindow
    e2e_ok "console: the expiry bar reads '$bar_content', the card '$card_want'"
    # One click on the bar: the renewal page of the fixture's address in the
    # program's web dialog, loaded from the peer; its close button ends it.
    local renew path query
    renew=$(jq -r .expiry_warning.renewurlv2 "$E2E_FIXTURE")
    path=${renew#https://\{self\}}
    query=${path#*\?}
    path=${path%%\?*}
    app_click_at serexpLabel 12 12 || app_fail "cannot click the expiry bar"
    netlab_wait 20 app_shown customDialogPanel || app_fail "a click on the expiry bar opened no web dialog"
    # Line by line: the peer may be writing its last line while this reads.
    renewals() { jq -Rc --arg p "$path" 'fromjson? | select(.path == $p) | {path, query}' "$E2E_API_RECORD"; }
    renewal_loaded() { renewals | jq -e --arg q "$query" 'select(.query == $q)' >/dev/null; }
    netlab_wait 30 renewal_loaded ||
        app_fail "the web dialog did not load $path?$query from the peer (its requests of $path: $(renewals | tr '\n' ' '))"
    sleep 2
    shot console-expiry-renewal-page mainWindow
    app_click customDialogClose || app_fail "the web dialog has no close button"
    netlab_wait 10 eval '! app_shown customDialogPanel' || app_fail "the web dialog stayed after its close button"
    e2e_ok "console: one click on the expiry bar opened the renewal page $path?$query from the peer, closed by its button"
}
console_expiry_steps
console_steps
member_tab_steps
member_search_steps
bob_page_steps
connectivity_steps

# A box of the network on alice's member page.
member_page_steps()
{
    local box=1100 box_ip=10.26.0.40 members rows texts
    # A box of the network comes online: the relay tells alice's daemon of
    # ZV0001 (the web API's box with a file share and three LAN devices, two
    # of them online).
    members="<members reset=\"0\"><member id=\"$box\" op=\"add\"><sn>ZV0001</sn><name>box one</name>"
    members+="<dev_type>0</dev_type><type>1</type><macaddr>02:0a:0b:0c:0d:20</macaddr><ip>$box_ip</ip>"
    members+="<status>1</status><platform_type>5</platform_type><client_type>1</client_type></member></members>"
    e2e_relay "$(jq -cn --arg text "$members" --argjson member "$E2E_ALICE_ID" \
        '{cmd: "inject", member: $member, type: "0x80008", text: $text}')" | jq -e '.ok == true' >/dev/null ||
        app_fail "the relay did not send the box's arrival"
    netlab_wait 20 app_shown "memberCell:$box" || app_fail "the box has no row in the member list"
    case "$(app_text "memberCell:$box")" in "box one"*) ;; *) app_fail "the box's row reads '$(app_text "memberCell:$box")'" ;; esac
    app_click "memberCell:$box" || app_fail "cannot choose the box"
    netlab_wait 15 eval 'case "$(app_text memberIpLabel)" in *'"$box_ip"'*) true ;; *) false ;; esac' ||
        app_fail "the box's page shows the address '$(app_text memberIpLabel)'"
    # Its share and its child devices come from the web API, asked by serial.
    netlab_wait 15 app_shown detailRow:memberEnterShare || app_fail "the box's page shows no file share"
    [ "$(app_text detailTitle:memberEnterShare)" = "文件共享" ] ||
        app_fail "the share row is titled '$(app_text detailTitle:memberEnterShare)'"
    [ "$(app_text detailValue:memberEnterShare)" = "访问" ] ||
        app_fail "the share row reads '$(app_text detailValue:memberEnterShare)'"
    netlab_wait 15 app_shown detailRow:childDevice || app_fail "the box's page shows no child devices"
    [ "$(app_text detailTitle:childDevice)" = "查看子设备" ] ||
        app_fail "the child-device row is titled '$(app_text detailTitle:childDevice)'"
    app_shown detailRow:connectType || app_fail "the online box's page shows no connection row"
    netlab_has_line "$E2E_API_RECORD" '"path":"/devices/-/detail"' || app_fail "the web API was not asked for the box's detail"
    shot member-page-box mainWindow
    e2e_ok "member page: the box ($box_ip) shows its file share '$(app_text detailValue:memberEnterShare)' and '$(app_text detailTitle:childDevice)'"

    # Its child devices: the two online ones, in the web API's order, the
    # nameless one as "-".
    app_click detailRow:childDevice || app_fail "cannot open the child devices"
    netlab_wait 10 app_shown childListTable || app_fail "the child-device list did not open"
    rows() { app_inspect '{"cmd":"tree","name":"childListTable"}' | jq -r --arg n "$1" '.widgets[] | select(.name == $n and .shown) | .text // ""'; }
    netlab_wait 10 eval '[ "$(rows childIpLabel | tr "\n" " ")" = "192.168.8.20 192.168.8.22 " ]' ||
        app_fail "the child-device list shows the addresses '$(rows childIpLabel | tr '\n' ' ')'"
    texts=$(rows childNameLabel | tr '\n' ' ')
    [ "$texts" = "printer - " ] || app_fail "the child-device list shows the names '$texts'"
    [ "$(rows childPingButton | wc -l)" = 2 ] || app_fail "the child-device list has no test button on each row"
    shot member-page-box-children mainWindow
    e2e_ok "member page: the box's child devices: $texts($(rows childIpLabel | tr '\n' ' '| sed 's/ $//'))"
    app_click childListClose || app_fail "cannot close the child-device list"
    netlab_wait 10 eval '! app_shown childListTable' || app_fail "the child-device list stayed open"

    # The box leaves again: the list is the network's as before.
    members="<members reset=\"0\"><member id=\"$box\" op=\"del\"><sn>ZV0001</sn></member></members>"
    e2e_relay "$(jq -cn --arg text "$members" --argjson member "$E2E_ALICE_ID" \
        '{cmd: "inject", member: $member, type: "0x80008", text: $text}')" | jq -e '.ok == true' >/dev/null ||
        app_fail "the relay did not send the box's departure"
    netlab_wait 20 eval '! app_shown "memberCell:'"$box"'"' || app_fail "the box's row stayed after it left"
}
member_page_steps

# The program's resident memory, logged in, beside a bare Qt Widgets program
# with one window on the same platform plugin, as the same user.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }
app_rss=$(rss_kb "$(netlab_pid app)")
BARE=$build/app/inspector/bare-qt-window
if [ -x "$BARE" ]; then
    netlab_spawn bare hostA "$NETLAB_DIR/bare.out" setpriv --reuid="$APP_UID" --regid="$APP_GID" --init-groups \
        env -i HOME="$APP_HOME" XDG_RUNTIME_DIR="$APP_HOME/run" QT_QPA_PLATFORM="$APP_QPA" \
        ${DISPLAY:+DISPLAY=$DISPLAY} ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} "$BARE"
    netlab_wait_line "$NETLAB_DIR/bare.out" "^shown" 20 || app_fail "the bare Qt window did not show"
    sleep 1
    bare_rss=$(rss_kb "$(netlab_pid bare)")
    netlab_stop bare 5
    echo "  memory: the program logged in ${app_rss} kB resident, a bare Qt Widgets window ${bare_rss} kB" \
        "(ratio $(echo "scale=2; $app_rss / $bare_rss" | bc))"
fi

tray_icon() { app_inspect '{"cmd":"property","name":"statusMenu","property":"statusIcon"}' | jq -r '.value // empty'; }
logins=$(netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/visitor/login"')

# The daemon killed while alice is connected: no event any more; within the
# heartbeat bound the program shows her disconnected.
netlab_stop svc 5 KILL
t_kill=$SECONDS
netlab_wait 35 eval '[ "$(tray_icon)" = icon_menu_logo_off ]' || app_fail "the tray still shows connected without a daemon"
e2e_ok "the daemon killed: the tray shows disconnected after $((SECONDS - t_kill)) s"
app_wait_log "(心跳超时|收到核心进程不可用通知|RPC 初始化失败|开始重连)" 30 ||
    app_fail "the program did not notice the daemon's end"
grep -m1 -E "(心跳超时|收到核心进程不可用通知)" "$(app_log)" | sed 's/^/  program: /'
shot daemon-gone mainWindow
# The member tab (still chosen) covers itself again with the status of the
# facade's report: not connected, a network error or the reconnect countdown.
netlab_wait 20 app_shown EmptyView || app_fail "the member tab's empty-state view did not come back"
case "$(app_text emptyTitle)" in
    "虚拟网络未连接，连接后即可查看成员。" | "网络未能分发到本设备，请重新连接。" | *后自动重连) ;;
    *) app_fail "the member tab's empty-state view reads '$(app_text emptyTitle)'" ;;
esac
shot member-tab-daemon-gone mainWindow
e2e_ok "member tab: the daemon gone brings its empty-state view back: '$(app_text emptyTitle)'"
app_click tab2 || app_fail "cannot choose tab 2 again"

# The daemon started again: the program finds it, hands alice's session over
# again and shows her connected, without a sign-in at the web API.
app_start_daemon svc2
DLOG2=$(e2e_log svc2)
netlab_wait 90 netlab_has_line "$DLOG2" "\[VpnNetworkBase\] joined group OK" ||
    app_fail "the daemon started again never joined alice's network"
netlab_wait 20 eval '[ "$(tray_icon)" = icon_menu_logo ]' || app_fail "the tray does not show connected again"
[ "$(netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/visitor/login"')" = "$logins" ] ||
    app_fail "the program signed in at the web API again"
app_shown accountTextField && app_fail "the login form came back"
e2e_ok "the daemon started again: connected again, no new sign-in"
e2e_ping hostA "$E2E_BOB_IP" 3 >/dev/null || app_fail "ping -c 3 from alice to bob after the daemon's restart"
e2e_ok "ping -c 3 to bob again"

# Re-logon in place from the tray, then a second account and the switch back
# to alice by her remembered tokens; on the daemon started again (DLOG2).
relogon_and_switch_steps()
{
    local logins relogins joined out file tun addr shown
    logins=$(netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/visitor/login"')
    relogins=$(netlab_count_lines "$DLOG2" "\[rpc\] start to relogin")
    # The tray's re-login; what the window shows while it runs, in the same
    # connection as the command (the run takes a fraction of a second).
    APP_SCREEN_COUNT=$((APP_SCREEN_COUNT + 1))
    file=$APP_SCREENS/$(printf '%02d' "$APP_SCREEN_COUNT")-relogon-running.png
    out=$(app_inspect --png "$file" '{"cmd":"trigger","name":"statusMenu","action":"MENU_kRelogin"}' \
        '{"cmd":"text","name":"progressDetails"}' '{"cmd":"grab","name":"mainWindow"}') ||
        app_fail "the tray has no re-login"
    echo "  screen: $SCREENS_OUT/$(basename "$file")"
    shown=$(echo "$out" | jq -rs '.[1].text // empty')
    echo "  while it runs the window shows: $shown"
    # "RELOGIN_MESSAGE" in the language in force ("正在重新登录…" in Chinese).
    sed -n 's/^"RELOGIN_MESSAGE" = "\(.*\)";$/\1/p' "$(dirname "$0")"/../../app/resources/*.lproj/Localizable.strings |
        grep -qxF -- "$shown" || app_fail "the window did not show the re-login's progress: '$shown'"
    app_wait_log "\[RuzAccMgr\+Relogon\] L[0-9]+ reLogon VPN 已连接，触发 Core Relogin" 30 ||
        app_fail "the re-logon did not re-log the connected VPN"
    netlab_wait 30 eval '[ "$(netlab_count_lines "$DLOG2" "\[rpc\] start to relogin")" -gt '"$relogins"' ]' ||
        app_fail "the daemon received no re-login"
    grep -m1 -E "reLogon VPN 已连接，触发 Core Relogin" "$(app_log)" | sed 's/^/  program: /'
    [ "$(netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/visitor/login"')" = "$logins" ] ||
        app_fail "the re-logon signed in at the web API again"
    netlab_wait 20 eval '[ "$(tray_icon)" = icon_menu_logo ]' || app_fail "the tray does not show connected after the re-logon"
    netlab_wait 10 eval '! app_shown progressDetails' || app_fail "the re-logon's progress stayed on the window"
    netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || app_fail "alice cannot reach bob after the re-logon"
    e2e_ping hostA "$E2E_BOB_IP" 3 >/dev/null || app_fail "ping -c 3 from alice to bob after the re-logon"
    shot relogon-done mainWindow
    e2e_ok "re-logon from the tray: '$shown', the daemon's core re-login, no new sign-in, ping to bob"

    # "Add account": the form comes back and dora signs in with her password.
    app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kChange"}' >/dev/null || app_fail "no change of account in the tray"
    netlab_wait 10 app_shown addAccountBtn || app_fail "the account switch shows no 'add account'"
    app_click addAccountBtn || app_fail "cannot press 'add account'"
    netlab_wait 10 app_shown alertConfirmButton || app_fail "no confirmation of 'add account'"
    app_click alertConfirmButton || app_fail "cannot confirm"
    netlab_wait 20 app_shown accountTextField || app_fail "the login form did not come back"
    netlab_wait 20 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "the daemon kept alice's TUN after 'add account'"
    app_type accountTextField dora || app_fail "cannot type the second account"
    app_type_file passWordTextField "$NETLAB_DIR/dora.pw" || app_fail "cannot type dora's password"
    app_click logonActionView || app_fail "cannot press sign in"
    # Her plan has run out, so she is signed in without the VPN.
    app_wait_log "\[RuzLoginFlowCoordinator\] 登录成功，同步 token 到 Core，account=dora" 30 ||
        app_fail "dora's sign-in did not complete"
    netlab_wait 20 eval '! app_shown accountTextField' || app_fail "the login form is still shown for dora"
    shot second-account mainWindow
    e2e_ok "a second account: dora signed in through the form after 'add account'"

    # The switch back to alice: her remembered tokens, no password, no sign-in request.
    logins=$(netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/visitor/login"')
    joined=$(netlab_count_lines "$DLOG2" "\[VpnNetworkBase\] joined group OK")
    app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kChange"}' >/dev/null || app_fail "no change of account in the tray"
    netlab_wait 10 app_shown changeAccountCell_alice || app_fail "the account switch does not offer alice"
    shot switch-accounts mainWindow
    app_click changeAccountCell_alice || app_fail "cannot pick alice"
    netlab_wait 10 app_shown alertConfirmButton || app_fail "no confirmation of the switch"
    app_click alertConfirmButton || app_fail "cannot confirm the switch"
    app_wait_log "切换账号：以存储的 token 登录，account=alice" 20 || app_fail "the switch did not sign alice in by her tokens"
    netlab_wait 60 eval '[ "$(netlab_count_lines "$DLOG2" "\[VpnNetworkBase\] joined group OK")" -gt '"$joined"' ]' ||
        app_fail "the daemon did not join alice's network after the switch"
    netlab_wait 10 eval '[ -n "$(e2e_tun hostA)" ]' || app_fail "no TUN interface after the switch"
    tun=$(e2e_tun hostA)
    addr=$(netlab_exec hostA ip -4 -o addr show dev "$tun" | awk '{print $4}')
    [ "${addr%/*}" = "$E2E_ALICE_IP" ] || app_fail "after the switch the TUN address is '$addr'"
    [ "$(netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/visitor/login"')" = "$logins" ] ||
        app_fail "the switch signed in at the web API with a password"
    netlab_wait 20 eval '[ "$(tray_icon)" = icon_menu_logo ]' || app_fail "the tray does not show alice connected after the switch"
    netlab_wait 10 eval '! app_shown accountTextField' || app_fail "the login form is still shown after the switch"
    netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || app_fail "alice cannot reach bob after the switch"
    shot switched-back mainWindow
    e2e_ok "the switch back to alice: her network ($addr) by her stored tokens, no password sign-in, ping to bob"
}
relogon_and_switch_steps

# Logout as the program offers it: the tray's change of account, then "add account".
log_out()  # [shots]
{
    app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kChange"}' >/dev/null ||
        app_fail "no change of account in the tray"
    netlab_wait 10 app_shown addAccountBtn || app_fail "the account switch shows no 'add account'"
    [ -z "${1:-}" ] || shot change-account mainWindow
    app_click addAccountBtn || app_fail "cannot press 'add account'"
    netlab_wait 10 app_shown alertConfirmButton || app_fail "no confirmation of 'add account'"
    [ -z "${1:-}" ] || shot confirm-logout mainWindow
    app_click alertConfirmButton || app_fail "cannot confirm"
    netlab_wait 20 app_shown accountTextField || app_fail "the login form did not come back"
}
log_out shots
netlab_wait 20 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "the daemon kept its TUN after the logout"
netlab_wait 10 netlab_has_line "$DLOG2" "\[rpc\] Logout" || app_fail "the daemon received no logout"
[ "$(tray_icon)" = icon_menu_logo_off ] || app_fail "the tray shows '$(tray_icon)' after the logout"
keys=$(app_menu_keys statusMenu | tr '\n' ' ')
[ "$keys" = "MENU_kOpenMainWindow MENU_kUpload MENU_kSystemEditor MENU_kLogSystem MENU_kQuit " ] ||
    app_fail "the tray menu after the logout holds: $keys"
# The stored session keeps the account's name for the form, no token: the
# keyring's own item, read from the keyring.
stored=$(app_keyring_item AccountCacheLogonModel) || app_fail "the keyring holds no account after the logout"
case $stored in *alice*) ;; *) app_fail "the keyring's account is not alice's after the logout: '$stored'" ;; esac
if printf '%s' "$stored" | grep -qF "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"; then app_fail "a token stayed in the stored session"; fi
[ ! -e "$APP_HOME/data/Razeduzo/keychain.json" ] || app_fail "the program kept its secrets in the file beside a keyring"
[ "$(app_text accountTextField)" = alice ] || app_fail "the form does not offer alice again: '$(app_text accountTextField)'"
[ -z "$(app_text passWordTextField)" ] || app_fail "the password field is not empty after the logout"
shot logged-out mainWindow
e2e_ok "logout: the login form is back (alice offered, no password), the daemon left the network, no token stored"

# More rounds of sign-in and logout for the timing (APP_SIGNIN_ROUNDS in all).
for ((round = 2; round <= ${APP_SIGNIN_ROUNDS:-1}; round++)); do
    netlab_wait 20 eval '[ "$(netlab_count_lines "$DLOG2" "\[rpc\] Logout")" -ge 1 ] && [ -z "$(e2e_tun hostA)" ]' ||
        app_fail "round $round: the daemon is still in the network"
    app_type_file passWordTextField "$NETLAB_DIR/alice.pw" || app_fail "cannot type the password"
    sign_in "$DLOG2"
    signin_rounds+=("$JOIN_S")
    echo "  round $round: joined after ${JOIN_S} s"
    netlab_wait 20 eval '[ "$(tray_icon)" = icon_menu_logo ]' || app_fail "round $round: the tray never showed connected"
    log_out
    netlab_wait 20 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "round $round: the daemon kept its TUN"
done
if [ "${#signin_rounds[@]}" -gt 1 ]; then
    median=$(printf '%s\n' "${signin_rounds[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
    echo "  sign in to \"joined group OK\": median ${median} s of ${#signin_rounds[@]} (${signin_rounds[*]})"
fi

keep_screens
echo "screens: $SCREENS_OUT"
app_stop 15
[ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
netlab_stop bob 10
netlab_stop svc2 10
e2e_pass
