#!/bin/sh
# Runs a test program inside a throw-away session bus that has its own
# gnome-keyring (a login keyring unlocked with a throw-away password, in a
# temporary home), so the Secret Service tests never touch the user's
# keyring. Exits 77 (skipped) when the bus or the keyring is not installed.
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed (packages dbus-daemon, gnome-keyring)"
        exit 77
    fi
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/run" "$dir/data" "$dir/config"
export HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config"
export ZV_SECRET_SERVICE_TEST=1
unset DBUS_SESSION_BUS_ADDRESS
# The keyring ends with the bus when dbus-run-session returns.
exec dbus-run-session -- sh -c '
    printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || {
        echo "skipped: gnome-keyring-daemon did not start"; exit 77; }
    exec "$@"' sh "$@"
