#!/usr/bin/env bash
# The desktop application end to end, as a new user meets it (root): installs
# what is needed, builds the Release tree with the test inspector, starts the
# scene of the end-to-end tests (the test peers, bob's daemon in namespace
# hostB, in hostA the daemon as root with no login of its own) and runs
# Razeduzo_download in hostA as the user who called sudo (nobody without
# sudo), that user at the daemon's console. With --show the program opens on
# that user's display; otherwise it runs on a virtual X server (Xvfb), or
# offscreen when Xvfb is missing. It is driven from outside through its
# inspector as a user would drive it, in Chinese as to most of its users: it
# signs alice in through the login form, pings bob from her namespace while
# the window shows connected, then walks what a signed-in user reaches (the
# steps of testing/e2e/app_signed_in_test.sh: the console and its switch, the
# member tab and its search, bob's page and connectivity test, the
# self-diagnosis, a message pushed through the broker, the account-safety
# page and the network panels), is logged out by a pushed action and quits;
# each step is printed with the PNG of what the window showed. Then
# everything stops and the namespaces go.
#
#   sudo scripts/app.sh [--show] [--tree BUILD_DIR]
# --tree runs the scene on a tree built already (with the inspector: test
# trees have it), without installing or building.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
show=0
build=
while [ $# -gt 0 ]; do
    case "$1" in
    --show) show=1 ;;
    --tree) build=$(cd "${2:?--tree needs a folder}" && pwd); shift ;;
    *) echo "usage: sudo scripts/app.sh [--show] [--tree BUILD_DIR]"; exit 64 ;;
    esac
    shift
done
if [ -z "$build" ]; then
    scripts/install-deps.sh
    jobs=${JOBS:-$(nproc)}
    build=$top/build/release
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DZV_APP_INSPECTOR=ON >/dev/null
    cmake --build "$build" -j "$jobs"
    echo
fi
if [ "$(id -u)" != 0 ]; then
    echo "Built in build/release. The scene needs root (network namespaces, TUN devices, a second user):"
    echo "  sudo scripts/app.sh [--show]"
    exit 0
fi
user=${SUDO_USER:-nobody}
[ "$user" != root ] || user=nobody
out=$build/app-screens
rm -rf "$out"

set +e
. testing/e2e/e2e_lib.sh
. testing/e2e/app_lib.sh
. testing/e2e/p2p_lib.sh
e2e_init "$build" "$build/run" || exit 1
app_init "$build" "$user" || { echo "the program cannot run as $user"; exit 1; }
. testing/e2e/app_signed_in_steps.sh
SCREENS_OUT=$out
APP_LC_MESSAGES=zh_CN.UTF-8
# The desktop's opener the program hands web pages to records them; the lab's
# P2P server is the one the daemon's diagnosis reaches.
netpanels_opener
P2P_RECORD=$NETLAB_DIR/p2p.jsonl
p2p_start_forward_server
APP_SVC_OPTIONS=(--p2psvrpos "$P2P_SERVER" --p2psvrkey "$P2P_KEY")

