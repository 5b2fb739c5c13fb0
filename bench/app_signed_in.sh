#!/usr/bin/env bash
# The signed-in program's figures, each beside its baseline measured in the
# same run (root; a report, never a failure). On the lab of the sign-in scene
# (testing/e2e/app_lib.sh: the test peers and the MQTT broker in pub, bob's
# daemon logged in by command line in hostB, in hostA the daemon with no
# login of its own and Razeduzo_download as an ordinary user at its
# console, driven through its inspector):
#   - the press of sign in on the login form to the daemon's "joined group
#     OK", and to the first answer from bob through the tunnel; beside the
#     daemon's own command-line login in hostA (its start to the same two
#     points), after the program and its daemon have gone;
#   - the program's resident memory signed in (VmRSS, after the pings),
#     beside a bare Qt Widgets program with one web view (bench/tools/)
#     started the same way, as the same user, on the same platform plugin,
#     and beside a bare one-label window; each also with the processes it
#     started (the web engine's), summed.
# Each round is a lab of its own; ROUNDS=N runs N and prints the medians.
#
#   bench/app_signed_in.sh [BUILD_DIR]   (root; a Release tree with the
#                                         inspector, default build/release)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
rounds=${ROUNDS:-3}
say() { echo "app_signed_in: $*"; }
if [ "$(id -u)" != 0 ]; then
    say "SKIPPED: needs root (network namespaces, TUN devices, a second user)"
    exit 0
fi
for prog in app/main/Razeduzo_download app/inspector/ruz-inspect bench/bare-qt-webview app/inspector/bare-qt-window; do
    [ -x "$build/$prog" ] || { say "SKIPPED: $build/$prog is not built"; exit 0; }
done

median() { sort -n | awk '{v[NR] = $1} END {if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

if [ "${APP_BENCH_ROUND:-}" != 1 ]; then
    out=$(mktemp -d "$build/app-bench.XXXXXX")
    for r in $(seq 1 "$rounds"); do
        say "round $r of $rounds"
        APP_BENCH_ROUND=1 timeout 300 "$0" "$build" >"$out/round-$r.txt" 2>&1
        grep '^figure ' "$out/round-$r.txt" | sed 's/^/  /'
        grep -q '^ok: one round' "$out/round-$r.txt" ||
            { say "round $r did not finish:"; grep -E '^(FAIL|ok):' "$out/round-$r.txt" | tail -n 5; }
    done
    cat "$out"/round-*.txt | grep '^figure ' >"$out/all" || true
    fig() { awk -v k="$1" '$2 == k {print $3}' "$out/all" | median; }
    ratio() { [ -n "$1" ] && [ -n "$2" ] && echo "scale=2; $1 / $2" | bc; }
    join_app=$(fig app_join_s) join_cli=$(fig cli_join_s) ping_app=$(fig app_ping_s) ping_cli=$(fig cli_ping_s)
    rss_app=$(fig app_rss_kb) rss_web=$(fig webview_rss_kb) rss_bare=$(fig window_rss_kb)
    tree_app=$(fig app_tree_rss_kb) tree_web=$(fig webview_tree_rss_kb)
    say "medians of $rounds round(s):"
    say "  sign in pressed -> \"joined group OK\": ${join_app:-?} s; the daemon's command-line login: ${join_cli:-?} s (ratio $(ratio "$join_app" "$join_cli"))"
    say "  sign in pressed -> first answer from bob: ${ping_app:-?} s; the command-line login: ${ping_cli:-?} s (ratio $(ratio "$ping_app" "$ping_cli"))"
    say "  resident memory signed in: ${rss_app:-?} kB; a bare Qt Widgets program with one web view: ${rss_web:-?} kB (ratio $(ratio "$rss_app" "$rss_web")); a bare one-label window: ${rss_bare:-?} kB"
    say "  with the web engine's processes: ${tree_app:-?} kB; the bare web view program's: ${tree_web:-?} kB (ratio $(ratio "$tree_app" "$tree_web"))"
    rm -rf "$out"
    exit 0
fi

# One round: the lab of the scenes.
. "$top/testing/e2e/e2e_lib.sh"
. "$top/testing/e2e/app_lib.sh"
e2e_init "$build" || exit 1
app_init "$build" "${APP_TEST_USER:-nobody}" || e2e_fail "the application's user cannot be set up"
now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }
# The log LOG has more "joined group OK" lines than BEFORE (polled every 20 ms, up to 60 s).
wait_joined()
{
    local log=$1 before=$2 i=0
    while [ $i -lt 3000 ]; do
        [ "$(netlab_count_lines "$log" "\[VpnNetworkBase\] joined group OK")" -gt "$before" ] && return 0
        sleep 0.02; i=$((i + 1))
    done
    return 1
}
# Echoes to bob until the first answer (up to 20 s): every 50 ms while one is
# lost, and again at once while the route to the tunnel is not up yet.
first_answer()
{
    local deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ]; do
        netlab_exec hostA ping -n -q -c 1 -i 0.05 -w 2 "$E2E_BOB_IP" >/dev/null 2>&1 && return 0
        sleep 0.02
    done
    return 1
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }
# The process and every process below it (the web engine's own processes).
tree_pids() { local p; echo "$1"; for p in $(ps -o pid= --ppid "$1"); do tree_pids "$p"; done; }
tree_rss_kb() { local p sum=0 r; for p in $(tree_pids "$1"); do r=$(rss_kb "$p"); sum=$((sum + ${r:-0})); done; echo "$sum"; }

