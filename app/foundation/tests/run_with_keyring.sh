#!/bin/sh
# Runs a test program with a throw-away session bus and an unlocked
# gnome-keyring of its own (testing/keyring/session_keyring.sh), in a
# temporary home, so the Secret Service tests never touch the user's keyring;
# both daemons end with the program, also when this wrapper is ended first
# (a time-out). Exits 77 (skipped) when the bus or the keyring is not
# installed, 1 when they do not come up or do not end.
set -u
. "$(dirname "$0")/../../../testing/keyring/session_keyring.sh"
dir=$(mktemp -d /tmp/zv-keyring.XXXXXX) || exit 1
child=
trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null; zv_keyring_down; rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT
zv_keyring_up "$dir/home" || exit 1
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/home/run" XDG_DATA_HOME="$dir/home/data" XDG_CONFIG_HOME="$dir/home/config" \
    DBUS_SESSION_BUS_ADDRESS="$ZV_KEYRING_ADDRESS" ZV_SECRET_SERVICE_TEST=1 "$@" &
child=$!
wait "$child"
rc=$?
child=
trap - EXIT
zv_keyring_down || rc=1
rm -rf "$dir"
exit $rc
