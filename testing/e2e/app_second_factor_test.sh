#!/usr/bin/env bash
# A sign-in that needs a second factor, through the program's login form and
# its second-factor sheet, against the real daemon: the scene of
# app_signin_test.sh (the test peers in pub, bob's daemon in hostB, in hostA
# the daemon with no login of its own and the real program as an ordinary
# user at its console), driven through the inspector as a user would.
#   - otto (dynamic token): "Sign in" stops on the sheet over the window; his
#     code, the change of device confirmed on the card, signs him in and the
#     daemon joins his network.
#   - bina (first binding): the sheet shows the authenticator's QR code; her
#     first code binds it, signs her in and the daemon joins.
#   - sami (SMS): closing the sheet brings the login form back and the daemon
#     stays out of any network.
# No code, binding secret or password reaches any log or record. PNGs of
# each step land in <build>/screens/e2e_app_second_factor/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_second_factor_test.sh BUILD_DIR}
app_scene_init "$build" e2e_app_second_factor
# Passwords and codes reach the program through files of mode 0600, never argv.
otp_code() { grep -E "\"account\": \"$1\"" -A1 "$E2E_FIXTURE" | sed -n 's/.*"code": "\([0-9]*\)".*/\1/p' | head -n 1; }
for account in otto bina sami; do
    (umask 077 && e2e_fixture_value "$account" password > "$NETLAB_DIR/$account.pw" &&
        otp_code "$account" > "$NETLAB_DIR/$account.code") || e2e_fail "no fixture values for $account"
done

APP_LC_MESSAGES=zh_CN.UTF-8
app_scene_up
DLOG=$(e2e_log svc)
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
app_click pricyButton || app_fail "no privacy check box"

joined() { netlab_count_lines "$DLOG" "\[VpnNetworkBase\] joined group OK"; }
press_sign_in()  # ACCOUNT: the form filled and "Sign in" pressed
{
    app_type accountTextField "$1" || app_fail "cannot type the account $1"
    app_type_file passWordTextField "$NETLAB_DIR/$1.pw" || app_fail "cannot type $1's password"
    app_click logonActionView || app_fail "cannot press sign in for $1"
}
log_out()
{
    app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kChange"}' >/dev/null ||
        app_fail "no change of account in the tray"
    netlab_wait 10 app_shown addAccountBtn || app_fail "the account switch shows no 'add account'"
    app_click addAccountBtn || app_fail "cannot press 'add account'"
    netlab_wait 10 app_shown alertConfirmButton || app_fail "no confirmation of 'add account'"
    app_click alertConfirmButton || app_fail "cannot confirm"
    netlab_wait 20 app_shown accountTextField || app_fail "the login form did not come back"
    netlab_wait 20 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "the daemon kept its TUN after the logout"
}

# otto: the token scene, then the change of device on the card.
before=$(joined)
press_sign_in otto
netlab_wait 30 app_shown codeField || app_fail "the second-factor sheet is not shown for otto"
netlab_wait 5 eval '[ "$(app_text headerTitleLabel)" = "动态令牌验证" ]' ||
    app_fail "the sheet's title is '$(app_text headerTitleLabel)'"
shot sheet-token mainWindow
e2e_ok "otto: sign in stops on the second-factor sheet ($(app_text headerTitleLabel))"
app_type_file codeField "$NETLAB_DIR/otto.code" || app_fail "cannot type otto's code"
app_click verifyButton || app_fail "cannot press verify"
netlab_wait 20 app_shown alertCustomConfirm || app_fail "no change-device card"
shot device-card mainWindow
sleep 6  # the card's confirm button unlocks after its countdown
app_click alertCustomConfirm || app_fail "cannot confirm the change of device"
netlab_wait 60 eval '[ "$(joined)" -gt '"$before"' ]' || app_fail "the daemon did not join otto's network"
netlab_wait 20 eval '! app_shown codeField' || app_fail "the sheet stayed after the sign-in"
shot token-signed-in mainWindow
e2e_ok "otto: the code and the confirmed change of device signed him in, the daemon joined"
log_out

# bina: the authenticator bound from its QR code.
before=$(joined)
press_sign_in bina
netlab_wait 30 app_shown bindOtpCodeField || app_fail "the binding scene is not shown for bina"
app_wait_log "otp/register" 20 >/dev/null 2>&1 || true
sleep 2
shot sheet-bind-qr mainWindow
app_type_file bindOtpCodeField "$NETLAB_DIR/bina.code" || app_fail "cannot type bina's code"
app_click bindOtpButton || app_fail "cannot press bind"
netlab_wait 60 eval '[ "$(joined)" -gt '"$before"' ]' || app_fail "the daemon did not join bina's network"
netlab_wait 20 eval '! app_shown bindOtpCodeField' || app_fail "the sheet stayed after the binding"
[ "$(netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/security/otp/active/')" -ge 1 ] ||
    app_fail "the peer recorded no binding"
e2e_ok "bina: the first code bound the authenticator, signed her in, the daemon joined"
log_out

# sami: closing the sheet brings back the form; the daemon stays out.
before=$(joined)
press_sign_in sami
netlab_wait 30 app_shown smsButton || app_fail "the SMS scene is not shown for sami"
shot sheet-sms mainWindow
app_click closeButton || app_fail "cannot close the sheet"
netlab_wait 20 app_shown accountTextField || app_fail "the login form did not come back after closing"
sleep 3
[ "$(joined)" = "$before" ] || app_fail "the daemon joined a network after the sheet was closed"
[ -z "$(e2e_tun hostA)" ] || app_fail "the daemon holds a TUN after the sheet was closed"
shot closed mainWindow
e2e_ok "sami: closing the sheet brought back the form, the daemon stayed out"

# No code or authenticator secret in any log or record.
for secret in $(cat "$NETLAB_DIR"/otto.code "$NETLAB_DIR"/bina.code "$NETLAB_DIR"/sami.code) JBSWY3DPEHPK3PXP; do
    for f in "$(app_log)" "$DLOG"; do
        [ -n "$f" ] && grep -qF "$secret" "$f" && app_fail "a code or secret stands in $f"
    done
done
e2e_ok "no code or binding secret in the program's or the daemon's log"

keep_screens
echo "screens: $SCREENS_OUT"
app_stop 15
[ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
netlab_stop bob 10
netlab_stop svc 10
e2e_pass
