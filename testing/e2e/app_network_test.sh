#!/usr/bin/env bash
# The network diagnostics end to end, as a user meets them: the scene of
# app_signin_test.sh (the test peers in pub, bob's daemon logged in by
# command line in hostB, in hostA the daemon with no login of its own and the
# real program as an ordinary user at its console). Alice signs in through
# the form and both daemons join through the relay.
#   - The settings menu's diagnosis row opens the self-diagnosis window on
#     the real daemon: the web API and the relay pass, the P2P server (which
#     the plain scene has not) fails: three steps, "DUMP_FINISH_ERROR".
#   - With hostA's net.ipv4.ping_group_range opened for the user's group,
#     the connectivity card (ruz-icmp-card, the real card offscreen) run as
#     that user in hostA for bob's virtual address shows Success with ten
#     replies and no loss; for a virtual address no member holds, Failed.
# PNGs of each step land in <build>/screens/e2e_app_network/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_network_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
app_init "$build" "${APP_TEST_USER:-nobody}" || e2e_fail "the application's user cannot be set up"
CARD=$build/app/network/ruz-icmp-card
[ -x "$CARD" ] || e2e_fail "not built: $CARD"
SCREENS_OUT=$build/screens/e2e_app_network
rm -rf "$SCREENS_OUT"
keep_screens() { mkdir -p "$SCREENS_OUT" && cp -r "$APP_SCREENS"/* "$SCREENS_OUT"/ 2>/dev/null; }
shot() { app_screen "$@" >/dev/null || app_fail "no PNG of $1"; echo "  screen: $SCREENS_OUT/$(basename "$APP_SCREEN_FILE")"; }

app_scene_up
DLOG=$(e2e_log svc)
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
app_click pricyButton || app_fail "no privacy check box"
app_type accountTextField alice || app_fail "cannot type the account"
app_type_file passWordTextField "$NETLAB_DIR/alice.pw" || app_fail "cannot type the password"
app_click logonActionView || app_fail "cannot press sign in"
netlab_wait 60 netlab_has_line "$DLOG" "\[VpnNetworkBase\] joined group OK" || app_fail "the daemon did not join alice's network"
netlab_wait 20 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || app_fail "alice cannot reach bob"
e2e_ok "alice signed in; both daemons joined through the relay"

# The diagnosis row of the settings menu: a plain lab has no P2P server.
. "$(dirname "$0")/app_signed_in_steps.sh"
diagnosis_steps p2p-failed

# The connectivity card as the user in hostA, through the tunnel.
netlab_exec hostA sysctl -qw "net.ipv4.ping_group_range=$APP_GID $APP_GID" || app_fail "cannot open ping sockets for gid $APP_GID"
card()  # NAME ADDRESS: the card's JSON lines in CARD_OUT, its exit status in CARD_STATUS
{
    local dir=$APP_SCREENS/card-$1 v env
    mkdir -p "$dir" && chown "$APP_UID:$APP_GID" "$dir"
    env=(PATH=/usr/bin:/bin HOME="$APP_HOME" LANG=C.UTF-8 XDG_CONFIG_HOME="$APP_HOME/config"
        XDG_STATE_HOME="$APP_HOME/state" XDG_CACHE_HOME="$APP_HOME/cache" XDG_DATA_HOME="$APP_HOME/data"
        XDG_RUNTIME_DIR="$APP_HOME/run" QT_QPA_PLATFORM=offscreen)
    for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
        [ -n "${!v:-}" ] && env+=("$v=${!v}")
    done
    CARD_OUT=$(netlab_exec hostA setpriv --reuid="$APP_UID" --regid="$APP_GID" --init-groups env -i "${env[@]}" \
        "$CARD" --name "$1" --ip "$2" --png-dir "$dir" --timeout-s 90 2>"$NETLAB_DIR/card-$1.err")
    CARD_STATUS=$?
    echo "$CARD_OUT" | sed 's/^/  card: /'
}
card bob "$E2E_BOB_IP"
final=$(echo "$CARD_OUT" | grep '"state"' | tail -n 1)
[ "$CARD_STATUS" = 0 ] && [ "$(echo "$final" | jq -r .state)" = Success ] ||
    { cat "$NETLAB_DIR/card-bob.err"; app_fail "the card for bob did not end in Success (status $CARD_STATUS)"; }
[ "$(echo "$final" | jq -r .replies)" = 10 ] && [ "$(echo "$final" | jq -r .sent)" = 10 ] &&
    [ "$(echo "$final" | jq -r .lossRate)" = 0 ] || app_fail "bob's card: $final"
e2e_ok "the card for bob: Success, 10 replies of 10, delay $(echo "$final" | jq -r .delay), jitter $(echo "$final" | jq -r .jitter), loss $(echo "$final" | jq -r .loss)"
unused=10.26.0.99
card nobody-here "$unused"
final=$(echo "$CARD_OUT" | grep '"state"' | tail -n 1)
[ "$CARD_STATUS" = 1 ] && [ "$(echo "$final" | jq -r .state)" = Failed ] ||
    app_fail "the card for $unused did not end in Failed (status $CARD_STATUS): $final"
e2e_ok "the card for $unused (no member): Failed"

keep_screens
echo "screens: $SCREENS_OUT"
app_stop 15
netlab_stop bob 10
netlab_stop svc 10
e2e_pass
