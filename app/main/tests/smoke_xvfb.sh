#!/bin/sh
# The real program on a virtual X server, as a user starts it: its main window
# is mapped at 800 x 548, the log holds the launch line, and SIGTERM ends it
# with status 0 within 5 s. Skips (status 77) without xvfb-run or xwininfo.
set -u
prog=$1
for tool in xvfb-run xwininfo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (packages xvfb, x11-utils)"; exit 77
  fi
done
work=$(mktemp -d /tmp/razeduzo_smoke.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
unset XDG_RUNTIME_DIR QT_QPA_PLATFORM
mkdir -p "$HOME"
cat >"$work/inner.sh" <<'INNER'
#!/bin/sh
set -u
prog=$1 work=$2
export QT_QPA_PLATFORM=xcb
"$prog" >"$work/out" 2>&1 &
pid=$!
i=0 mapped=""
while [ $i -lt 300 ]; do
  mapped=$(xwininfo -root -tree 2>/dev/null | grep '"Razeduzo"' | grep '800x548' || true)
  [ -n "$mapped" ] && break
  sleep 0.1; i=$((i + 1))
done
if [ -z "$mapped" ]; then
  echo "no 800x548 window named Razeduzo was mapped"; xwininfo -root -tree; cat "$work/out"; kill -KILL $pid; exit 1
fi
echo "mapped: $mapped"
log="$XDG_STATE_HOME/Razeduzo/logs/Razeduzo_$(date +%Y-%m-%d).log"
i=0
while [ $i -lt 100 ] && ! grep -q 'Open Razeduzo' "$log" 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
grep 'Open Razeduzo' "$log" || { echo "no launch line in $log"; kill -KILL $pid; exit 1; }
kill -TERM $pid
i=0
while [ $i -lt 50 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
if kill -0 $pid 2>/dev/null; then echo "still running 5 s after SIGTERM"; kill -KILL $pid; exit 1; fi
wait $pid; rc=$?
[ "$rc" = 0 ] || { echo "exit status $rc after SIGTERM"; cat "$work/out"; exit 1; }
echo "exit status 0 after SIGTERM"
INNER
chmod +x "$work/inner.sh"
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$work/inner.sh" "$prog" "$work"
