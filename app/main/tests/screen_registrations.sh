#!/bin/sh
# The program's registrations as the main window meets them: the real
# program (offscreen) writes, once its launch is done, every screen request
# of the shell and the main window with whether a registration answers it,
# every secondary window with whether it is more than its placeholder, and
# the shell's neighbours with nothing installed. Each request needs a real
# factory, each window a real controller, each neighbour a manager, except
# the names listed below with why; those are printed on every run.
set -u
prog=$1
command -v jq >/dev/null || { echo "jq is missing"; exit 1; }
work=$(mktemp -d /tmp/razeduzo_screens.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" QT_QPA_PLATFORM=offscreen RUZ_TEST_SCREEN_REPORT="$work/report.json"
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME"

# Not built yet, each by a piece of work still open: "<class> [<call>]|why"
# (none now: every screen the shell asks for is built).
PENDING_SCREENS=''
PENDING_WINDOWS=''
# Names no subsystem defines: the placeholder stays for them.
PLACEHOLDER_WINDOWS='RuzMacatalystAutoUpdrageController|only ever closed by the scene manager; nothing opens a window of that name'

listed() { printf '%s\n' "$2" | cut -d'|' -f1 | grep -Fxq -- "$1"; }
why() { printf '%s\n' "$2" | grep -F -- "$1|" | head -n 1 | cut -d'|' -f2-; }

"$prog" >"$work/out" 2>&1 &
pid=$!
i=0
while [ $i -lt 300 ] && ! jq -e . "$RUZ_TEST_SCREEN_REPORT" >/dev/null 2>&1; do sleep 0.1; i=$((i + 1)); done
kill -TERM "$pid" 2>/dev/null
wait "$pid"; rc=$?
if ! jq -e . "$RUZ_TEST_SCREEN_REPORT" >/dev/null 2>&1; then
  echo "the program wrote no screen report (status $rc)"; cat "$work/out"; exit 1
fi
[ "$rc" = 0 ] || { echo "the program ended with status $rc"; cat "$work/out"; exit 1; }

failed=0
echo "screen requests of the shell and the main window:"
jq -r '.screens[] | "\(.class)\(if .call then " " + .call else "" end)|\(.kind)|\(.provided)"' "$RUZ_TEST_SCREEN_REPORT" >"$work/screens"
while IFS='|' read -r name kind provided; do
  if [ "$provided" = true ]; then
    echo "  ok       $kind $name"
    if listed "$name" "$PENDING_SCREENS"; then echo "    ON THE PENDING LIST, but now registered: take it off"; failed=1; fi
  elif listed "$name" "$PENDING_SCREENS"; then
    echo "  pending  $kind $name: $(why "$name" "$PENDING_SCREENS")"
  else
    echo "  MISSING  $kind $name: the program registers nothing for it"; failed=1
  fi
done <"$work/screens"

echo "secondary windows:"
jq -r '.windows[] | "\(.identifier)|\(.registered)|\(.placeholder)"' "$RUZ_TEST_SCREEN_REPORT" >"$work/windows"
while IFS='|' read -r id registered placeholder; do
  if [ "$registered" = true ] && [ "$placeholder" = false ]; then
    echo "  ok       $id"
    if listed "$id" "$PENDING_WINDOWS"; then echo "    ON THE PENDING LIST, but now registered: take it off"; failed=1; fi
  elif listed "$id" "$PENDING_WINDOWS"; then
    echo "  pending  $id: $(why "$id" "$PENDING_WINDOWS")"
  elif listed "$id" "$PLACEHOLDER_WINDOWS" && [ "$registered" = true ]; then
    echo "  placeholder $id: $(why "$id" "$PLACEHOLDER_WINDOWS")"
  else
    echo "  MISSING  $id: only the placeholder (registered=$registered)"; failed=1
  fi
done <"$work/windows"

missing=$(jq -r '.notInstalled[]' "$RUZ_TEST_SCREEN_REPORT" | tr '\n' ' ')
if [ -n "$missing" ]; then
  echo "neighbours with nothing installed: $missing"; failed=1
else
  echo "neighbours: each holds the manager the program installed"
fi
exit $failed
