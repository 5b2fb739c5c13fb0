#!/usr/bin/env bash
# The program's sign-in reaches the real daemon: in hostA the daemon as root
# with no login of its own, and the program's account manager and login flow
# (the login driver, no screen) signing alice in by password at the web API
# over TLS. The flow ends signed in (phases 1, 2, 4; state 2) and hands her
# tokens to the daemon: `vynvpn-cli call GetAPIToken` then gives the access
# token the program holds. A wrong password ends in 401 and gives the
# daemon nothing. No secret reaches any log.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: app_signin_token_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
DRIVER=$build/app/login/login_driver
CLI=$build/simple-rpc/vynvpn-cli
[ -x "$DRIVER" ] || e2e_fail "not built: $DRIVER"
[ -x "$CLI" ] || e2e_fail "not built: $CLI"
e2e_start_peers
e2e_start_rpc_daemon svc svc
cli() { netlab_exec hostA "$CLI" --timeout 20 "$@"; }

# The driver's settings: the web API of the scene, its CA, the client ids.
DHOME=$NETLAB_DIR/driver-home
mkdir -p "$DHOME" && chmod 700 "$DHOME"
SETTINGS=$NETLAB_DIR/driver-settings.json
jq -n --arg api "api.test:$E2E_API_PORT" --arg ca "$E2E_CA" \
    '{dispatch_gateway: $api, dispatch_key: "dP4sWq8ZrT1nLx6VbK3m", product_api_host: $api, sdwan_api_host: $api,
      ca_file: $ca, trusted_service_domains: ["api.test"], client_id: "ZvQrc5K7mP2xLn8Vb4Ty",
      token_refresh_uid_app_id: "ZvSvc7H2kP9qLm4Xw8Rt", token_refresh_zovo_app_id: "ZvAcc3N8jQ5vTb1Yc6Ue"}' \
    > "$SETTINGS" || e2e_fail "no driver settings"
TOKEN_OUT=$NETLAB_DIR/driver.token
drive() {  # NAME PASSWORD_FILE: one sign-in, back at its "done" line; its output in NAME.out
    # In a mount namespace whose /etc/hosts is the lab's, as the program runs.
    netlab_spawn "$1" hostA "$NETLAB_DIR/$1.out" unshare --mount --propagation private \
        sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$NETLAB_DIR/hosts" env HOME="$DHOME" XDG_CONFIG_HOME="$DHOME/config" \
        XDG_STATE_HOME="$DHOME/state" XDG_CACHE_HOME="$DHOME/cache" XDG_DATA_HOME="$DHOME/data" \
        "$DRIVER" --settings "$SETTINGS" --account alice --password-file "$2" --token-out "$TOKEN_OUT" --seconds 60
    netlab_wait 90 eval "grep -q '\"msg\":\"done\"' '$NETLAB_DIR/$1.out'" ||
        { cat "$NETLAB_DIR/$1.out"; e2e_fail "the driver ($1) never finished"; }
}
done_line() { grep '"msg":"done"' "$NETLAB_DIR/$1.out" | tail -n 1; }
api_token() { cli call GetAPIToken 2>/dev/null | jq -r '.token // .access_token // .api_token // empty' 2>/dev/null; }

# A wrong password first: the web API's 401, nothing for the daemon.
(umask 077 && echo "not-alices-password" > "$NETLAB_DIR/wrong.pw")
drive wrong "$NETLAB_DIR/wrong.pw"
done=$(done_line wrong)
echo "$done" | jq -e '.outcome == "failed" and .code == 401' >/dev/null || e2e_fail "wrong password: $done"
netlab_wait 10 eval '! netlab_running wrong' || e2e_fail "the driver did not end after the refusal"
[ ! -s "$TOKEN_OUT" ] || e2e_fail "a token was written for a wrong password"
before=$(cli call GetAPIToken 2>&1)
echo "  GetAPIToken before: $(echo "$before" | jq -c 'with_entries(if (.value|type)=="string" and (.value|length)>16 then .value="<\(.value|length) chars>" else . end)' 2>/dev/null || echo "$before")"
[ -z "$(api_token)" ] || e2e_fail "the daemon holds a token after a refused sign-in"
e2e_ok "wrong password: 401, the daemon holds no token"

# Alice's password: signed in, her token at the daemon.
drive alice "$NETLAB_DIR/alice.pw"
done=$(done_line alice)
echo "$done" | jq -e '.outcome == "signed in" and .state == 2 and .phase == 4 and .phases == [1, 2, 4]' >/dev/null ||
    e2e_fail "alice's sign-in: $done"
[ "$(stat -c %a "$TOKEN_OUT")" = 600 ] || e2e_fail "the token file is not of mode 0600"
token=$(head -n 1 "$TOKEN_OUT")
[ -n "$token" ] || e2e_fail "the driver wrote no token"
netlab_wait 20 eval '[ "$(api_token)" = "$token" ]' || {
    cli call GetAPIToken | jq -c 'keys' 2>/dev/null
    e2e_fail "GetAPIToken does not give the token the program signed in with"
}
netlab_stop alice 10 TERM
logins=$(netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/visitor/login"')
[ "$logins" = 2 ] || e2e_fail "expected two password logins at the web API, it saw $logins"
netlab_has_line "$(e2e_log svc)" "\[rpc\] Change Token Info" || e2e_fail "the daemon's log names no ChangeTokenInfo call"
e2e_ok "alice: phases 1, 2, 4, state 2; GetAPIToken gives the program's access token"

# The driver's folders hold no password, and no log her token.
if grep -rqF -- "$(cat "$NETLAB_DIR/alice.pw")" "$DHOME" "$NETLAB_DIR/alice.out"; then e2e_fail "alice's password reached the driver's files"; fi
if grep -rqF -- "$token" "$DHOME/state" "$NETLAB_DIR/alice.out" "$NETLAB_DIR/wrong.out"; then e2e_fail "alice's token reached the driver's logs"; fi
rm -f "$TOKEN_OUT" "$NETLAB_DIR/wrong.pw"
netlab_stop svc 10 TERM
e2e_pass
