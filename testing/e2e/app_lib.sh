# The desktop application in the end-to-end scene, sourced after e2e_lib.sh
# by app_login_test.sh and scripts/app.sh (bash, root). The daemon runs in
# hostA as root with no login of its own; the application's user sits at its
# console the way logind shows it (a session file in the daemon's private
# /run), so the daemon's caller check treats it as on a desktop. The real
# program runs as that user in hostA (offscreen unless APP_QPA says
# otherwise), its XDG folders in the run, and is driven through its test
# inspector as a user would drive it.
#
#   app_init BUILD_DIR [USER]     the programs, the user (nobody by default), its private home in the run
#   app_start_daemon NAME [OPTIONS...]  the daemon in hostA, log logs-NAME, the user at its console
#   app_start                     the program, back once its inspector listens (APP_LC_MESSAGES:
#                                 the language of its texts, e.g. zh_CN.UTF-8; English without)
#   app_stop [SECONDS]            SIGTERM, bounded wait, exit status in NETLAB_STATUS
#   app_inspect REQUEST...        one ruz-inspect call as the user (a reply per line; "-": from stdin)
#   app_text NAME                 what the widget NAME shows
#   app_shown NAME                true while NAME is shown
#   app_click NAME                a click on the widget NAME
#   app_click_at NAME X Y         a click at (X, Y) of the widget NAME, in its own coordinates
#   app_type NAME TEXT            TEXT typed into NAME (what it held cleared first)
#   app_type_file NAME FILE       the first line of FILE typed the same way, never on a command line
#   app_screen STEP [NAME]        a PNG of the window of NAME (the active one) as STEP; its path printed
#   app_log                       the program's log file
#   app_wait_log PATTERN SECONDS  waits for a line of the program's log
#   app_keyring_item SERVICE      what the user's keyring holds for the program's item SERVICE
#   app_keyring_items             every item of the program in the user's keyring, with its secret
#   app_sign_in ACCOUNT DLOG [nojoin]  ACCOUNT's sign-in through the login form, then the wait for
#                                 the daemon (log DLOG) to join the network (nojoin: no wait)
#
# The user's session bus with an unlocked keyring (testing/keyring/) comes up
# with the program's first start, in hostA as the user, and ends with the
# lab: the program keeps its account and device id in that keyring, as on a
# desktop, never in the stand-in file.

APP_PROG=
APP_INSPECT=
APP_USER=
APP_UID=
APP_GID=
APP_HOME=
APP_SCREENS=
APP_QPA=${APP_QPA:-offscreen}
APP_SCREEN_COUNT=0
APP_PEER_OPTIONS=()
APP_SVC_OPTIONS=()
. "$(dirname "${BASH_SOURCE[0]}")/../keyring/session_keyring.sh"

# A failure shows the end of the program's log beside the scene's.
app_fail()
{
    local log
    log=$(app_log)
    [ -n "$log" ] && netlab_dump "$log"
    e2e_fail "$@"
}

