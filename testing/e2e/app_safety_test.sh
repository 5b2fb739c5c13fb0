#!/usr/bin/env bash
# Account security end to end, as a user meets it: the scene of
# app_signin_test.sh (the test peers in pub, bob's daemon logged in by
# command line in hostB, in hostA the daemon with no login of its own and the
# real program as an ordinary user at its console).
#   - Alice signs in through the form and opens tab 4: her number masked,
#     this computer marked among her login devices; a device's history.
#   - She changes her password in the sheet (current password, then the new
#     one twice), logs out and signs in with the new one; the old one is refused.
#   - Bob signs in and binds a number with the code sent to it.
#   - Alice signs in by SMS, unbinds her number (checked by her password) and
#     meets the login form with the unbind's logout message.
# PNGs of each step land in <build>/screens/e2e_app_safety/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_safety_test.sh BUILD_DIR}
app_scene_init "$build" e2e_app_safety
# A click that waits for its widget to be shown (and enabled) first.
press() { netlab_wait "${2:-15}" app_click "$1" || app_fail "cannot press $1"; }

sign_in()  # ACCOUNT PASSWORD_FILE (the agreement ticked once, at the first)
{
    netlab_wait 20 app_shown accountTextField || app_fail "the login form is not shown"
    [ -n "${AGREED:-}" ] || { app_click pricyButton || app_fail "no privacy check box"; AGREED=1; }
    app_type accountTextField "$1" || app_fail "cannot type the account"
    app_type_file passWordTextField "$2" || app_fail "cannot type the password"
    app_click logonActionView || app_fail "cannot press sign in"
}
log_out()
{
    app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kChange"}' >/dev/null ||
        app_fail "no change of account in the tray"
    press addAccountBtn 10
    press alertConfirmButton 10
    netlab_wait 20 app_shown accountTextField || app_fail "the login form did not come back"
}

app_scene_up
DLOG=$(e2e_log svc)
sign_in alice "$NETLAB_DIR/alice.pw"
netlab_wait 60 netlab_has_line "$DLOG" "\[VpnNetworkBase\] joined group OK" || app_fail "the daemon did not join alice's network"
netlab_wait 15 eval '! app_shown accountTextField' || app_fail "the login form is still shown"
e2e_ok "alice signed in"

# Tab 4: her bindings and devices.
. "$(dirname "$0")/app_signed_in_steps.sh"
safety_page_steps

press RuzSafetyCell_0_bindButton
netlab_wait 15 app_shown RuzEntryListViewController || app_fail "the device's history did not open"
title=$(app_text entryListTitleLabel)
case $title in "Pixel 8 "*) ;; *) app_fail "the history's title is '$title'" ;; esac
netlab_wait 10 app_shown RuzEntryTableViewCell_0 || app_fail "the history lists no login"
shot device-history mainWindow
press entryListCloseButton
netlab_wait 10 eval '! app_shown RuzEntryListViewController' || app_fail "the history did not close"
e2e_ok "a device's history: '$title'"

# The password change.
NEW_PW=$NETLAB_DIR/alice-new.pw
printf '%s\n' "alice-n3w-secret" > "$NEW_PW"
chmod 0644 "$NEW_PW"
press resetPwdButton
netlab_wait 10 app_shown oldPasswordTextfield || app_fail "the password sheet did not open"
app_type_file oldPasswordTextfield "$NETLAB_DIR/alice.pw" || app_fail "cannot type the current password"
shot sheet-current mainWindow
press confirmButton
netlab_wait 15 app_shown nPassword0Textfield || app_fail "the sheet did not move on to the new password: '$(app_text errorLabel)'"
app_type_file nPassword0Textfield "$NEW_PW" || app_fail "cannot type the new password"
app_type_file nPassword1Textfield "$NEW_PW" || app_fail "cannot type the new password again"
shot sheet-new mainWindow
press confirmButton
netlab_wait 15 eval '! app_shown nPassword0Textfield' || app_fail "the sheet did not close: '$(app_text errorLabel)'"
e2e_ok "the password changed in the sheet"

log_out
sign_in alice "$NETLAB_DIR/alice.pw"
netlab_wait 20 eval '[ "$(app_text errorLabel)" = "帐号或密码错误" ]' || app_fail "the old password was not refused: '$(app_text errorLabel)'"
sign_in alice "$NEW_PW"
netlab_wait 30 eval '! app_shown accountTextField' || app_fail "alice could not sign in with her new password"
shot signed-in-new-password mainWindow
e2e_ok "the old password refused, the new one signs alice in"

# Bob binds a number.
log_out
sign_in bob "$NETLAB_DIR/bob.pw"
netlab_wait 30 eval '! app_shown accountTextField' || app_fail "bob could not sign in"
press tab4
netlab_wait 15 app_shown bindMobileButton || app_fail "bob's page shows no bind button"
[ -z "$(app_text mobileLabel)" ] || app_fail "bob shows a number already: '$(app_text mobileLabel)'"
press bindMobileButton
netlab_wait 10 app_shown RuzPadBindMobileAlertView || app_fail "the bind card did not open"
app_type mobileTextfield 13900000009 || app_fail "cannot type the number"
press mobileCodeButton
netlab_wait 15 app_click verifycodeTextfield || app_fail "no code field"
app_type verifycodeTextfield 112233 || app_fail "cannot type the code"
shot bind-card mainWindow
press confirmButton 20
netlab_wait 15 app_shown alertConfirmButton || app_fail "no answer to the bind"
msg=$(app_text alertMessage)
case $msg in *13900000009*) ;; *) app_fail "the bind answered '$msg'" ;; esac
shot bind-done mainWindow
press alertConfirmButton
e2e_ok "bob bound 13900000009: '$msg'"

# Alice by SMS: unbinding the number of this sign-in logs her out.
log_out
for _ in 1 2; do app_shown mobileTextField && break; app_click logonChangeButton; sleep 1; done
netlab_wait 10 app_shown mobileTextField || app_fail "the login form offers no SMS sign-in"
app_type mobileTextField 13800000001 || app_fail "cannot type alice's number"
press mobileCodeButton
app_type mobileCodeTextField 246810 || app_fail "cannot type the SMS code"
app_click logonActionView || app_fail "cannot press sign in"
netlab_wait 30 eval '! app_shown accountTextField && ! app_shown mobileTextField' || app_fail "alice's SMS sign-in failed"
press tab4
netlab_wait 15 eval '[ "$(app_text mobileLabel)" = "13*******01" ]' || app_fail "alice's number is not shown"
press bindMobileButton
netlab_wait 10 app_shown oldPasswordTextfield || app_fail "the unbind check did not open"
app_type_file oldPasswordTextfield "$NEW_PW" || app_fail "cannot type the password"
press confirmButton
netlab_wait 15 app_shown alertConfirmButton || app_fail "no unbind question: '$(app_text errorLabel)'"
shot unbind-question mainWindow
app_click alertConfirmButton || app_fail "cannot confirm the unbind"
netlab_wait 20 eval 'app_shown accountTextField || app_shown mobileTextField' || app_fail "the unbind did not log alice out"
netlab_wait 10 app_shown alertMessage || app_fail "no logout message"
msg=$(app_text alertMessage)
case $msg in *"mobile number of this sign-in was unbound"*|*"手机号已解绑"*) ;; *) app_fail "the logout message is '$msg'" ;; esac
shot unbind-logged-out mainWindow
e2e_ok "alice's number unbound after an SMS sign-in: the login form with '$msg'"

keep_screens
echo "screens: $SCREENS_OUT"
app_stop 15
netlab_stop bob 10
netlab_stop svc 10
e2e_pass
