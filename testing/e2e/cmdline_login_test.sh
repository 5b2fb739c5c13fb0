#!/usr/bin/env bash
# A daemon given an account with -s and its password with --pwd logs in at
# the test web API by itself and joins its network, with and without -A
# (which only adds the stored-token login when no account is given); it
# stops with status 0 on SIGTERM.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
e2e_init "${1:?usage: cmdline_login_test.sh BUILD_DIR}" || exit 1
e2e_start_peers
pw=$(cat "$NETLAB_DIR/alice.pw")
for variant in plain auto; do
    extra=()
    [ "$variant" = auto ] && extra=(-A)
    name=alice-$variant
    mkdir -p "$NETLAB_DIR/logs-$name"
    netlab_spawn_daemon "$name" hostA "$NETLAB_DIR/$name.out" "$E2E_DAEMON" -p "$NETLAB_DIR/logs-$name" \
        -i "api.test:$E2E_API_PORT" --dispatch "https://api.test:$E2E_API_PORT" \
        --overlay-api "https://api.test:$E2E_API_PORT" --cafile "$E2E_CA" -s alice --pwd "$pw" \
        --keepalive "$E2E_KEEPALIVE_MS" --keepalive-timeout "$E2E_KEEPALIVE_TIMEOUT_MS" "${extra[@]}"
    log=$(e2e_log "$name")
    netlab_wait_line "$log" "Auto Login : use app params to login" 30 || e2e_fail "$variant: no account login"
    netlab_wait_line "$log" "\[VpnClientBase\] call login api ok" 60 || e2e_fail "$variant: no login"
    netlab_wait_line "$log" "\[VpnNetworkBase\] joined group OK" 60 || e2e_fail "$variant: did not join"
    netlab_has_line "$log" "no need to auto login|auto login by token" && e2e_fail "$variant: a token login besides"
    netlab_stop "$name" 20
    [ "$NETLAB_STATUS" = 0 ] || e2e_fail "$variant: exited with $NETLAB_STATUS on SIGTERM"
    e2e_ok "-s and --pwd ${extra[*]:-without -A}: logged in and joined, status 0"
done
e2e_pass