app_init()
{
    local build=$1 user=${2:-nobody}
    APP_PROG=$build/app/main/Razeduzo_download
    APP_INSPECT=$build/app/inspector/ruz-inspect
    [ -x "$APP_PROG" ] && [ -x "$APP_INSPECT" ] || { echo "not built: $APP_PROG $APP_INSPECT"; return 1; }
    APP_USER=$user
    APP_UID=$(id -u "$user" 2>/dev/null) && APP_GID=$(id -g "$user" 2>/dev/null) ||
        { echo "no user $user"; return 1; }
    [ "$APP_UID" != 0 ] || { echo "the application runs as an ordinary user, not root"; return 1; }
    # The user must reach the programs: a build tree in a private home is not.
    app__as_user test -x "$APP_PROG" ||
        { echo "$user cannot run $APP_PROG (a folder above it is closed to other users)"; return 1; }
    APP_HOME=$NETLAB_DIR/app-home
    APP_SCREENS=$APP_HOME/screens
    local d
    for d in "" /config /state /cache /data /run /inspector /screens; do
        mkdir -p "$APP_HOME$d" && chown "$APP_UID:$APP_GID" "$APP_HOME$d" && chmod 700 "$APP_HOME$d" || return 1
    done
    # The program's provider settings point at the scene's web API (dispatch,
    # product and network hosts), with the test CA as its trust setting (a
    # copy the user can read: the lab's PKI folder is root's alone).
    APP_CA=$APP_HOME/ca.pem
    cp "$E2E_CA" "$APP_CA" && chown "$APP_UID:$APP_GID" "$APP_CA" && chmod 644 "$APP_CA" || return 1
    APP_PROVIDER=$APP_HOME/provider.json
    jq -n --arg api "api.test:$E2E_API_PORT" --arg ca "$APP_CA" \
        '{dispatch_gateway: $api, dispatch_test_gateway: $api, product_api_host: $api, sdwan_api_host: $api,
          ca_file: $ca, trusted_service_domains: ["api.test"], passport_web_host: $api}' > "$APP_PROVIDER" &&
        chown "$APP_UID:$APP_GID" "$APP_PROVIDER" && chmod 600 "$APP_PROVIDER" || return 1
    # The program's web pages (its page engine reads the user's NSS
    # database, not SSL_CERT_FILE) trust the run's CA as the user's own.
    if command -v certutil >/dev/null; then
        mkdir -p "$APP_HOME/.pki/nssdb" && chown -R "$APP_UID:$APP_GID" "$APP_HOME/.pki" &&
            app__as_user certutil -d "sql:$APP_HOME/.pki/nssdb" -N --empty-password &&
            app__as_user certutil -d "sql:$APP_HOME/.pki/nssdb" -A -t "C,," -n zv-run-ca -i "$APP_CA" || return 1
    fi
    # Every log the program writes is searched for the fixture's secrets.
    E2E_EXTRA_LOGS+=("$APP_HOME/state")
}

app__as_user() { setpriv --reuid="$APP_UID" --regid="$APP_GID" --init-groups "$@"; }

# The user's session bus and keyring, in hostA (so that a killed run's
# leftovers go with its namespaces) and in the lab's process table (so that
# the lab's end stops them); the lab's lock stays with the lab's shell.
app__keyring_up()
{
    [ -n "$ZV_KEYRING_ADDRESS" ] && return 0
    zv_keyring_up "$APP_HOME/keyring" ip netns exec "$(netlab_ns hostA)" \
        setpriv --reuid="$APP_UID" --regid="$APP_GID" --init-groups {NETLAB_LOCK_FD}>&- || return 1
    NETLAB_PIDS[keyring]=$ZV_KEYRING_PID
    NETLAB_PIDS[keyring_bus]=$ZV_KEYRING_BUS_PID
}

# What the keyring holds for the item SERVICE (the program's keychain items
# carry the service and account attributes, both SERVICE), read as the user
# on the user's bus; fails when it holds nothing.
app_keyring_item()
{
    app__as_user env -i HOME="$APP_HOME/keyring" DBUS_SESSION_BUS_ADDRESS="$ZV_KEYRING_ADDRESS" \
        secret-tool lookup service "$1" account "$1"
}

# Every item the program keeps in the user's keyring (its own schema's),
# attributes and secrets, as secret-tool prints them.
app_keyring_items()
{
    app__as_user env -i HOME="$APP_HOME/keyring" DBUS_SESSION_BUS_ADDRESS="$ZV_KEYRING_ADDRESS" \
        secret-tool search --all --unlock xdg:schema com.zovo.teskbox.razeduzo.GenericPassword 2>&1
}

# The daemon in hostA that logs in to nothing by itself; the application's
# user is the active session on seat0 in its /run.
app_start_daemon()
{
    local name=$1 run=$NETLAB_DIR/daemon-run
    shift
    mkdir -p "$run/systemd/sessions"
    printf 'UID=%s\nUSER=%s\nACTIVE=1\nSTATE=active\nREMOTE=0\nTYPE=x11\nCLASS=user\nSEAT=seat0\n' \
        "$APP_UID" "$APP_USER" > "$run/systemd/sessions/c1"
    NETLAB_RUN_FILES=$run e2e_start_rpc_daemon "$name" "$name" "$@"
}

