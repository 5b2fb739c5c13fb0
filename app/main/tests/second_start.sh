#!/bin/sh
# One program per user (offscreen): a second start with an address of the
# application's scheme ends with status 0 within 30 s, the first logs the
# reopen with the address (never its code) and hands the address to the main
# window; the first still runs and SIGTERM ends it with status 0.
set -u
prog=$1
work=$(mktemp -d /tmp/razeduzo_second.XXXXXX)
trap 'kill -KILL $first 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
log="$XDG_STATE_HOME/Razeduzo/logs/Razeduzo_$(date +%Y-%m-%d).log"
wait_for() {  # pattern, tenths of a second
  i=0
  while [ $i -lt "$2" ] && ! grep -qF "$1" "$log" 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
  grep -qF "$1" "$log" 2>/dev/null
}

"$prog" >"$work/out.first" 2>&1 &
first=$!
wait_for 'Open Razeduzo' 300 || { echo "no launch line"; cat "$work/out.first"; exit 1; }

sock="$XDG_RUNTIME_DIR/Razeduzo/instance.sock"
i=0
while [ $i -lt 100 ] && [ ! -S "$sock" ]; do sleep 0.1; i=$((i + 1)); done
[ -S "$sock" ] || { echo "no socket at $sock"; exit 1; }
mode=$(stat -c %a "$XDG_RUNTIME_DIR/Razeduzo")
[ "$mode" = 700 ] || { echo "runtime folder has mode $mode"; exit 1; }

start=$(date +%s)
timeout 30 "$prog" 'x-zudadizudid-auth://oauth?code=zz9secret&state=1' >"$work/out.second" 2>&1
rc=$?
[ "$rc" = 0 ] || { echo "second start: exit status $rc"; cat "$work/out.second"; exit 1; }
echo "second start ended with status 0 after $(( $(date +%s) - start )) s"
wait_for '[SingleInstance] reopen from a later start, 1 address(es) x-zudadizudid-auth://oauth' 50 ||
  { echo "the first did not log the reopen"; cat "$log"; exit 1; }
wait_for '[RuzMacMaintabViewController] 1 opened address(es)' 50 ||
  { echo "the address did not reach the main window"; cat "$log"; exit 1; }
grep -qF '*****The application is running****' "$log" || { echo "the second start logged nothing"; exit 1; }
if grep -q 'zz9secret' "$log"; then echo "the sign-in code reached the log"; exit 1; fi
[ "$(grep -c 'Open Razeduzo' "$log")" = 1 ] || { echo "the second start ran the launch"; exit 1; }
kill -0 $first 2>/dev/null || { echo "the first start is gone"; exit 1; }

kill -TERM $first
wait $first; rc=$?
[ "$rc" = 0 ] || { echo "first start: exit status $rc after SIGTERM"; cat "$work/out.first"; exit 1; }
echo "first start ended with status 0"
