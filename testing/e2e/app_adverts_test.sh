#!/usr/bin/env bash
# The adverts a user meets right after signing in: the scene of
# app_signin_test.sh (the test peers in pub, bob's daemon in hostB, in hostA
# the daemon with no login of its own and the real program as an ordinary
# user), the fixture's campaigns for alice (both "_blank").
#   - The home pop-up advert over the main window: the peer's image as a
#     360 x 190 panel (its media is 720 x 380 pixels; PNG); a click closes it,
#     the web API's "/track" holds the "ClientExposure" events "显示" and
#     "点击" with its id, the program's log the link handed to the browser and
#     the desktop's opener (a recording xdg-open) its track_url.
#   - The notice pop-up window of 400 x 260 with the notice image (PNG); a
#     click opens its link the same way and the window stays.
#   - After a logout, dora (no campaigns) signs in: no advert, and alice's
#     notice window went with the logout.
# PNGs in <build>/screens/e2e_app_adverts/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_adverts_test.sh BUILD_DIR}
app_scene_init "$build" e2e_app_adverts

# The recording opener, the user's browser for https.
app_recording_opener https
OPENED=$APP_OPENED

# The analytics events the track server got (one JSON object a line).
tracked() { jq -c 'select(.path == "/track") | .body | fromjson? | .events[]?' "$E2E_API_RECORD" 2>/dev/null; }
# Whether an advert event ACTION for advertisement ID reached it.
tracked_has()
{
    tracked | jq -se --arg a "$1" --arg v "$2" \
        'any(.[]; .event == "ClientExposure" and .properties.action == $a and .properties.value == $v)' >/dev/null
}
# The geometry of a widget, "W H".
size_of() { app_inspect "{\"cmd\":\"find\",\"name\":\"$1\"}" | jq -r '"\(.geometry.w) \(.geometry.h)"'; }

APP_LC_MESSAGES=zh_CN.UTF-8
app_scene_up
app_sign_in_alice
e2e_ok "alice signed in"

# The home pop-up advert: shown once its image has loaded.
netlab_wait 30 app_shown customDialogAdvImage || app_fail "the home advert did not show"
[ "$(size_of customDialogPanel)" = "360 190" ] || app_fail "the home advert is $(size_of customDialogPanel), not 360 190"
[ "$(size_of customDialogAdvImage)" = "360 190" ] || app_fail "its image is $(size_of customDialogAdvImage)"
shot home-advert mainWindow
netlab_wait 15 tracked_has 显示 21 || app_fail "no showing of advertisement 21 reached /track: $(tracked | tail -n 3)"
e2e_ok "the home advert shows the peer's image at 360 x 190; its showing is on /track"

# The notice pop-up window at the lower right.
netlab_wait 30 app_shown advNoticeImage || app_fail "the notice window did not show"
[ "$(size_of advNoticeImage)" = "400 260" ] || app_fail "the notice window shows its image at $(size_of advNoticeImage)"
shot notice-window advNoticeImage
e2e_ok "the notice window is up at 400 x 260"

# A click on the home advert: counted, opened in the browser, gone.
app_click customDialogAdvImage || app_fail "cannot click the home advert"
netlab_wait 10 eval '! app_shown customDialogAdvImage' || app_fail "the home advert stayed after a click"
netlab_wait 15 tracked_has 点击 21 || app_fail "no click of advertisement 21 reached /track: $(tracked | tail -n 3)"
app_wait_log "\[CustomDialogAdBusiness\] 广告链接交给浏览器打开: https://api.test:[0-9]+/softwares/materials/landing/21" 10 ||
    app_fail "the program's log does not show the link handed to the browser"
netlab_wait 10 grep -q "/softwares/materials/landing/21" "$OPENED" || { cat "$OPENED"; app_fail "the opener did not get the track_url"; }
jq -e 'select(.path == "/track") | .headers[] | select(.[0] | ascii_downcase == "authorization")' "$E2E_API_RECORD" >/dev/null &&
    app_fail "a /track request carried a token"
shot home-advert-gone mainWindow
e2e_ok "one click closed it: \"显示\" and \"点击\" of 21 on /track, its track_url opened in the browser"

# A click on the notice window opens its link; the window stays.
app_click advNoticeImage || app_fail "cannot click the notice window"
netlab_wait 10 grep -Eq "/softwares/materials/landing/1[78]" "$OPENED" ||
    { cat "$OPENED"; app_fail "the notice window's click opened nothing"; }
app_wait_log "\[RuzMacAccountAdvViewController\] 广告链接交给浏览器打开: " 10 || app_fail "the notice's link was not logged"
app_shown advNoticeImage || app_fail "the notice window closed after its click"
e2e_ok "the notice window's click opened $(grep -Eo 'landing/1[78]' "$OPENED" | tail -n 1)"

# The next account (dora, no campaigns) gets no advert of alice's.
app_log_out
app_type accountTextField dora || app_fail "cannot type the second account"
app_type_file passWordTextField "$NETLAB_DIR/dora.pw" || app_fail "cannot type dora's password"
app_click logonActionView || app_fail "cannot press sign in"
app_wait_log "\[RuzLoginFlowCoordinator\] 登录成功，同步 token 到 Core，account=dora" 30 ||
    app_fail "dora's sign-in did not complete"
netlab_wait 20 eval '! app_shown accountTextField' || app_fail "the login form is still shown for dora"
# Her campaign request has been answered (with none) when the log says so; a few seconds either way.
sleep 3
app_shown customDialogAdvImage && app_fail "an advert shows over dora's window"
app_shown advNoticeImage && app_fail "alice's notice window is still up over dora's session"
shot dora-no-advert mainWindow
e2e_ok "dora's window has no advert"

app_stop 15
[ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
netlab_stop bob 10
netlab_stop svc 10
e2e_stop_broker
e2e_pass
