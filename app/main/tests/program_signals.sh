#!/bin/sh
# The real program on the offscreen platform: SIGTERM and SIGINT each end it
# with exit status 0, and its first run logs the launch line.
set -u
prog=$1
# The version the build gave the program (its one setting, in the tree's cache), as a pattern.
version=$(sed -n 's/^ZV_VERSION:STRING=//p' "$(dirname "$prog")/../../CMakeCache.txt")
[ -n "$version" ] || { echo "no ZV_VERSION in the build tree's cache"; exit 1; }
v_re=$(printf '%s' "$version" | sed 's/\./\\./g')
work=$(mktemp -d /tmp/razeduzo_signals.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
export QT_QPA_PLATFORM=offscreen
unset XDG_RUNTIME_DIR
mkdir -p "$HOME"
for sig in TERM INT; do
  rm -rf "$XDG_STATE_HOME"
  "$prog" >"$work/out.$sig" 2>&1 &
  pid=$!
  log="$XDG_STATE_HOME/Razeduzo/logs/Razeduzo_$(date +%Y-%m-%d).log"
  i=0
  while [ $i -lt 300 ] && ! grep -q 'Open Razeduzo' "$log" 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
  kill -"$sig" "$pid"
  i=0
  while [ $i -lt 100 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$pid" 2>/dev/null; then
    echo "SIG$sig: still running after 10 s"; kill -KILL "$pid"; cat "$work/out.$sig"; exit 1
  fi
  wait "$pid"; rc=$?
  if [ "$rc" != 0 ]; then echo "SIG$sig: exit status $rc"; cat "$work/out.$sig"; exit 1; fi
  if ! grep -Eq "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} v$v_re \[Info\] \*\*\*\*\* Open Razeduzo $v_re\.1\*\*\*\*\*\$" "$log"; then
    echo "SIG$sig: no launch line in $log"; cat "$log" 2>/dev/null; exit 1
  fi
  echo "SIG$sig: exit status 0"
done
