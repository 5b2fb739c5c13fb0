#!/usr/bin/env bash
# The local authorization service as a provider's page meets it, tried with
# curl in hostA against the real daemon: with 63701 and 63702 held by other
# programs the daemon serves 63703; the routes' bodies and CORS answers; a
# sign-on signed as a page signs (openssl dgst), the daemon telling the
# application over RPC (event 151) and the application answering
# (SetAuthLocalServerAuthConfrim): approved, the page gets the provider's code;
# refused, the sign-on is over; an ordinary user is refused; no secret, token,
# code or state in any line; SIGTERM stops the service and frees its port.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: local_auth_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
CLI=$build/simple-rpc/vynvpn-cli
[ -x "$CLI" ] || e2e_fail "not built: $CLI"
command -v curl >/dev/null || e2e_fail "curl is not installed (scripts/deps.txt)"

PEER_DOC=$NETLAB_DIR/localauth-peer.json
e2e_start_peers --issuer "$NETLAB_DIR/pki/ca.pem" "$NETLAB_DIR/pki/ca.key" --localauth-out "$PEER_DOC"
netlab_wait 10 test -s "$PEER_DOC" || e2e_fail "the peer wrote no service document"
# The daemon takes the document from a root file nobody else writes; the
# service's state folder lies in the run folder.
LA_DOC=$NETLAB_DIR/localauth.json
(umask 077 && jq --arg d "$NETLAB_DIR/la-state" '.settings.state_dir = $d' "$PEER_DOC" > "$LA_DOC") ||
    e2e_fail "cannot write the daemon's document"
PAGE_KEY=$(jq -r '.settings.page_key' "$LA_DOC")
NAME=$(jq -r '.service.localhost.addr' "$LA_DOC")
PORT=63703

for port in 63701 63702; do
    netlab_spawn "hold$port" hostA "$NETLAB_DIR/hold$port.out" busybox nc -l -p "$port"
done
sleep 0.5
EVENTS=$NETLAB_DIR/root.events
e2e_start_rpc_daemon la la --localauth-config "$LA_DOC"
LOG=$(e2e_log la)
OUT=$NETLAB_DIR/la.out
netlab_wait_line "$LOG" '\[AuthLocalServerSDK\] SDK_Init init sucess' 20 || e2e_fail "the service did not start"
for port in 63701 63702; do
    grep -F 'http端口被占用，尝试下一个端口' "$OUT" | grep -F "\"addr\":\"127.0.0.1:$port\"" | grep -q '"error":"' ||
        e2e_fail "no warning with addr and error for $port"
done
grep -F '服务启动成功' "$OUT" | grep -qF "\"addr\":\"127.0.0.1:$PORT\"" || e2e_fail "not serving on $PORT"
e2e_ok "63701 and 63702 taken: two warnings, serving 127.0.0.1:$PORT"

netlab_spawn rootq hostA "$EVENTS" "$CLI" --timeout 200 subscribe
netlab_wait_line "$EVENTS" '"id":406' 25 || e2e_fail "no heartbeat on the event queue"

cli() { netlab_exec hostA "$CLI" --timeout 20 "$@"; }
PW=$(cat "$NETLAB_DIR/alice.pw")
out=$(printf '{"user_name":"alice","pwd":"%s"}' "$PW" | cli call LoginByAccount -) || e2e_fail "LoginByAccount: $out"
netlab_wait_line "$EVENTS" '"id":1,' 30 || e2e_fail "alice is not logged in"
# Her maker-account token, as the application obtains it from the web API
# and hands it to the daemon.
TOKENS=$NETLAB_DIR/maker.tokens
netlab_exec hostA curl -sS --cacert "$E2E_CA" --resolve "api.test:$E2E_API_PORT:$NETLAB_SERVICE_IP" \
    -H 'Content-Type: application/json' \
    --data "$(jq -cn --arg p "$PW" '{logintype:"normal",account:"alice",password:$p}')" \
    "https://api.test:$E2E_API_PORT/client/v2/visitor/login" > "$TOKENS" || e2e_fail "no maker-account login"
MAKER=$(jq -r '.access_token' "$TOKENS")
[ -n "$MAKER" ] && [ "$MAKER" != null ] || e2e_fail "the maker-account login gave no token"
jq -c --arg now "$(date +%s)" '{zovo_token:.access_token,refresh_token:.refresh_token,
    refresh_timeout:.refresh_expires,create_token:($now|tonumber)}' "$TOKENS" |
    cli call ChangeZovoTokenInfo - > "$NETLAB_DIR/change.reply" || e2e_fail "ChangeZovoTokenInfo: $(cat "$NETLAB_DIR/change.reply")"