app_log() { ls -1 "$APP_HOME"/state/Razeduzo/logs/Razeduzo_*.log 2>/dev/null | tail -n 1; }

app_log_has() { local f; f=$(app_log); [ -n "$f" ] && grep -Eq -- "$1" "$f"; }

app_wait_log() { netlab_wait "$2" app_log_has "$1"; }

# The program in hostA as the user, in a mount namespace whose /etc/hosts is
# the lab's; the test CA is its system trust (SSL_CERT_FILE), as a CA the
# machine's owner installed would be. DISPLAY, XAUTHORITY and QT_XCB_GL_INTEGRATION
# pass when set.
app_start()
{
    # APP_PATH_PREFIX: folders a scene puts before the system's (its recording programs).
    local env=(PATH=${APP_PATH_PREFIX:+$APP_PATH_PREFIX:}/usr/local/bin:/usr/bin:/bin HOME="$APP_HOME" USER="$APP_USER" LOGNAME="$APP_USER"
        LANG=C.UTF-8 XDG_CONFIG_HOME="$APP_HOME/config" XDG_STATE_HOME="$APP_HOME/state"
        XDG_CACHE_HOME="$APP_HOME/cache" XDG_DATA_HOME="$APP_HOME/data" XDG_RUNTIME_DIR="$APP_HOME/run"
        QT_QPA_PLATFORM="$APP_QPA" RUZ_TEST_INSPECTOR="$APP_HOME/inspector" SSL_CERT_FILE="$APP_CA"
        RUZ_TEST_PROVIDER_SETTINGS="$APP_PROVIDER")
    local v
    app__keyring_up || app_fail "the user's keyring did not come up"
    env+=(DBUS_SESSION_BUS_ADDRESS="$ZV_KEYRING_ADDRESS")
    # The watchdog looks for the build's daemon, which the scenes start.
    [ -n "${E2E_DAEMON:-}" ] && env+=(RUZ_TEST_DAEMON_PROGRAM="$E2E_DAEMON")
    # The language of the program's texts (its string tables), as a user's
    # desktop chooses it; the locale of everything else stays C.UTF-8.
    [ -n "${APP_LC_MESSAGES:-}" ] && env+=(LC_MESSAGES="$APP_LC_MESSAGES")
    for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS DISPLAY XAUTHORITY QT_XCB_GL_INTEGRATION; do
        [ -n "${!v:-}" ] && env+=("$v=${!v}")
    done
    rm -f "$APP_HOME/inspector/inspector.sock"
    netlab_spawn app hostA "$NETLAB_DIR/app.out" unshare --mount --propagation private \
        sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$NETLAB_DIR/hosts" \
        setpriv --reuid="$APP_UID" --regid="$APP_GID" --init-groups env -i "${env[@]}" "$APP_PROG"
    netlab_wait 30 test -S "$APP_HOME/inspector/inspector.sock" ||
        { cat "$NETLAB_DIR/app.out"; app_fail "the program's inspector did not start"; }
}

app_stop() { netlab_stop app "${1:-15}" TERM; }

# [--png FILE] REQUEST...
app_inspect()
{
    local opts=()
    if [ "${1:-}" = --png ]; then opts=(--png "$2"); shift 2; fi
    app__as_user "$APP_INSPECT" --timeout 10000 "${opts[@]}" "$APP_HOME/inspector/inspector.sock" "$@"
}

app_text() { app_inspect "{\"cmd\":\"text\",\"name\":\"$1\"}" | jq -r '.text // empty'; }

app_shown() { app_inspect "{\"cmd\":\"find\",\"name\":\"$1\"}" | jq -e '.found and .shown' >/dev/null; }

