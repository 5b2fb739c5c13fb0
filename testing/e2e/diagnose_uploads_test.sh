#!/usr/bin/env bash
# The diagnosis screen and the telemetry, tried as the desktop application
# would: a daemon logged in through the local RPC answers Diagnose for every
# check kind with its name, success and Chinese report (printed here), and the
# test web API's record shows the uploads arriving and accepted: the login
# figures with their collect token, the P2P-line quality on its one-minute
# period, and the relay session's record when the relay ends the session.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
build=${1:?usage: diagnose_uploads_test.sh BUILD_DIR}
e2e_init "$build" || exit 1
CLI=$build/simple-rpc/vynvpn-cli
[ -x "$CLI" ] || e2e_fail "not built: $CLI"
e2e_start_peers

e2e_start_rpc_daemon ui ui

cli() { netlab_exec hostA "$CLI" --timeout 30 "$@"; }
# Requests of the web API's record on PATH answered with STATUS.
uploads() { jq -c --arg p "$1" --argjson s "$2" 'select(.path == $p and .status == $s)' "$E2E_API_RECORD" 2>/dev/null; }
has_upload() { [ -n "$(uploads "$1" 200)" ]; }

out=$(printf '{"user_name":"alice","pwd":"%s"}' "$(cat "$NETLAB_DIR/alice.pw")" | cli call LoginByAccount -) ||
    e2e_fail "LoginByAccount: $out"
echo "$out" | jq -e '.return == true' >/dev/null || e2e_fail "login reply: $out"
netlab_wait 30 has_upload /mq/analyse/vynperflogintopic || e2e_fail "no login figures accepted by the web API"
report=$(uploads /mq/analyse/vynperflogintopic 200 | head -n 1 | jq -r .body)
echo "$report" | jq -e '.result == 0 and (.uuid | length) > 0 and has("member_count")' >/dev/null ||
    e2e_fail "login figures: $report"
e2e_ok "login figures accepted with their collect token"

echo "Diagnose, as the diagnosis screen shows it:"
for kind in 0 1 2 3 4; do
    out=$(cli call Diagnose "{\"id\":$kind}") || e2e_fail "Diagnose $kind: $out"
    # The scene's P2P server is named without a port: the check cannot run.
    if [ "$kind" = 2 ] && echo "$out" | jq -e '.enabled == false' >/dev/null; then
        echo "[2] P2P转发服务器: not checked, the session's P2P server has no port"
        continue
    fi
    echo "$out" | jq -e '.return == true and .enabled == true and (.name | length) > 0 and (.desc | endswith("\n"))' \
        >/dev/null || e2e_fail "Diagnose $kind reply: $out"
    echo "$out" | jq -r '"[\(.id)] \(.name): \(if .success then "ok" else "failed" end)", (.desc | rtrimstr("\n") | split("\n") | map("    " + .) | .[])'
    case $kind in
    0 | 1 | 3 | 4) echo "$out" | jq -e '.success == true' >/dev/null || e2e_fail "Diagnose $kind failed: $out" ;;
    esac
done
out=$(cli call Diagnose '{"id":5}') || e2e_fail "Diagnose 5: $out"
echo "$out" | jq -e '.enabled == false' >/dev/null || e2e_fail "Diagnose 5 reply: $out"
e2e_ok "Diagnose answers kinds 0-4 with their reports and refuses kind 5"

netlab_wait 90 has_upload /mq/analyse/vynp2pqualitytopic || e2e_fail "no line quality upload within its period"
uploads /mq/analyse/vynp2pqualitytopic 200 | head -n 1 | jq -e '.body | fromjson | .member == "alice" and has("rtt")' \
    >/dev/null || e2e_fail "quality upload: $(uploads /mq/analyse/vynp2pqualitytopic 200 | head -n 1)"
e2e_ok "the P2P-line quality arrives on its period"

# The relay ends the session: its record goes up, at once or within the
# retry period after the daemon is back.
e2e_relay "{\"cmd\": \"drop\", \"member\": $E2E_ALICE_ID}" >/dev/null || e2e_fail "the relay did not drop alice"
netlab_wait 75 has_upload /mq/analyse/vyntransmittopic || e2e_fail "no relay session record"
uploads /mq/analyse/vyntransmittopic 200 | head -n 1 |
    jq -e '.body | fromjson | .servertype == 1 and .member == "alice-vpn" and .networkid == 5001' >/dev/null ||
    e2e_fail "session record: $(uploads /mq/analyse/vyntransmittopic 200 | head -n 1)"
e2e_ok "the relay session's record arrives after the session ended"

out=$(printf '{"stopapp":true}' | cli call Logout -) || e2e_fail "Logout: $out"
netlab_wait 10 eval '! netlab_running ui' || e2e_fail "the daemon still runs after Logout with stopapp"

echo "Uploads the web API recorded:"
jq -r 'select(.path | test("^/mq/(analyse|common)")) | "  \(.method) \(.path) \(.status)"' "$E2E_API_RECORD" |
    sort | uniq -c
e2e_pass
