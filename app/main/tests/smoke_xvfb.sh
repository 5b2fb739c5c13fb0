#!/bin/sh
# The real program on a virtual X server with a window manager, as a new user
# starts it. With a tray (trayer): the main window (800 x 548 of content, the
# menu bar on top) and the tray icon appear and the launch line is logged;
# closing the window by the window manager hides it while the program stays
# in the tray, and starting the program again brings the window back. Without
# a tray: closing the window ends the program with status 0 (the built-in
# bridge) or hides it (the module), and starting it again shows the window.
# SIGTERM ends each run with status 0 (within 30 s: the machine may be loaded).
# The window manager draws no title-bar button around the main window, whose
# zoom button is hidden (read from the frame it drew, by FRAME_TOOL); a PNG
# of the window with its frame lands in SCREENS.
# Skips (status 77) without xvfb-run, xwininfo, openbox, xdotool or trayer.
# Usage: smoke_xvfb.sh PROGRAM FRAME_TOOL SCREENS
set -u
prog=$1 frame_tool=$2 screens=$3
for tool in xvfb-run xwininfo openbox xdotool trayer; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (packages xvfb, x11-utils, openbox, xdotool, trayer)"; exit 77
  fi
done
work=$(mktemp -d /tmp/razeduzo_smoke.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run"
# No OpenGL integration for Qt's xcb plugin: none of these windows draws
# with OpenGL, and its probe at the start loads mesa's software driver,
# which leaks a block that LeakSanitizer reports at the exit, after the
# driver was unloaded, so that no suppression can name it.
export QT_XCB_GL_INTEGRATION=none
unset QT_QPA_PLATFORM
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
cat >"$work/inner.sh" <<'INNER'
#!/bin/sh
set -u
prog=$1 work=$2 frame_tool=$3 screens=$4
export QT_QPA_PLATFORM=xcb
log="$XDG_STATE_HOME/Razeduzo/logs/Razeduzo_$(date +%Y-%m-%d).log"
fail() { echo "FAIL: $*"; xwininfo -root -tree | grep -i razeduzo; cat "$work/out" 2>/dev/null | tail -20; exit 1; }
# Waits up to $2 tenths of a second for the shell condition $1.
until_true() {
  i=0
  while [ $i -lt "$2" ]; do eval "$1" && return 0; sleep 0.1; i=$((i + 1)); done
  return 1
}
main_window() { xdotool search --onlyvisible --name '^Razeduzo$' 2>/dev/null | while read -r w; do
  geo=$(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
  # The content's 548 with the menu bar and the window's own title bar above it.
  case $geo in 800x5[4-9][0-9]|800x6[0-4][0-9]) echo "$w"; break;; esac
done; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
tray_icon() { xwininfo -root -tree | grep '"Razeduzo"' | grep -q ' 22x22+'; }
# Where each thread of a stuck program waits (with gdb, when installed).
stacks() {
  command -v gdb >/dev/null 2>&1 || return 0
  gdb -p "$1" -batch -ex "thread apply all bt" 2>/dev/null | grep -E '^(Thread|#)' | head -150
}
# Alt+F4 as a user presses it. The first press can reach a window openbox has
# just mapped before it holds the focus, and a user presses again: up to five
# presses, a second apart, until the window is no longer shown (a window that
# ignores the close still fails after all five).
close_by_wm() {
  n=0
  while [ $n -lt 5 ]; do
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    xdotool key --clearmodifiers alt+F4
    until_true "! viewable $1" 10 && return 0
    n=$((n + 1))
  done
  return 0
}
stop() {
  kill -TERM "$1"
  until_true "! kill -0 $1 2>/dev/null" 300 || { stacks "$1"; kill -KILL "$1"; fail "still running 30 s after SIGTERM"; }
  wait "$1"; rc=$?
  [ "$rc" = 0 ] || fail "exit status $rc after SIGTERM"
}

openbox >/dev/null 2>&1 &
until_true 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window' 50 || fail "no window manager"

# A desktop with a tray.
trayer --edge bottom --align right --width 10 --height 24 >/dev/null 2>&1 &
tray=$!
sleep 1
"$prog" >"$work/out" 2>&1 &
pid=$!
until_true '[ -n "$(main_window)" ]' 300 || fail "no main window of 800 x 548 content"
w=$(main_window)
echo "with a tray: main window $(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')"
# What the window manager drew around it, once its frame has settled.
mkdir -p "$screens"
frame= last=
i=0
while [ $i -lt 30 ]; do
  frame=$("$frame_tool" "$w") || fail "the main window's frame cannot be read"
  [ "$frame" = "$last" ] && break
  last=$frame; sleep 0.2; i=$((i + 1))
done
"$frame_tool" "$w" --png "$screens/app-smoke-main-window-frame.png" >/dev/null || fail "no grab of the main window"
echo "with a tray: the window manager drew $frame"
echo "  screen: $screens/app-smoke-main-window-frame.png"
case $frame in
  *'"buttons":[]'*) echo "with a tray: no title-bar button drawn by the window manager" ;;
  *) fail "the window manager drew title-bar buttons around the main window, whose zoom button is hidden: $frame" ;;
esac
until_true tray_icon 100 || fail "no tray icon"
echo "with a tray: tray icon shown"
until_true "grep -q 'Open Razeduzo' '$log'" 100 || fail "no launch line in $log"
close_by_wm "$w"
until_true "! viewable $w" 50 || fail "the window stayed after the window manager closed it"
kill -0 $pid 2>/dev/null || fail "closing the window ended the program although a tray holds it"
tray_icon || fail "the tray icon went with the window"
echo "with a tray: closed window hidden, program in the tray"
timeout 20 "$prog" >"$work/out2" 2>&1 || fail "the second start did not end with status 0"
until_true "viewable $w" 50 || fail "starting again did not bring the window back"
echo "with a tray: starting again brought the window back"
stop $pid
kill $tray; wait $tray 2>/dev/null
sleep 1

# A desktop without a tray.
"$prog" >"$work/out" 2>&1 &
pid=$!
until_true '[ -n "$(main_window)" ]' 300 || fail "no main window without a tray"
w=$(main_window)
close_by_wm "$w"
if until_true "! kill -0 $pid 2>/dev/null" 100; then
  # The built-in bridge: nothing could bring a hidden window back, so closing quits.
  wait $pid; rc=$?
  [ "$rc" = 0 ] || fail "exit status $rc after closing the window"
  echo "without a tray: closing the window ended the program with status 0"
  "$prog" >"$work/out" 2>&1 &
  pid=$!
  until_true '[ -n "$(main_window)" ]' 300 || fail "starting again showed no window"
else
  # The module hides the main window, never closes it; a new start asks for it.
  viewable "$w" && fail "the window stayed after the window manager closed it"
  echo "without a tray: closing the window hid it (the module's way)"
  timeout 20 "$prog" >"$work/out2" 2>&1 || fail "the second start did not end with status 0"
  until_true "viewable $w" 50 || fail "starting again did not bring the window back"
fi
echo "without a tray: starting again showed the window"
grep -q '\[DeskBridge\] module loaded' "$log" && echo "(with the desktop bridge module)" || echo "(with the built-in bridge)"
stop $pid
echo "exit status 0 after SIGTERM"
INNER
chmod +x "$work/inner.sh"
# (A display number of this run's own to start the search from, as side by side.)
xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1280x1024x24" "$work/inner.sh" "$prog" "$work" "$frame_tool" "$screens"
