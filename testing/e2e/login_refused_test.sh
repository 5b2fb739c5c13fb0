#!/usr/bin/env bash
# The web API refuses erin's login with 400001 and a message: the daemon
# reports login error 21 with that message and does not try again.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
e2e_init "${1:?usage: login_refused_test.sh BUILD_DIR}" || exit 1
e2e_start_peers
e2e_start_daemon erin hostA erin
netlab_wait_line "$(e2e_log erin)" "OnLoginError,err_no =21, cause=account suspended by the administrator" 60 ||
    e2e_fail "erin's daemon did not report error 21 with the message"
e2e_ok "login error 21 with the server's message"
logins() { netlab_count_lines "$E2E_API_RECORD" '"path":"/client/v2/visitor/login"'; }
[ "$(logins)" = 1 ] || e2e_fail "$(logins) logins before the wait, not 1"
# Nothing may come within 15 s: a bounded look, every second.
for _ in $(seq 15); do
    [ "$(logins)" = 1 ] || e2e_fail "a second login came"
    sleep 1
done
e2e_ok "no second login within 15 s"
netlab_running erin || e2e_fail "the daemon ended after the refusal"
netlab_stop erin 20
[ "$NETLAB_STATUS" = 0 ] || e2e_fail "erin's daemon exited with $NETLAB_STATUS"
e2e_pass
