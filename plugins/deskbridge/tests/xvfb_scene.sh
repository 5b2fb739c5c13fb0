#!/bin/sh
# Runs an X11 scene ($1: the bridge's, or a screen suite's program) on a
# virtual X server with openbox as the window manager (further arguments go
# to the scene). Skips (77) without xvfb-run, openbox, xdotool or xprop.
set -u
for tool in xvfb-run openbox xdotool xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (packages xvfb, openbox, xdotool, x11-utils)"; exit 77
  fi
done
work=$(mktemp -d /tmp/deskbridge_xvfb.XXXXXX)
trap 'rm -rf "$work"' EXIT
# No OpenGL integration for Qt's xcb plugin: none of these windows draws
# with OpenGL, and its probe at the start loads mesa's software driver,
# which leaks a block that LeakSanitizer reports at the exit, after the
# driver was unloaded, so that no suppression can name it.
export XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none
cat >"$work/inner.sh" <<'INNER'
#!/bin/sh
openbox >/dev/null 2>&1 &
wm=$!
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; do
  i=$((i + 1)); [ $i -gt 50 ] && { echo "FAIL: no window manager"; kill $wm; exit 1; }
  sleep 0.1
done
"$@"; rc=$?
kill $wm; wait $wm 2>/dev/null
exit $rc
INNER
chmod +x "$work/inner.sh"
# The search for a free display starts at a number of this run's own: runs
# side by side that start from one number can take the same one.
xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1440x900x24" "$work/inner.sh" "$@"