app_click() { app_inspect "$(jq -cn --arg n "$1" '{cmd: "click", name: $n}')" >/dev/null; }

app_click_at() { app_inspect "$(jq -cn --arg n "$1" --argjson x "$2" --argjson y "$3" '{cmd: "click", name: $n, x: $x, y: $y}')" | jq -e .ok >/dev/null; }

app_type() { app_inspect "$(jq -cn --arg n "$1" --arg t "$2" '{cmd: "type", name: $n, text: $t, clear: true}')" >/dev/null; }

app_type_file()
{
    jq -cn --arg n "$1" --rawfile t "$2" '{cmd: "type", name: $n, text: ($t | split("\n")[0]), clear: true}' |
        app_inspect - >/dev/null
}

# The PNG of a step, numbered in the order taken: <n>-STEP.png under APP_SCREENS.
# The number counts in this shell: call it directly (its path is also in
# APP_SCREEN_FILE), not in a command substitution, to keep the order.
app_screen()
{
    local step=$1 name=${2:-} file request
    APP_SCREEN_COUNT=$((APP_SCREEN_COUNT + 1))
    file=$APP_SCREENS/$(printf '%02d' "$APP_SCREEN_COUNT")-$step.png
    APP_SCREEN_FILE=$file
    if [ -n "$name" ]; then request="{\"cmd\":\"grab\",\"name\":\"$name\"}"; else request='{"cmd":"grab"}'; fi
    app_inspect --png "$file" "$request" >/dev/null 2>&1 && [ -s "$file" ] || return 1
    echo "$file"
}

# Names of the actions of the menu NAME, one per line (separators left out).
app_menu_keys() { app_inspect "{\"cmd\":\"actions\",\"name\":\"$1\"}" | jq -r '.actions[] | select(.separator | not) | .name'; }

# The scene up to a program whose link to the daemon is ready: the MQTT
# broker and the peers, bob logged in by command line in hostB, the daemon
# "svc" in hostA with the user at its console, the program.
app_scene_up()
{
    # A desktop has a default route, and the program's reachability check
    # asks for one: hostA's goes to natA, which routes nothing beyond the lab.
    netlab_exec hostA ip route replace default via "$NETLAB_A_GW" || app_fail "no default route in hostA"
    # A desktop's systemd opens ping sockets to every group; a new namespace
    # keeps the kernel's closed default, so hostA opens them the same way.
    netlab_exec hostA sysctl -qw "net.ipv4.ping_group_range=0 2147483647" || app_fail "cannot open hostA's ping sockets"
    e2e_start_broker
    # APP_PEER_OPTIONS, APP_SVC_OPTIONS: more options of the peers and of the daemon "svc".
    e2e_start_peers "${APP_PEER_OPTIONS[@]}"
    e2e_start_daemon bob hostB bob
    app_start_daemon svc "${APP_SVC_OPTIONS[@]}"
    app_start
    netlab_wait 20 eval '[ -n "$(app_log)" ]' || app_fail "the program wrote no log"
    app_wait_log "\[RuzOcRpcAcceptor\] RPC 初始化完成，状态: Ready" 30 ||
        app_fail "the program's link to the daemon never became ready"
}

# The login form's sign-in as a user makes it: the account, the password from
# its 0600 file, the button; then the daemon's join of the account's network.
app_sign_in()
{
    local account=$1 dlog=$2 joined
    joined=$(netlab_count_lines "$dlog" "\[VpnNetworkBase\] joined group OK")
    app_type accountTextField "$account" || app_fail "cannot type the account"
    app_type_file passWordTextField "$NETLAB_DIR/$account.pw" || app_fail "cannot type the password"
    app_click logonActionView || app_fail "cannot press sign in"
    [ "${3:-}" = nojoin ] && return 0
    netlab_wait 60 eval '[ "$(netlab_count_lines "'"$dlog"'" "\[VpnNetworkBase\] joined group OK")" -gt '"$joined"' ]' ||
        app_fail "the daemon did not join $account's network"
}