app_scene_up
DLOG=$(e2e_log svc)
netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
app_click pricyButton || app_fail "no privacy check box"
app_type accountTextField alice || app_fail "cannot type the account"
app_type_file passWordTextField "$NETLAB_DIR/alice.pw" || app_fail "cannot type the password"
joined=$(netlab_count_lines "$DLOG" "\[VpnNetworkBase\] joined group OK")
t0=$(now)
app_click logonActionView || app_fail "cannot press sign in"
wait_joined "$DLOG" "$joined" || app_fail "the daemon did not join alice's network"
echo "figure app_join_s $(since "$t0")"
first_answer || app_fail "alice cannot reach bob"
echo "figure app_ping_s $(since "$t0")"
e2e_ping hostA "$E2E_BOB_IP" 3 >/dev/null || app_fail "ping -c 3 from alice to bob"
sleep 2
echo "figure app_rss_kb $(rss_kb "$(netlab_pid app)")"
echo "figure app_tree_rss_kb $(tree_rss_kb "$(netlab_pid app)")"

# The baselines' memory: the same user, platform plugin and folders.
bare_rss()
{
    local name=$1 prog=$2
    netlab_spawn "$name" hostA "$NETLAB_DIR/$name.out" setpriv --reuid="$APP_UID" --regid="$APP_GID" --init-groups \
        env -i HOME="$APP_HOME" XDG_RUNTIME_DIR="$APP_HOME/run" XDG_CACHE_HOME="$APP_HOME/cache" \
        XDG_DATA_HOME="$APP_HOME/data" QT_QPA_PLATFORM="$APP_QPA" ${DISPLAY:+DISPLAY=$DISPLAY} "$prog"
    netlab_wait_line "$NETLAB_DIR/$name.out" "^shown" 30 || app_fail "$prog did not show"
    sleep 2
    BARE_RSS=$(rss_kb "$(netlab_pid "$name")") BARE_TREE_RSS=$(tree_rss_kb "$(netlab_pid "$name")")
    netlab_stop "$name" 5
}
bare_rss webview "$build/bench/bare-qt-webview"
echo "figure webview_rss_kb $BARE_RSS"
echo "figure webview_tree_rss_kb $BARE_TREE_RSS"
bare_rss window "$build/app/inspector/bare-qt-window"
echo "figure window_rss_kb $BARE_RSS"

# The command-line login to the same points: the program and its daemon
# gone (alice's session with them), alice's daemon started in hostA with her
# account and password file, timed from its start.
app_stop 15
netlab_stop svc 15
netlab_wait 15 eval '[ -z "$(e2e_tun hostA)" ]' || app_fail "the virtual interface stayed in hostA"
t0=$(now)
e2e_start_daemon cli hostA alice
wait_joined "$(e2e_log cli)" 0 || e2e_fail "alice's command-line daemon did not join"
echo "figure cli_join_s $(since "$t0")"
first_answer || e2e_fail "alice's command-line daemon cannot reach bob"
echo "figure cli_ping_s $(since "$t0")"
netlab_stop cli 15
e2e_ok "one round"
