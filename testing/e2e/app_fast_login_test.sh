#!/usr/bin/env bash
# The WeChat QR-code window end to end: the scene of app_signin_test.sh (the
# test peers in pub, bob's daemon in hostB, in hostA the daemon "svc" with its
# local authorization service and the real program as the console's user).
# The login form's WeChat button opens the 488 x 488 QR window on the web
# API's authorisation link (the peer's stand-in page, trusted through the
# user's NSS database); its button plays the phone's scan, the callback's
# code signs alice in, the window closes and the daemon joins her network.
# Then a provider's page signs on through the daemon's local authorization
# service (curl in hostA): the consent window (PNG), its confirm gives the
# page status 2 and a code; a second sign-on whose window the user closes is
# refused at once; after the logout a sign-on finds no account.
# No code appears in any log. PNGs land in <build>/screens/e2e_app_fast_login/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_fast_login_test.sh BUILD_DIR}
app_scene_init "$build" e2e_app_fast_login
# A page's fast login signs in with the maker account: here alice holds one,
# so her sign-in answer carries its token, which the program hands the daemon
# with her own (ChangeTokenInfo); the daemon reads her profile with it for its
# local authorization service.
FIXTURE=$NETLAB_DIR/fixture.json
jq '(.accounts[] | select(.account == "alice")).maker = true' "$E2E_FIXTURE" > "$FIXTURE" ||
    e2e_fail "cannot write the scene's fixture"
E2E_FIXTURE=$FIXTURE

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

# A provider's page asks the daemon's local authorization service to sign its
# user in, as local_auth_test.sh signs on with curl in hostA: the program
# shows the consent window on the provider's page, whose confirm button the
# scene presses; the page then reads status 2 and the provider's code.
PAGE_KEY=$(jq -r '.settings.page_key' "$LA_DOC")
LA_NAME=$(jq -r '.service.localhost.addr' "$LA_DOC")
LA_PORT=$(grep -F '服务启动成功' "$NETLAB_DIR/svc.out" | grep -oE '"addr":"127\.0\.0\.1:[0-9]+"' | head -n 1 |
    grep -oE '[0-9]+"$' | tr -d '"')
[ -n "$LA_PORT" ] || app_fail "the daemon's local authorization service is not serving"
LA_BASE="https://$LA_NAME:$LA_PORT"
page()
{
    netlab_exec hostA curl -sS --max-time 10 --cacert "$E2E_CA" --resolve "$LA_NAME:$LA_PORT:127.0.0.1" \
        -H "Referer: https://www.vynent.test/login" "$@"
}
sig16() { printf %s "$1" | openssl dgst -sha256 -hmac "$2" | awk '{print substr($NF, 1, 16)}'; }
gen_key() { page "$LA_BASE/login/gen-signature-key?timestamp=$1&signature=$(sig16 "$1" "$PAGE_KEY")&rd=$2" | jq -r '.signature_key'; }
check() { page "$LA_BASE/login/check-login-state?timestamp=$1&signature=$(sig16 "$1" "$2")&rd=$3"; }
authorize()
{
    page -H 'Content-Type: application/json' \
        --data "{\"timestamp\":$1,\"signature\":\"$(sig16 "$1" "$2$4")\",\"rd\":\"$3\",\"userid\":$4}" \
        "$LA_BASE/login/authorize"
}
TS=$(date +%s)
KEY=$(gen_key "$TS" rdA)
[ ${#KEY} = 32 ] || app_fail "no signature key: $KEY"
# The daemon learns the signed-in account from the tokens the program hands it.
netlab_wait 20 eval '[ "$(check "$TS" "$KEY" rdA | jq -r .account)" = alice ]' ||
    app_fail "the local authorization service knows no account: $(check "$TS" "$KEY" rdA)"
state=$(check "$TS" "$KEY" rdA)
echo "$state" | jq -e '.auth_status == 0 and .code == ""' >/dev/null || app_fail "before the sign-on: $state"
UID_=$(echo "$state" | jq -r '.userid')
body=$(authorize "$TS" "$KEY" rdA "$UID_")
[ "$body" = '{}' ] || app_fail "authorize: $body"
netlab_wait 20 app_shown fastLoginWebView || app_fail "no consent window"
sleep 2
shot fast-login fastLoginWebView
app_click fastLoginWebView || app_fail "cannot press the page's confirm button"
netlab_wait 20 eval '[ "$(check "$TS" "$KEY" rdA | jq -r .auth_status)" = 2 ]' || app_fail "no status 2 after the consent"
CODE=$(check "$TS" "$KEY" rdA | jq -r '.code')
[ -n "$CODE" ] && [ "$CODE" != null ] || app_fail "status 2 without a code"
netlab_wait 10 eval '! app_shown fastLoginWebView' || app_fail "the consent window stayed open"
e2e_ok "a page's sign-on: the consent window, confirmed: status 2 with the provider's code"

# A second sign-on whose window the user closes: refused at once, not after
# the daemon's two minutes.
TS2=$(date +%s)
KEY2=$(gen_key "$TS2" rdB)
[ ${#KEY2} = 32 ] || app_fail "no second signature key"
[ "$(authorize "$TS2" "$KEY2" rdB "$UID_")" = '{}' ] || app_fail "second authorize"
netlab_wait 20 app_shown fastLoginWebView || app_fail "no second consent window"
app_inspect '{"cmd":"close","name":"fastLoginWebView"}' | jq -e .ok >/dev/null || app_fail "cannot close the window"
netlab_wait 10 eval '[ "$(check "$TS2" "$KEY2" rdB | jq -r .auth_status)" = 3 ]' || app_fail "no status 3 after the close"
after=$(check "$TS2" "$KEY2" rdB)
[ "$(echo "$after" | jq -r .message)" = "signature key error" ] || app_fail "after the refusal: $after"
e2e_ok "the window closed: the second sign-on refused at once"
# Signed out, the program takes the daemon's tokens back: a page's sign-on
# then finds no account on this computer.
app_log_out
TS3=$(date +%s)
KEY3=$(gen_key "$TS3" rdC)
[ ${#KEY3} = 32 ] || app_fail "no signature key after the logout"
netlab_wait 20 eval '[ "$(check "$TS3" "$KEY3" rdC | jq -r .message)" = "no account" ]' ||
    app_fail "after the logout: $(check "$TS3" "$KEY3" rdC)"
e2e_ok "signed out: a page's sign-on finds no account"
for secret in "$CODE"; do
    for f in "$NETLAB_DIR"/*.out "$NETLAB_DIR"/logs-*/* "$APP_HOME"/state/Razeduzo/logs/*; do
        [ -f "$f" ] && grep -qF -- "$secret" "$f" && app_fail "the provider's code in $f"
    done
done

for f in "$NETLAB_DIR"/*.out "$APP_HOME"/state/Razeduzo/logs/*; do
    [ -f "$f" ] && grep -qF -- "wx-alice" "$f" && app_fail "the WeChat code in $f"
done
E2E_EXTRA_LOGS=("$APP_HOME/state/Razeduzo/logs")
e2e_check_no_secrets || app_fail "a secret in a log"
e2e_ok "no WeChat code, provider's code, token or other secret in any log"
keep_screens
echo "screens: $SCREENS_OUT"
app_stop 15
netlab_stop bob 10
netlab_stop svc 10
e2e_pass
