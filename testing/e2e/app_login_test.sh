#!/usr/bin/env bash
# The desktop application end to end as a user meets it: the test peers in
# pub, bob's daemon logged in by command line in hostB, and in hostA the
# daemon as root with no login of its own and the real program as an ordinary
# user at the machine's console, offscreen, driven through its inspector.
# The program starts its managers in their order and its link to the daemon
# becomes ready; the daemon authorises the console user's calls; the window
# and the tray menu are what a logged-out user sees. With the daemon stopped,
# another user's listeners on the RPC ports are refused (the program logs why)
# and receive no byte; the daemon started again is found again. The tray's
# Quit ends the program. No secret reaches any log or record of the scene.
# PNGs of each step land in <build>/screens/e2e_app_login/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_login_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
app_init "$build" "${APP_TEST_USER:-nobody}" || e2e_fail "the application's user cannot be set up"
SCREENS_OUT=$build/screens/e2e_app_login
rm -rf "$SCREENS_OUT"
keep_screens() { mkdir -p "$SCREENS_OUT" && cp "$APP_SCREENS"/*.png "$SCREENS_OUT"/ 2>/dev/null; }

app_scene_up
DLOG=$(e2e_log svc)
LOG=$(app_log)
# The launch line, then the managers in their order: the dynamic-domain
# service's region, then the RPC acceptor, then the link to the daemon.
version=$(sed -n 's/^ZV_VERSION:STRING=//p' "$build/CMakeCache.txt")
launch=$(grep -n -m1 -F "***** Open Razeduzo $version.1*****" "$LOG" | cut -d: -f1)
region=$(grep -n -m1 -E '\[DynamicDomain\] (Region restored from storage|No region in storage)' "$LOG" | cut -d: -f1)
acceptor=$(grep -n -m1 -F '[RuzOcRpcAcceptor] 初始化完成，启动 RPC 连接' "$LOG" | cut -d: -f1)
ready=$(grep -n -m1 -F '[RuzOcRpcAcceptor] RPC 初始化完成，状态: Ready' "$LOG" | cut -d: -f1)
[ -n "$launch" ] && [ -n "$region" ] && [ -n "$acceptor" ] && [ -n "$ready" ] &&
    [ "$launch" -lt "$region" ] && [ "$region" -lt "$acceptor" ] && [ "$acceptor" -lt "$ready" ] ||
    { head -n 40 "$LOG"; app_fail "not in the launch order (lines $launch, $region, $acceptor, $ready)"; }
e2e_ok "launched in order: the launch line, the region, the acceptor, the link ready"

# The program's launch calls (the certificate check and the region) are the
# console user's: served, none refused.
netlab_wait 20 netlab_has_line "$DLOG" "\[rpc\] ConfigSetConfigWithJson" ||
    app_fail "the daemon never served the program's configuration"
if grep -q "permission denied for uid $APP_UID" "$DLOG"; then
    grep "permission denied" "$DLOG" | head -n 5
    app_fail "the daemon refused the console user's calls"
fi
e2e_ok "the daemon authorises $APP_USER (uid $APP_UID) at the console"

netlab_wait 15 app_shown mainWindow || app_fail "the main window is not shown"
shot=$(app_screen launched mainWindow) || app_fail "no PNG of the window"
e2e_ok "the main window is shown: $SCREENS_OUT/$(basename "$shot")"
keys=$(app_menu_keys statusMenu | tr '\n' ' ')
[ "$keys" = "MENU_kOpenMainWindow MENU_kUpload MENU_kSystemEditor MENU_kLogSystem MENU_kQuit " ] ||
    app_fail "the tray menu of a logged-out user holds: $keys"
e2e_ok "tray menu (logged out): $keys"
icon=$(app_inspect '{"cmd":"property","name":"statusMenu","property":"statusIcon"}' | jq -r '.value // empty')
[ "$icon" = icon_menu_logo_off ] || app_fail "the tray icon of a logged-out user is '$icon'"
e2e_ok "tray icon (logged out): $icon"

# The daemon goes; another user's listeners take its ports.
netlab_stop svc 10 TERM
app_wait_log "\[RuzOcRpcAcceptor\].*(RPC 初始化失败|开始重连)" 30 || app_fail "the program did not notice the daemon's end"
for port in 16604 16605; do
    netlab_spawn "nc$port" hostA "$NETLAB_DIR/nc$port.bytes" setpriv --reuid=65533 --regid=65533 --clear-groups \
        busybox nc -l -p "$port"
done
app_wait_log "belongs to uid 65533" 40 || app_fail "the program did not log why it refused the other user's listener"
sleep 1
for port in 16604 16605; do
    [ ! -s "$NETLAB_DIR/nc$port.bytes" ] || app_fail "the listener on $port received bytes"
    netlab_stop "nc$port" 2
done
grep -m1 "belongs to uid 65533" "$(app_log)" | sed 's/^/  program: /'
e2e_ok "another user's listeners on 16604 and 16605: refused with the reason logged, no byte sent"

ready_before=$(grep -c -F 'RPC 初始化完成，状态: Ready' "$(app_log)")
app_start_daemon svc2
netlab_wait 60 eval '[ "$(grep -c -F "RPC 初始化完成，状态: Ready" "$(app_log)")" -gt '"$ready_before"' ]' ||
    app_fail "the program did not find the daemon again"
e2e_ok "the daemon started again: the link is ready again"

# The tray's Quit ends the program.
app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kQuit"}' >/dev/null || app_fail "no Quit in the tray menu"
netlab_wait 20 eval '! netlab_running app' || app_fail "the program did not end after Quit"
app_stop 5
[ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
e2e_ok "Quit: the program ended with status 0"

keep_screens
echo "screens: $SCREENS_OUT"
netlab_stop bob 10
netlab_stop svc2 10
e2e_pass
