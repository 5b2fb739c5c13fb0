#!/bin/sh
# Runs a test program on a throw-away message bus of its own, where the
# tests' stand-ins of logind, resolved and the notification service own
# those names, so no test ever talks to the machine's real services. Exits 77
# (skipped) when the bus is not installed.
set -eu
if ! command -v dbus-run-session >/dev/null 2>&1; then
    echo "skipped: dbus-run-session is not installed (package dbus-daemon)"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/run"
export HOME="$dir" XDG_RUNTIME_DIR="$dir/run" ZV_DBUS_TEST=1
unset DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS
exec dbus-run-session -- "$@"
