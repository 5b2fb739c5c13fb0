#!/bin/sh
# The installed program as an ordinary user starts it on a virtual X server:
# run as that user, from /usr/bin, with a home of its own. It waits for the
# program's log to show the daemon's link ready and the desktop bridge
# module loaded from its installed path, prints the lines it found, then
# ends the program with SIGTERM. With "wait-relink", it also waits, after the
# link was first ready, for a second ready line (the daemon restarted) before
# it ends. Exit status 0 when all lines came, 1 otherwise.
# Usage: installed_app.sh SECONDS [wait-relink]
set -u
limit=${1:?usage: installed_app.sh SECONDS [wait-relink]}
relink=${2:-}
. "$(dirname "$0")/installed_user.sh"
export QT_QPA_PLATFORM=xcb
# Lines of an earlier run in the same log do not count.
base=$(count "$ready")
bridge='\[DeskBridge\] module loaded - '
bridge_base=$(count "$bridge")
# The caller waits for a file this writes when the program is first ready.
marker="$HOME/.app-ready"
rm -f "$marker"
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$prog" >"$HOME/app.out" 2>&1 &
runner=$!
deadline=$(($(date +%s) + limit))
want=$((base + 1))
ok=1
while [ "$(date +%s)" -lt "$deadline" ]; do
    if [ "$(count "$ready")" -ge "$want" ] && [ "$(count "$bridge")" -gt "$bridge_base" ]; then
        if [ "$want" = $((base + 1)) ]; then
            : >"$marker"
            if [ "$relink" = wait-relink ]; then want=$((base + 2)); continue; fi
        fi
        ok=0
        break
    fi
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.2
done
grep -- "$ready" "$log" 2>/dev/null | tail -n +$((base + 1)) | sed 's/^/log: /'
grep -- '\[DeskBridge\] module loaded' "$log" 2>/dev/null | tail -n 1 | sed 's/^/log: /'
pid=$(pgrep -u "$(id -u)" -x Razeduzo_downlo || pgrep -u "$(id -u)" -f "^$prog" | head -n 1)
echo "program: pid ${pid:-none}, $(readlink "/proc/${pid:-0}/exe" 2>/dev/null || echo gone)"
if [ "$ok" != 0 ]; then
    echo "the lines did not all come in ${limit} s; the program's output:"
    tail -n 30 "$HOME/app.out"
    [ -f "$log" ] && tail -n 40 "$log" | sed 's/^/log: /'
fi
[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
i=0
while kill -0 "$runner" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.2; i=$((i + 1)); done
kill -0 "$runner" 2>/dev/null && { kill -KILL "$runner"; echo "xvfb-run did not end"; ok=1; }
exit "$ok"
