#!/usr/bin/env bash
# A user of the global region signs in through the global page's account
# form: the scene of app_signin_test.sh (the test peers in pub, bob's daemon in
# hostB, in hostA the daemon and the real program as an ordinary user at its
# console), driven through the inspector as a user would drive it.
#   - The region chooser's "global" row: the page shows the browser sign-in;
#     its "copy link" copies the address and shows the toast.
#   - The switch to the account form, the agreement box, alice and her
#     password from a 0600 file, sign in: the peer records one
#     "/client/v2/visitor/login" with "isrsa" "1" and no "logintype"; the
#     daemon joins alice's network.
#   - Logout (the tray's change of account, then "add account"): the form
#     again with "alice" and an empty password.
# PNGs of each step land in <build>/screens/e2e_app_global_signin/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_global_signin_test.sh BUILD_DIR}
app_scene_init "$build" e2e_app_global_signin

app_scene_up
DLOG=$(e2e_log svc)
netlab_wait 15 app_shown mainWindow || app_fail "the main window is not shown"
netlab_wait 15 app_shown regionSelectView || app_fail "the region chooser is not shown"
shot login-window mainWindow

# The global region from the chooser: the browser sign-in comes first.
app_click regionSelectView || app_fail "cannot open the region chooser"
netlab_wait 10 app_shown RegionRowGlobal || app_fail "the chooser offers no global row"
shot region-chooser mainWindow
app_click RegionRowGlobal || app_fail "cannot choose the global region"
netlab_wait 20 app_shown RuzLogonGolbalBrowserView || app_fail "the global page does not show the browser sign-in"
netlab_wait 10 app_shown browserAgreementLabel || app_fail "the browser hint with the copy link is not shown"
shot global-browser mainWindow
e2e_ok "the global region: the browser sign-in with '$(app_text accountLoginSwitchButton)'"

# "Copy link" at the hint's end: the address to the clipboard, the toast.
hint=$(app_inspect '{"cmd":"find","name":"browserAgreementLabel"}')
app_click_at browserAgreementLabel "$(($(echo "$hint" | jq -r '.geometry.w // .w') - 12))" \
    "$(($(echo "$hint" | jq -r '.geometry.h // .h') / 2))" || app_fail "cannot click the copy link"
app_wait_log "\[RuzLogonGolbalViewController\] L[0-9]+ 登录链接已复制到剪贴板" 10 || app_fail "the copy link copied nothing"
netlab_wait 5 eval '[ "$(app_text progressDetails)" = "The link has been copied" ]' ||
    app_fail "the copy shows '$(app_text progressDetails)', not the toast"
shot global-copy-link mainWindow
e2e_ok "copy link: the address on the clipboard, the toast '$(app_text progressDetails)'"

# The account form: the switch, the agreement box, alice.
app_click accountLoginSwitchButton || app_fail "cannot switch to the account form"
netlab_wait 10 app_shown RuzLogonGolbalAccPwdView || app_fail "the account form is not shown"
app_click accountAgreementCheckbox || app_fail "no agreement check box"
app_type globalAccountTextField alice || app_fail "cannot type the account"
app_type_file globalPasswordTextField "$NETLAB_DIR/alice.pw" || app_fail "cannot type the password"
shot global-form-filled mainWindow
logins() { jq -c 'select(.path == "/client/v2/visitor/login")' "$E2E_API_RECORD" 2>/dev/null; }
logins_before=$(logins | wc -l)  # bob's daemon signed in by command line
joined=$(netlab_count_lines "$DLOG" "\[VpnNetworkBase\] joined group OK")
app_click globalLoginButton || app_fail "cannot press sign in"
netlab_wait 60 eval '[ "$(netlab_count_lines "'"$DLOG"'" "\[VpnNetworkBase\] joined group OK")" -gt '"$joined"' ]' ||
    app_fail "the daemon did not join alice's network"
e2e_ok "sign in pressed: the daemon joined alice's network"

# What the peer received: one password login, the RSA form, no login type.
[ "$(logins | wc -l)" = $((logins_before + 1)) ] ||
    app_fail "the peer received $(($(logins | wc -l) - logins_before)) logins for one press"
body=$(logins | tail -n 1 | jq -r '.body')
field() {  # a field of the body, JSON or form-encoded
    printf '%s' "$body" | jq -r --arg k "$1" '.[$k] // empty' 2>/dev/null ||
        printf '%s' "$body" | tr '&' '\n' | sed -n "s/^$1=//p"
}
[ "$(field isrsa)" = 1 ] || app_fail "the login's isrsa is '$(field isrsa)'"
[ -z "$(field logintype)" ] || app_fail "the login carries logintype '$(field logintype)'"
[ "$(field account)" = alice ] || app_fail "the login's account is '$(field account)'"
e2e_ok "the peer recorded one /client/v2/visitor/login for alice, isrsa 1, no logintype"
netlab_wait 10 eval '! app_shown RuzLogonGolbalAccPwdView' || app_fail "the account form is still shown"
shot logged-in mainWindow

# Logout: the form again, alice offered, no password.
app_log_out RuzLogonGolbalAccPwdView
netlab_wait 20 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "the daemon kept its TUN after the logout"
[ "$(app_text globalAccountTextField)" = alice ] || app_fail "the form does not offer alice again: '$(app_text globalAccountTextField)'"
[ -z "$(app_text globalPasswordTextField)" ] || app_fail "the password field is not empty after the logout"
shot logged-out mainWindow
e2e_ok "logout: the global form is back with alice and an empty password"

keep_screens
echo "screens: $SCREENS_OUT"
app_stop 15
[ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
netlab_stop bob 10
netlab_stop svc 10
e2e_pass
