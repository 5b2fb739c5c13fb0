# A throw-away session bus with an unlocked keyring of its own, for the tests
# that talk to the Secret Service (POSIX sh; sourced). Both daemons run in
# the foreground of this shell, so their ends are known and waited for: no
# daemon outlives the test.
#
#   zv_keyring_up DIR [PREFIX...]  makes DIR the keyring's private home (DIR/run
#       holds the bus's socket, DIR/data the keyrings) and starts dbus-daemon
#       --session and gnome-keyring-daemon --unlock (a password made for the
#       run on its standard input) there, each under PREFIX (another user's setpriv, say);
#       sets ZV_KEYRING_ADDRESS (the bus's address), ZV_KEYRING_BUS_PID and
#       ZV_KEYRING_PID. Fails (with the daemons' logs) when either does not
#       come up within 10 s, and exits 77 at once when one is not installed.
#   zv_keyring_down                ends both (SIGTERM, then SIGKILL after 5 s) and
#       fails when one of them is still there.

ZV_KEYRING_ADDRESS=
ZV_KEYRING_BUS_PID=
ZV_KEYRING_PID=
ZV_KEYRING_DIR=
# (Every variable of these functions is named zv_keyring_…: sh has no local
# ones, and a caller's must stay as they are.)

zv_keyring__fail()
{
    echo "the keyring did not come up: $*"
    for zv_keyring_log in bus.log keyring.log; do
        [ -s "$ZV_KEYRING_DIR/$zv_keyring_log" ] &&
            sed "s/^/  $zv_keyring_log: /" "$ZV_KEYRING_DIR/$zv_keyring_log" | tail -n 20
    done
    zv_keyring_down >/dev/null 2>&1
    return 1
}

zv_keyring_up()
{
    ZV_KEYRING_DIR=$1
    shift
    for zv_keyring_tool in dbus-daemon gnome-keyring-daemon dbus-send setpriv; do
        if ! command -v "$zv_keyring_tool" >/dev/null 2>&1; then
            echo "skipped: $zv_keyring_tool is not installed (packages dbus-daemon, dbus-bin, gnome-keyring, util-linux)"
            exit 77
        fi
    done
    for zv_keyring_d in "" /run /data /config /cache; do
        mkdir -p "$ZV_KEYRING_DIR$zv_keyring_d" && chmod 700 "$ZV_KEYRING_DIR$zv_keyring_d" || return 1
    done
    # A prefix that changes the user needs the folders to be that user's.
    zv_keyring_owner=
    if [ $# -gt 0 ]; then
        zv_keyring_owner=$("$@" sh -c 'echo "$(id -u):$(id -g)"') || return 1
        chown -R "$zv_keyring_owner" "$ZV_KEYRING_DIR" || return 1
    fi
    # Each daemon is the background job itself (env and the prefix exec it),
    # so its process id is the one ended below; and it is told to end when
    # this shell does (set last: a change of user clears it), should this
    # shell be killed before it could end them.
    env HOME="$ZV_KEYRING_DIR" XDG_RUNTIME_DIR="$ZV_KEYRING_DIR/run" XDG_DATA_HOME="$ZV_KEYRING_DIR/data" \
        XDG_CONFIG_HOME="$ZV_KEYRING_DIR/config" XDG_CACHE_HOME="$ZV_KEYRING_DIR/cache" \
        "$@" setpriv --pdeathsig TERM dbus-daemon --session --nofork --nopidfile \
        --address="unix:path=$ZV_KEYRING_DIR/run/bus" --print-address=1 \
        >"$ZV_KEYRING_DIR/bus.address" 2>"$ZV_KEYRING_DIR/bus.log" </dev/null &
    ZV_KEYRING_BUS_PID=$!
    zv_keyring_i=0
    until [ -s "$ZV_KEYRING_DIR/bus.address" ]; do
        zv_keyring_i=$((zv_keyring_i + 1))
        [ $zv_keyring_i -le 100 ] && kill -0 "$ZV_KEYRING_BUS_PID" 2>/dev/null || { zv_keyring__fail "no bus"; return 1; }
        sleep 0.1
    done
    ZV_KEYRING_ADDRESS=$(head -n 1 "$ZV_KEYRING_DIR/bus.address")
    # The login keyring is made on the first unlock, with the password given
    # (an empty one makes none): one of this run's own, in a file of the
    # keyring's user only, read by the daemon from its standard input.
    (umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$ZV_KEYRING_DIR/password") || return 1
    [ -z "$zv_keyring_owner" ] || chown "$zv_keyring_owner" "$ZV_KEYRING_DIR/password" || return 1
    env HOME="$ZV_KEYRING_DIR" XDG_RUNTIME_DIR="$ZV_KEYRING_DIR/run" XDG_DATA_HOME="$ZV_KEYRING_DIR/data" \
        XDG_CONFIG_HOME="$ZV_KEYRING_DIR/config" XDG_CACHE_HOME="$ZV_KEYRING_DIR/cache" \
        DBUS_SESSION_BUS_ADDRESS="$ZV_KEYRING_ADDRESS" \
        "$@" setpriv --pdeathsig TERM gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$ZV_KEYRING_DIR/keyring.out" 2>"$ZV_KEYRING_DIR/keyring.log" <"$ZV_KEYRING_DIR/password" &
    ZV_KEYRING_PID=$!
    zv_keyring_i=0
    until env HOME="$ZV_KEYRING_DIR" "$@" dbus-send --bus="$ZV_KEYRING_ADDRESS" --print-reply \
            --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets \
            2>/dev/null | grep -q 'boolean true'; do
        zv_keyring_i=$((zv_keyring_i + 1))
        [ $zv_keyring_i -le 100 ] && kill -0 "$ZV_KEYRING_PID" 2>/dev/null ||
            { zv_keyring__fail "no Secret Service on the bus"; return 1; }
        sleep 0.1
    done
    export ZV_KEYRING_ADDRESS ZV_KEYRING_BUS_PID ZV_KEYRING_PID
}

# Ends one daemon started above: SIGTERM, at most 5 s, then SIGKILL.
zv_keyring__end()
{
    [ -n "$1" ] || return 0
    kill -TERM "$1" 2>/dev/null
    zv_keyring_i=0
    while kill -0 "$1" 2>/dev/null && [ $zv_keyring_i -lt 50 ]; do sleep 0.1; zv_keyring_i=$((zv_keyring_i + 1)); done
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    if kill -0 "$1" 2>/dev/null; then
        echo "the keyring's $2 (pid $1) is still running"
        return 1
    fi
    return 0
}

zv_keyring_down()
{
    zv_keyring_rc=0
    zv_keyring__end "$ZV_KEYRING_PID" gnome-keyring-daemon || zv_keyring_rc=1
    zv_keyring__end "$ZV_KEYRING_BUS_PID" dbus-daemon || zv_keyring_rc=1
    ZV_KEYRING_PID=
    ZV_KEYRING_BUS_PID=
    return $zv_keyring_rc
}
