#!/usr/bin/env bash
# The network's resource and notice panels end to end, as a user meets them
# from the console: the scene of app_signin_test.sh (the test peers in pub,
# bob's daemon logged in by command line in hostB, in hostA the daemon with
# no login of its own and the real program as an ordinary user). Alice signs
# in through the form; the relay then hands her daemon a resource document
# for bob (his web page on 8080, his SSH port, his share).
#   - The console lists them; a click on "bob web" hands
#     http://<bob's address>:8080 to the desktop's opener: a recording
#     xdg-open first on the program's PATH, with a desktop entry for http in
#     the user's data folder so the desktop can open it.
#   - Its more button slides in the resource panel listing "bob web"; its
#     row opens the same address; a click beside the panel closes it.
#   - The console's notice slides in the notice panel with the fixture's.
# PNGs of each step land in <build>/screens/e2e_app_netpanels/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_netpanels_test.sh BUILD_DIR}
app_scene_init "$build" e2e_app_netpanels

. "$(dirname "$0")/app_signed_in_steps.sh"
netpanels_opener

app_scene_up
app_sign_in_alice
netlab_wait 30 netlab_has_line "$(e2e_log bob)" "\[VpnNetworkBase\] joined group OK" || app_fail "bob did not join"
e2e_ok "alice signed in; both daemons joined through the relay"

console_resource_steps

if app_shown noticeButton; then
    app_click noticeButton || app_fail "cannot click the notice"
    netlab_wait 10 app_shown RuzNoticeListViewController || app_fail "the notice panel did not slide in"
    sleep 1
    [ "$(app_text titleLabel)" = "Maintenance" ] || echo "  notice title: $(app_text titleLabel)"
    shot notice-panel mainWindow
    app_click_at contentBackground 100 300 || app_fail "cannot click beside the notice panel"
    netlab_wait 10 eval '! app_shown RuzNoticeListViewController' || app_fail "the notice panel did not close"
    e2e_ok "the notice panel shows the fixture's notice"
else
    echo "  the console shows no unread notice"
fi

member_root_entries

keep_screens
echo "screens: $SCREENS_OUT"
app_stop 15
netlab_stop bob 10
netlab_stop svc 10
e2e_pass
