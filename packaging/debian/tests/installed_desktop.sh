#!/bin/sh
# A desktop of an ordinary user on a virtual X server, with the installed
# program started on it as that user starts it from the menu: a session bus
# with an unlocked keyring (the program keeps its account there), a window
# manager and a tray, then /usr/bin/Razeduzo_download. Run as that user, with
# HOME set; it writes $HOME/.desktop/env (the display and the bus, for
# installed_ui.sh, which drives the program from outside as a user would)
# and $HOME/.desktop/ready once the program's link to the daemon is ready.
# It ends everything it started when SECONDS have passed, when
# $HOME/.desktop/stop appears, or when the program ends; exit status 0 when
# the program was still running then and ended on SIGTERM with status 0.
# Usage: installed_desktop.sh SECONDS
set -u
limit=${1:?usage: installed_desktop.sh SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
d=$HOME/.desktop
rm -rf "$d"
mkdir -p "$d/screens" && chmod 0700 "$d" || exit 1
. "$here/installed_user.sh"
pids=
stop_all() {
    for p in $pids; do kill -TERM "$p" 2>/dev/null; done
    i=0
    for p in $pids; do
        while kill -0 "$p" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
        kill -KILL "$p" 2>/dev/null
    done
    zv_keyring_down >/dev/null 2>&1
}
. "$top/testing/keyring/session_keyring.sh"
# A keyring of this desktop's own, with a password of its own.
rm -rf "$HOME/.keyring"
zv_keyring_up "$HOME/.keyring" || exit 1
# The X server picks a free display and names it on descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$d/display" >"$d/xvfb.log" 2>&1 &
xvfb=$!
i=0
until [ -s "$d/display" ]; do
    i=$((i + 1))
    [ $i -le 100 ] && kill -0 "$xvfb" 2>/dev/null || { echo "no X server"; cat "$d/xvfb.log"; zv_keyring_down; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$d/display")"
export DBUS_SESSION_BUS_ADDRESS="$ZV_KEYRING_ADDRESS"
openbox >"$d/openbox.log" 2>&1 &
wm=$!
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; do
    i=$((i + 1))
    [ $i -le 100 ] || { echo "no window manager"; break; }
    sleep 0.1
done
trayer --edge bottom --align right --width 10 --height 24 >"$d/trayer.log" 2>&1 &
tray=$!
printf 'DISPLAY=%s\nDBUS_SESSION_BUS_ADDRESS=%s\n' "$DISPLAY" "$DBUS_SESSION_BUS_ADDRESS" >"$d/env"
# (OpenGL as a desktop has it, through the X server: the program's web pages
# are composed with it.)
export QT_QPA_PLATFORM=xcb
base=$(count "$ready")
"$prog" >"$d/program.out" 2>&1 &
app=$!
pids="$app $tray $wm $xvfb"
echo "desktop $DISPLAY: program pid $app, $(readlink "/proc/$app/exe")"
deadline=$(($(date +%s) + limit))
status=1
while :; do
    if [ ! -e "$d/ready" ] && [ "$(count "$ready")" -gt "$base" ]; then
        : >"$d/ready"
    fi
    if ! kill -0 "$app" 2>/dev/null; then
        wait "$app"
        echo "the program ended by itself (status $?)"
        break
    fi
    if [ -e "$d/stop" ] || [ "$(date +%s)" -ge "$deadline" ]; then
        [ -e "$d/stop" ] || echo "the desktop's ${limit} s are over"
        kill -TERM "$app"
        i=0
        while kill -0 "$app" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
        if kill -0 "$app" 2>/dev/null; then
            echo "the program still ran 30 s after SIGTERM"
        else
            wait "$app"
            rc=$?
            echo "the program ended on SIGTERM with status $rc"
            [ "$rc" = 0 ] && status=0
        fi
        break
    fi
    sleep 0.2
done
stop_all
exit "$status"