jq -e '.return == true' "$NETLAB_DIR/change.reply" >/dev/null || e2e_fail "ChangeZovoTokenInfo: $(cat "$NETLAB_DIR/change.reply")"
rm -f "$TOKENS" "$NETLAB_DIR/change.reply"

BASE="https://$NAME:$PORT"
REFERER="https://www.vynent.test/login"
# curl in hostA as a page on REFERER would send it; extra curl options first.
page()
{
    netlab_exec hostA curl -sS --cacert "$E2E_CA" --resolve "$NAME:$PORT:127.0.0.1" -H "Referer: $REFERER" "$@"
}
sig16() { printf %s "$1" | openssl dgst -sha256 -hmac "$2" | awk '{print substr($NF, 1, 16)}'; }
# TS RD: the signature key of a new sign-on.
gen_key()
{
    local ts=$1 rd=$2
    page "$BASE/login/gen-signature-key?timestamp=$ts&signature=$(sig16 "$ts" "$PAGE_KEY")&rd=$rd&_=$RANDOM" |
        jq -r '.signature_key'
}
check() { page "$BASE/login/check-login-state?timestamp=$1&signature=$(sig16 "$1" "$2")&rd=$3"; }
authorize()
{
    local ts=$1 key=$2 rd=$3 uid=$4
    page -H 'Content-Type: application/json' \
        --data "{\"timestamp\":$ts,\"signature\":\"$(sig16 "$ts" "$key$uid")\",\"rd\":\"$rd\",\"userid\":$uid}" \
        "$BASE/login/authorize"
}

# The answers a page sees besides the sign-on.
body=$(page -H 'Host: evil.test' "$BASE/login/check-login-state?timestamp=1")
[ "$body" = '{"error":"local-authorize/login_verify_signature_fail","code":0,"message":"illegal request【1】"}' ] ||
    e2e_fail "foreign host: $body"
code=$(page -o "$NETLAB_DIR/unknown.body" -w '%{http_code}' "$BASE/login/other")
[ "$code" = 401 ] && jq -e '.error == "unknown"' "$NETLAB_DIR/unknown.body" >/dev/null || e2e_fail "unknown path: $code"
code=$(page -o "$NETLAB_DIR/extra.body" -w '%{http_code}' -H 'Content-Type: application/json' \
    --data '{"timestamp":1,"extra":true}' "$BASE/login/authorize")
[ "$code" = 400 ] && jq -e '.error == "parameter/invalid"' "$NETLAB_DIR/extra.body" >/dev/null ||
    e2e_fail "an extra field: $code $(cat "$NETLAB_DIR/extra.body")"
headers=$(page -D - -o /dev/null -H 'Origin: https://www.vynent.test' "$BASE/login/check-login-state" | tr -d '\r')
for h in 'Access-Control-Allow-Origin: https://www.vynent.test' 'Access-Control-Allow-Credentials: true' \
    'Access-Control-Allow-Methods: GET, POST, OPTIONS' \
    'Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With' 'Access-Control-Max-Age: 3600'; do
    grep -qiF "$h" <<<"$headers" || e2e_fail "allowed origin lacks '$h'"
done
pre=$(page -X OPTIONS -D - -o "$NETLAB_DIR/pre.body" -H 'Origin: https://www.vynent.test' "$BASE/login/authorize" |
    tr -d '\r' | head -n 1)
[[ "$pre" == *" 204"* ]] && [ ! -s "$NETLAB_DIR/pre.body" ] || e2e_fail "preflight: $pre"
for origin in http://www.vynent.test https://evilvynent.test; do
    code=$(page -o "$NETLAB_DIR/origin.body" -w '%{http_code}' -H "Origin: $origin" "$BASE/login/check-login-state")
    [ "$code" = 403 ] && grep -q '^Forbidden origin$' "$NETLAB_DIR/origin.body" || e2e_fail "origin $origin: $code"
done
page -D - -o /dev/null "$BASE/login/check-login-state" | grep -qi '^Access-Control-' && e2e_fail "CORS headers without Origin"
e2e_ok "curl: foreign host 400, unknown path 401, extra field 400, CORS headers, preflight 204, bad origins 403"

# The run's CA in a file anyone may read (the pki folder is root's alone).
PUBLIC_CA=$NETLAB_DIR/ca-public.pem
install -m 644 "$E2E_CA" "$PUBLIC_CA"
# Nobody writes in the run folder: the answer comes on standard output.
out=$(netlab_exec hostA setpriv --reuid=65534 --regid=65534 --clear-groups curl -sS --cacert "$PUBLIC_CA" \
    --resolve "$NAME:$PORT:127.0.0.1" -w '\n%{http_code}' "$BASE/login/check-login-state")
