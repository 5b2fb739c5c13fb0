#!/usr/bin/env bash
# The WeChat QR-code window end to end: the scene of app_signin_test.sh (the
# test peers in pub, bob's daemon in hostB, in hostA the daemon "svc" with its
# local authorization service and the real program as the console's user).
# The login form's WeChat button opens the 488 x 488 QR window on the web
# API's authorisation link (the peer's stand-in page, trusted through the
# user's NSS database); its button plays the phone's scan, the callback's
# code signs alice in, the window closes and the daemon joins her network.
# No code appears in any log. PNGs land in <build>/screens/e2e_app_fast_login/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_fast_login_test.sh BUILD_DIR}
app_scene_init "$build" e2e_app_fast_login

# The daemon's local authorization service takes the peer's document, written
# once the peer is up (a root file nobody else writes).
PEER_DOC=$NETLAB_DIR/localauth-peer.json
LA_DOC=$NETLAB_DIR/localauth.json
APP_PEER_OPTIONS=(--issuer "$NETLAB_DIR/pki/ca.pem" "$NETLAB_DIR/pki/ca.key" --localauth-out "$PEER_DOC")
APP_SVC_OPTIONS=(--localauth-config "$LA_DOC")
eval "$(declare -f app_start_daemon | sed '1s/app_start_daemon/app__start_daemon_plain/')"
app_start_daemon()
{
    netlab_wait 10 test -s "$PEER_DOC" || e2e_fail "the peer wrote no service document"
    (umask 077 && jq --arg d "$NETLAB_DIR/la-state" '.settings.state_dir = $d' "$PEER_DOC" > "$LA_DOC") ||
        e2e_fail "cannot write the daemon's document"
    app__start_daemon_plain "$@"
}

app_scene_up
DLOG=$(e2e_log svc)
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
app_click pricyButton || app_fail "no privacy check box"
joined=$(netlab_count_lines "$DLOG" "\[VpnNetworkBase\] joined group OK")
app_click loginWXButton || app_fail "no WeChat button on the form"
netlab_wait 20 app_shown webWindowView || app_fail "no QR-code window"
sleep 2
shot wechat-qr webWindowView
app_click webWindowView || app_fail "cannot press the QR page's button"
netlab_wait 60 eval '[ "$(netlab_count_lines "'"$DLOG"'" "\[VpnNetworkBase\] joined group OK")" -gt '"$joined"' ]' ||
    app_fail "the WeChat sign-in did not join alice's network"
netlab_wait 10 eval '! app_shown webWindowView' || app_fail "the QR window stayed open"
netlab_wait 15 eval '! app_shown accountTextField' || app_fail "the login form is still shown"
shot signed-in mainWindow
e2e_ok "the QR window's scan signed alice in; the window closed; the daemon joined"

for f in "$NETLAB_DIR"/*.out "$APP_HOME"/state/Razeduzo/logs/*; do
    [ -f "$f" ] && grep -qF -- "wx-alice" "$f" && app_fail "the WeChat code in $f"
done
e2e_ok "no WeChat code in any log"
keep_screens
echo "screens: $SCREENS_OUT"
app_stop 15
netlab_stop bob 10
netlab_stop svc 10
e2e_pass
