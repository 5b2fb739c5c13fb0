#!/bin/sh
# The throw-away keyring of the Secret Service tests: it comes up for the
# caller and, as root, for another user; an item stored through it is read
# back (secret-tool); both daemons are gone after, also when the wrapper of
# a test program (argument 1, run_with_keyring.sh) is ended half-way or
# killed outright.
# Exits 77 without secret-tool (package libsecret-tools).
set -u
here=$(dirname "$0")
. "$here/../session_keyring.sh"
wrapper=$1
command -v secret-tool >/dev/null 2>&1 || { echo "skipped: secret-tool is not installed (package libsecret-tools)"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d /tmp/zv-keyring-test.XXXXXX) || exit 1
chmod 711 "$dir"
trap 'zv_keyring_down >/dev/null 2>&1; rm -rf "$dir"' EXIT

gone() { ! kill -0 "$1" 2>/dev/null; }
for who in self other; do
    if [ "$who" = other ]; then
        [ "$(id -u)" = 0 ] || { echo "not root: the keyring of another user is not tried"; continue; }
        set -- setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups
    else
        set --
    fi
    zv_keyring_up "$dir/$who" "$@" || fail "no keyring for $who"
    bus=$ZV_KEYRING_BUS_PID keyring=$ZV_KEYRING_PID
    echo "$who: bus $ZV_KEYRING_ADDRESS (pid $bus), keyring pid $keyring"
    printf 'value of %s' "$who" | env HOME="$dir/$who" DBUS_SESSION_BUS_ADDRESS="$ZV_KEYRING_ADDRESS" "$@" \
        secret-tool store --label=zv service zv-test account "$who" || fail "$who: the item was not stored"
    got=$(env HOME="$dir/$who" DBUS_SESSION_BUS_ADDRESS="$ZV_KEYRING_ADDRESS" "$@" \
        secret-tool lookup service zv-test account "$who") || fail "$who: the item was not found"
    [ "$got" = "value of $who" ] || fail "$who: read back '$got'"
    [ -s "$dir/$who/data/keyrings/login.keyring" ] || fail "$who: no login keyring in the throw-away home"
    zv_keyring_down || fail "$who: a daemon stayed"
    gone "$bus" && gone "$keyring" || fail "$who: a daemon is still running"
    echo "$who: stored and read back; both daemons ended"
done

# A wrapper ended while its program runs: the program and both daemons go too.
sh "$wrapper" sh -c 'echo $$ > "$0.pid"; echo "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec sleep 60' "$dir/address" &
w=$!
i=0
until [ -s "$dir/address" ]; do
    i=$((i + 1)); [ $i -le 100 ] || fail "the wrapper's program never started"; sleep 0.1
done
socket=$(sed -n 's/^unix:path=\([^,]*\).*/\1/p' "$dir/address")
[ -S "$socket" ] || fail "no bus socket at '$socket'"
kill -TERM "$w"
wait "$w"
i=0
program=$(cat "$dir/address.pid")
while pgrep -f "unix:path=$socket" >/dev/null || ! gone "$program"; do
    i=$((i + 1)); [ $i -le 50 ] || { pgrep -af "unix:path=$socket"; fail "a daemon or the program outlived its wrapper"; }
    sleep 0.1
done
[ ! -e "$socket" ] || fail "the wrapper left its folder behind"
echo "the wrapper ended half-way: no program, daemon or folder left"

# A wrapper killed outright (no trap runs): the daemons end with it all the same.
rm -f "$dir/address" "$dir/address.pid"
sh "$wrapper" sh -c 'echo $$ > "$0.pid"; echo "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec sleep 60' "$dir/address" &
w=$!
i=0
until [ -s "$dir/address" ]; do
    i=$((i + 1)); [ $i -le 100 ] || fail "the wrapper's program never started"; sleep 0.1
done
socket=$(sed -n 's/^unix:path=\([^,]*\).*/\1/p' "$dir/address")
kill -KILL "$w"
wait "$w" 2>/dev/null
kill -TERM "$(cat "$dir/address.pid")" 2>/dev/null  # the program, which nothing ends for it
i=0
while pgrep -f "unix:path=$socket" >/dev/null; do
    i=$((i + 1)); [ $i -le 50 ] || { pgrep -af "unix:path=$socket"; fail "a daemon outlived its killed wrapper"; }
    sleep 0.1
done
# The killed wrapper's own folder (bus at <folder>/home/run/bus) goes by hand.
left=$(dirname "$(dirname "$(dirname "$socket")")")
case $left in /tmp/zv-keyring.*) rm -rf "$left" ;; esac
echo "the wrapper killed: no daemon left"