code=${out##*$'\n'}
[ "$code" = 403 ] && grep -q '^Forbidden$' <<<"${out%$'\n'*}" || e2e_fail "nobody: $out"
grep -F '"uid":65534' "$OUT" >/dev/null || e2e_fail "the refusal of uid 65534 is not logged"
e2e_ok "an ordinary user gets 403, logged with the uid"

# The sign-on, approved.
TS=$(date +%s)
KEY=$(gen_key "$TS" rdA)
[ ${#KEY} = 32 ] || e2e_fail "no signature key: $KEY"
state=$(check "$TS" "$KEY" rdA)
echo "$state" | jq -e '.account == "alice" and .auth_status == 0 and .code == "" and .auth_provider == "zovo"' >/dev/null ||
    e2e_fail "check-login-state before the sign-on: $state"
UID_=$(echo "$state" | jq -r '.userid')
e2e_ok "gen-signature-key, then check-login-state: alice, status 0, code \"\""
body=$(authorize "$TS" "$KEY" rdA "$UID_")
[ "$body" = '{}' ] || e2e_fail "authorize: $body"
netlab_wait 15 grep -q '"id":151' "$EVENTS" || e2e_fail "no event 151 on the RPC queue"
out=$(cli call SetAuthLocalServerAuthConfrim '{"res":true}') || e2e_fail "SetAuthLocalServerAuthConfrim: $out"
netlab_wait 15 eval '[ "$(check "$TS" "$KEY" rdA | jq -r .auth_status)" = 2 ]' || e2e_fail "no status 2 after the approval"
CODE=$(check "$TS" "$KEY" rdA | jq -r '.code')
[ -n "$CODE" ] && [ "$CODE" != null ] || e2e_fail "status 2 without a code"
# The peer's record: the approval, answered 200, sent with alice's maker
# token (the record keeps a credential's length only).
want="<$((7 + ${#MAKER})) bytes>"
jq -e --arg want "$want" 'select(.path == "/authorization/code" and .status == 200) |
    .headers[] | select((.[0] | ascii_downcase) == "authorization") | select(.[1] == $want)' \
    "$E2E_API_RECORD" >/dev/null || e2e_fail "the peer recorded no approval with the maker token"
e2e_ok "authorize: event 151, confirmed: status 2 with the peer's code"

# A second sign-on, refused.
TS2=$(date +%s)
KEY2=$(gen_key "$TS2" rdB)
[ ${#KEY2} = 32 ] || e2e_fail "no second signature key"
[ "$(authorize "$TS2" "$KEY2" rdB "$UID_")" = '{}' ] || e2e_fail "second authorize"
netlab_wait 15 eval '[ $(grep -c "\"id\":151" "$EVENTS") -ge 2 ]' || e2e_fail "no second event 151"
out=$(cli call SetAuthLocalServerAuthConfrim '{"res":false}') || e2e_fail "refusal: $out"
netlab_wait 15 eval '[ "$(check "$TS2" "$KEY2" rdB | jq -r .auth_status)" = 3 ]' || e2e_fail "no status 3 after the refusal"
after=$(check "$TS2" "$KEY2" rdB)
[ "$(echo "$after" | jq -r .message)" = "signature key error" ] || e2e_fail "after the refusal: $after"
e2e_ok "refused: status 3, then \"signature key error\""

# No token, code or state of this run in any line.
for secret in "$MAKER" "$CODE"; do
    for f in "$NETLAB_DIR"/*.out "$NETLAB_DIR"/logs-*/*; do
        [ -f "$f" ] || continue
        grep -qF -- "$secret" "$f" && e2e_fail "a token or code (${#secret} characters) in $f"
    done
done
grep -hoE '"state"[[:space:]]*:[[:space:]]*"[^"*]+"' "$NETLAB_DIR"/*.out "$NETLAB_DIR"/logs-*/* 2>/dev/null | head -n 1 |
    grep -q . && e2e_fail "a state value in a line"
e2e_ok "no token, code or state logged"

netlab_stop la 15 TERM
grep -qF '[AuthLocalServerSDK] UnInit' "$LOG" || e2e_fail "no UnInit at SIGTERM"
netlab_exec hostA ss -Htln "sport = :$PORT" | grep -q . && e2e_fail "$PORT still listened on"
netlab_stop rootq 5
for port in 63701 63702; do netlab_stop "hold$port" 2; done
e2e_ok "SIGTERM: UnInit, port $PORT free"
e2e_pass