# Alice signs in through the login form, as a user does (the privacy box
# ticked first), and her daemon ("svc") joins her network.
app_sign_in_alice()
{
    netlab_wait 15 app_shown accountTextField || app_fail "the login form is not shown"
    app_click pricyButton || app_fail "no privacy check box"
    app_sign_in alice "$(e2e_log svc)"
}

# Logout as the program offers it: the tray's change of account, then "add
# account" and its confirmation; then until `form` (an object name) shows.
app_log_out()
{
    local form=${1:-accountTextField}
    app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kChange"}' >/dev/null ||
        app_fail "no change of account in the tray"
    netlab_wait 10 app_shown addAccountBtn || app_fail "the account switch shows no 'add account'"
    app_click addAccountBtn || app_fail "cannot press 'add account'"
    netlab_wait 10 app_shown alertConfirmButton || app_fail "no confirmation of 'add account'"
    app_click alertConfirmButton || app_fail "cannot confirm"
    netlab_wait 20 app_shown "$form" || app_fail "the login form ($form) did not come back"
}

# The start of an app scene after its own checks: the lab, the program's
# user, and the scene's PNG folder <build>/screens/NAME emptied. `shot STEP
# [WIDGET]` grabs a PNG of the program into it (the whole program without a
# widget name), `keep_screens` copies every PNG the run took.
app_scene_init()
{
    local build=$1
    SCREENS_OUT=$build/screens/$2
    e2e_init "$build" || exit 1
    app_init "$build" "${APP_TEST_USER:-nobody}" || e2e_fail "the application's user cannot be set up"
    rm -rf "$SCREENS_OUT"
}
shot()
{
    app_screen "$@" >/dev/null || app_fail "no PNG of $1"
    mkdir -p "$SCREENS_OUT" && cp "$APP_SCREEN_FILE" "$SCREENS_OUT"/
    echo "  screen: $SCREENS_OUT/$(basename "$APP_SCREEN_FILE")"
}
keep_screens() { mkdir -p "$SCREENS_OUT" && cp "$APP_SCREENS"/*.png "$SCREENS_OUT"/ 2>/dev/null; }

# The desktop's opener as a recording one, for the scenes whose clicks open
# addresses: an xdg-open first on the program's PATH that appends each
# address to APP_OPENED, and a desktop entry as the user's handler of
# SCHEME (http or https) so the desktop can open it. Before app_start.
app_recording_opener()
{
    local scheme=$1
    APP_OPENED=$APP_HOME/opened.txt
    mkdir -p "$APP_HOME/bin" "$APP_HOME/data/applications"
    cat > "$APP_HOME/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$*" >> "$APP_OPENED"
SH
    chmod 755 "$APP_HOME/bin/xdg-open"
    printf '[Desktop Entry]\nType=Application\nName=Test browser\nExec=true %%u\nMimeType=x-scheme-handler/%s;\n' "$scheme" \
        > "$APP_HOME/data/applications/zv-test-browser.desktop"
    printf '[Default Applications]\nx-scheme-handler/%s=zv-test-browser.desktop\n' "$scheme" > "$APP_HOME/config/mimeapps.list"
    : > "$APP_OPENED"
    chown -R "$APP_UID:$APP_GID" "$APP_HOME/bin" "$APP_HOME/data" "$APP_HOME/config/mimeapps.list" "$APP_OPENED"
    APP_PATH_PREFIX=$APP_HOME/bin
}

# The end of an app scene that passed: its PNGs kept, the program stopped
# (its status must be 0), bob's daemon, the daemon "svc" and the lab's other
# processes NAME... stopped, then the secrets check and PASS.
app_scene_pass()  # [NAME...]
{
    local name
    keep_screens
    echo "screens: $SCREENS_OUT"
    app_stop 15
    [ "$NETLAB_STATUS" = 0 ] || app_fail "the program ended with status $NETLAB_STATUS"
    for name in bob svc "$@"; do netlab_stop "$name" 10; done
    e2e_pass
}
