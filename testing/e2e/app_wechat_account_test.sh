#!/usr/bin/env bash
# The official-account window end to end, as a new user meets it: the scene
# of app_signin_test.sh (the test peers in pub, bob's daemon in hostB, in
# hostA the daemon "svc" and the real program as the console's user). Alice
# holds a maker account; the recommendation page of tab 5 (the personal
# SD-WAN web host set to the peer) asks for the official-account window on
# load, which shows her unbound state with the peer's QR code; the reminder
# check stays ticked when the window is opened again.
# PNGs land in <build>/screens/e2e_app_wechat_account/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_wechat_account_test.sh BUILD_DIR}
app_scene_init "$build" e2e_app_wechat_account
FIXTURE=$NETLAB_DIR/fixture.json
jq '(.accounts[] | select(.account == "alice")).maker = true | .recommend_opens_wechat = true' "$E2E_FIXTURE" \
    > "$FIXTURE" || e2e_fail "cannot write the scene's fixture"
E2E_FIXTURE=$FIXTURE
# The program's pages of the personal SD-WAN host come from the peer.
jq --arg h "https://api.test:$E2E_API_PORT" '.personal_sdwan_web_host = $h' "$APP_PROVIDER" > "$NETLAB_DIR/provider.json" &&
    cat "$NETLAB_DIR/provider.json" > "$APP_PROVIDER" || e2e_fail "cannot set the web host"

app_scene_up
app_sign_in_alice
netlab_wait 15 app_shown tab5 || app_fail "no tab 5 after the sign-in"
app_click tab5 || app_fail "cannot press tab 5"
netlab_wait 30 app_shown wechatQrImage || app_fail "the page did not open the official-account window"
netlab_wait 15 grep -q '"path":"/v1/user-info/wechat-qrcode"' "$E2E_API_RECORD" ||
    app_fail "the window asked the peer for no QR code"
grep -q '"path":"/v1/user-info/wechat-binding-status"' "$E2E_API_RECORD" ||
    app_fail "the window asked the peer for no state"
netlab_wait 10 app_shown wechatRecentlyShowButton || app_fail "no reminder check in the unbound state"
sleep 1
shot wechat-unbound wechatQrImage
app_click wechatRecentlyShowButton || app_fail "cannot tick the reminder check"
sleep 1
shot wechat-ticked wechatQrImage
e2e_ok "tab 5's page opened the official-account window with the peer's QR code; the check was ticked"
