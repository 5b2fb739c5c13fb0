#!/usr/bin/env bash
# The desktop application end to end, as a new user meets it (root): installs
# what is needed, builds the Release tree with the test inspector, starts the
# scene of the end-to-end tests (the test peers, bob's daemon in namespace
# hostB, in hostA the daemon as root with no login of its own) and runs
# Razeduzo_download in hostA as the user who called sudo (nobody without
# sudo), that user at the daemon's console. With --show the program opens on
# that user's display; otherwise it runs on a virtual X server (Xvfb), or
# offscreen when Xvfb is missing. It is driven from outside through its
# inspector as a user would drive it: each step is printed with the PNG of
# what the window showed. Then everything stops and the namespaces go.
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
e2e_init "$build" "$build/run" || exit 1
app_init "$build" "$user" || { echo "the program cannot run as $user"; exit 1; }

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
    local file
    file=$(app_screen "$1" "${2:-}") || { echo "   (no PNG of $1)"; return 0; }
    mkdir -p "$out" && cp "$file" "$out/" && echo "   screen: $out/$(basename "$file")"
}

echo "Test peers in namespace $(netlab_ns pub): web API https://api.test:$E2E_API_PORT, relay relay.test:$E2E_RELAY_PORT"
echo "bob's daemon in $(netlab_ns hostB), logged in by command line; in $(netlab_ns hostA) the daemon with no login,"
echo "and Razeduzo_download as $user (uid $APP_UID) at its console, $where."
echo
app_scene_up
say "The program starts; its log: $(app_log)"
grep -m1 -F '***** Open Razeduzo' "$(app_log)" | sed 's/^/   /'
grep -m1 -F '[RuzOcRpcAcceptor] RPC 初始化完成，状态: Ready' "$(app_log)" | sed 's/^/   /'
netlab_wait 15 app_shown mainWindow || e2e_fail "the main window is not shown"
say "The main window appears."
screen main-window mainWindow
say "The tray menu holds:"
app_inspect '{"cmd":"actions","name":"statusMenu"}' |
    jq -r '.actions[] | select(.separator | not) | "   " + .text + "  (" + .name + ")"'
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
e2e_check_no_secrets || echo "A secret of the fixture reached a log (listed above)."
netlab_cleanup
