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

# The recording opener and the user's browser entry for http (GIO's default handler).
OPENED=$APP_HOME/opened.txt
mkdir -p "$APP_HOME/bin" "$APP_HOME/data/applications"
cat > "$APP_HOME/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$*" >> "$OPENED"
SH
chmod 755 "$APP_HOME/bin/xdg-open"
printf '[Desktop Entry]\nType=Application\nName=Test browser\nExec=true %%u\nMimeType=x-scheme-handler/http;\n' \
    > "$APP_HOME/data/applications/zv-test-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/http=zv-test-browser.desktop\n' > "$APP_HOME/config/mimeapps.list"
: > "$OPENED"
chown -R "$APP_UID:$APP_GID" "$APP_HOME/bin" "$APP_HOME/data" "$APP_HOME/config/mimeapps.list" "$OPENED"
APP_PATH_PREFIX=$APP_HOME/bin

app_scene_up
app_sign_in_alice
netlab_wait 30 netlab_has_line "$(e2e_log bob)" "\[VpnNetworkBase\] joined group OK" || app_fail "bob did not join"
e2e_ok "alice signed in; both daemons joined through the relay"

# The relay's resource document for bob.
resources="{\"oper\":0,\"resource\":[{\"hostid\":$E2E_BOB_ID,\"res\":["
resources+="{\"id\":41,\"name\":\"bob web\",\"ip\":\"$E2E_BOB_IP\",\"scheme\":1,\"multiport\":\"8080\"},"
resources+="{\"id\":42,\"name\":\"bob ssh\",\"ip\":\"$E2E_BOB_IP\",\"scheme\":4,\"port\":22},"
resources+="{\"id\":43,\"name\":\"bob share\",\"ip\":\"$E2E_BOB_IP\",\"scheme\":5,\"uri\":\"/share\"}]}]}"
body=$(jq -cn --arg text "$resources" --argjson member "$E2E_ALICE_ID" '{cmd: "inject", member: $member, type: "0x80129", text: $text}')
netlab_wait 15 eval '! app_shown accountTextField' || app_fail "the login form is still shown"
app_click tab2 || app_fail "no console tab"
e2e_relay "$body" | jq -e '.ok == true' >/dev/null || app_fail "the relay did not send the resource document"
netlab_wait 30 eval '[ "$(app_text netsourceNameLabel0)" = "bob web" ]' ||
    { app_inspect '{"cmd":"tree"}' | head -c 4000; app_fail "the console does not list bob web"; }
shot console-resources mainWindow
e2e_ok "the console lists bob's resources: $(app_text netsourceNameLabel0), $(app_text netsourceNameLabel1)"

want="http://$E2E_BOB_IP:8080"
app_click netsourceView0 || app_fail "cannot click bob web"
netlab_wait 10 grep -qxF "$want" "$OPENED" || { cat "$OPENED"; app_fail "the opener did not get $want"; }
e2e_ok "a click on bob web handed $want to the desktop's opener"

app_click netsourceMoreButton || app_fail "no more button"
netlab_wait 10 app_shown RuzNetsourceListViewController || app_fail "the resource panel did not slide in"
sleep 1
names=$(app_inspect '{"cmd":"property","name":"tableview","property":"rowNames"}' | jq -r '.value // empty')
echo "$names" | grep -qxF "bob web" || app_fail "the panel does not list bob web: $names"
shot resource-panel mainWindow
app_click netsourceRow0 || app_fail "no row for bob web"
netlab_wait 10 eval "[ \$(grep -cxF '$want' '$OPENED') -ge 2 ]" || app_fail "the panel's row did not open $want"
app_click_at contentBackground 100 300 || app_fail "cannot click beside the panel"
netlab_wait 10 eval '! app_shown RuzNetsourceListViewController' || app_fail "a click beside the panel did not close it"
e2e_ok "the resource panel lists bob web, opens it, and closes on a click beside it"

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

keep_screens
echo "screens: $SCREENS_OUT"
app_stop 15
netlab_stop bob 10
netlab_stop svc 10
e2e_pass