# Where the window appears.
if [ "$show" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    APP_QPA=xcb
    where="on your display $DISPLAY"
elif command -v Xvfb >/dev/null; then
    n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    # In hostA beside the program, so it goes with the lab.
    netlab_spawn xvfb hostA "$NETLAB_DIR/xvfb.out" Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp
    netlab_wait 10 test -e "/tmp/.X11-unix/X$n" || { cat "$NETLAB_DIR/xvfb.out"; e2e_fail "Xvfb did not start"; }
    export DISPLAY=":$n"
    unset XAUTHORITY
    APP_QPA=xcb
    where="on a virtual X server (Xvfb :$n)"
    [ "$show" = 1 ] && where="$where: no display was handed to sudo"
else
    APP_QPA=offscreen
    where="offscreen (install xvfb for a virtual X server)"
fi

step=0
say() { step=$((step + 1)); echo "$step. $*"; }
screen() {
    app_screen "$1" "${2:-}" >/dev/null || { echo "   (no PNG of $1)"; return 0; }
    mkdir -p "$out" && cp "$APP_SCREEN_FILE" "$out/" && echo "   screen: $out/$(basename "$APP_SCREEN_FILE")"
}
tray_icon() { app_inspect '{"cmd":"property","name":"statusMenu","property":"statusIcon"}' | jq -r '.value // empty'; }
stop_here() { echo "   $*"; netlab_stop app 10; netlab_stop svc 20; netlab_stop bob 20; netlab_cleanup; exit 1; }
# A failed check of a step stops the walk the same way (its lines are printed above).
app_fail() { stop_here "FAIL: $*"; }

echo "Test peers in namespace $(netlab_ns pub): web API https://api.test:$E2E_API_PORT, relay relay.test:$E2E_RELAY_PORT"
echo "bob's daemon in $(netlab_ns hostB), logged in by command line; in $(netlab_ns hostA) the daemon with no login,"
echo "and Razeduzo_download as $user (uid $APP_UID) at its console, $where."
echo
app_scene_up
say "The program starts; its log: $(app_log)"
grep -m1 -F '***** Open Razeduzo' "$(app_log)" | sed 's/^/   /'
grep -m1 -F '[RuzOcRpcAcceptor] RPC 初始化完成，状态: Ready' "$(app_log)" | sed 's/^/   /'
netlab_wait 15 app_shown mainWindow || e2e_fail "the main window is not shown"
netlab_wait 15 app_shown accountTextField || e2e_fail "the login form is not shown"
say "The login window appears: sign in with account."
screen login-window mainWindow
say "Tick the user agreement, type alice and her password."
app_click pricyButton
app_type accountTextField alice
app_type_file passWordTextField "$NETLAB_DIR/alice.pw"
screen filled-form mainWindow
say "Press Sign in."
joined_before=$(netlab_count_lines "$(e2e_log svc)" "\[VpnNetworkBase\] joined group OK")
t0=$(date +%s.%N)
app_click logonActionView
screen signing-in mainWindow
netlab_wait 60 eval '[ "$(netlab_count_lines "$(e2e_log svc)" "\[VpnNetworkBase\] joined group OK")" -gt '"$joined_before"' ]' ||
    stop_here "the daemon did not join alice's network; the form says: $(app_text errorLabel)"
echo "   the daemon joined alice's network $(echo "$(date +%s.%N) - $t0" | bc | cut -c1-4) s after the press:"
grep -m1 "\[VpnNetworkBase\] joined group OK" "$(e2e_log svc)" | sed 's/^.*\[VpnNetworkBase\]/   daemon: [VpnNetworkBase]/'
tun=$(e2e_tun hostA)
echo "   its virtual interface $tun: $(netlab_exec hostA ip -4 -o addr show dev "$tun" | awk '{print $4}')"
netlab_wait 20 eval '[ "$(tray_icon)" = icon_menu_logo ]' || echo "   (the tray icon does not show connected)"
say "The main window shows alice logged in; the tray icon: $(tray_icon)."
screen logged-in mainWindow
say "The tray menu holds:"
app_inspect '{"cmd":"actions","name":"statusMenu"}' |
    jq -r '.actions[] | select(.separator | not) | "   " + .text + "  (" + .name + ")"'
say "ping -c 3 from alice's namespace to bob ($E2E_BOB_IP) while the window shows connected:"
netlab_wait 20 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null
e2e_ping hostA "$E2E_BOB_IP" 3 | sed 's/^/   /'
# What a signed-in user reaches, step by step (each check's line, then its PNG).
signed_in_walk say
say "The provider logs alice out: a logout action pushed through the broker to her account's topic."
pushed_logout_steps "$(e2e_log svc)"
say "Quit from the tray menu."
app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kQuit"}' >/dev/null
netlab_wait 20 eval '! netlab_running app' || echo "   the program did not end within 20 s"
app_stop 5
echo "   the program ended with status $NETLAB_STATUS"

echo
[ -d "$out" ] && { [ "$user" = nobody ] || chown -R "$user" "$out"; chmod -R a+rX "$out"; } && echo "Screens: $out"
echo "Stopping the daemons and the peers, removing the namespaces."
netlab_stop svc 20
netlab_stop bob 20
e2e_stop_broker
netlab_stop p2p 10
e2e_check_no_secrets || echo "A secret of the fixture reached a log (listed above)."
netlab_cleanup
