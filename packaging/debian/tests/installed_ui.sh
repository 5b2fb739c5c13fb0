#!/bin/sh
# Drives the installed program on the desktop of installed_desktop.sh from
# outside, as its user does: keys and clicks on its real windows through the
# X server (xdotool), found by their titles and sizes; a PNG of the whole
# screen for each step that shows something. Nothing of it is in the program.
# Run as the desktop's user. Positions are those of the window's content
# (800 x 548 under its own title bar and the menu bar), which is fixed.
#
#   installed_ui.sh sign-in ACCOUNT PASSWORD_FILE  the login form: the account, the password
#                                 (read from the file, never on a command line), the
#                                 agreement ticked, "Sign in" (a PNG of the form before it)
#   installed_ui.sh check-update [STEP]  the side bar's settings menu, "Check for updates"
#   installed_ui.sh menu-bar-update [STEP]  the menu bar's application menu, "Check for Updates..."
#                                 (each with a PNG of the open menu)
#   installed_ui.sh press-install the offer's "Download and install"
#   installed_ui.sh close-window W H  the close button of the program's window of W x H
#   installed_ui.sh click X Y     a click at (X, Y) of the main window's content
#   installed_ui.sh shot NAME     a PNG of the screen as $HOME/.desktop/screens/NAME.png
#   installed_ui.sh windows       the program's windows: id, size, position, title
#   installed_ui.sh wait-window W H SECONDS  waits for a window of the program of W x H
set -u
d=$HOME/.desktop
[ -r "$d/env" ] || { echo "no desktop ($d/env)"; exit 1; }
DISPLAY=$(sed -n 's/^DISPLAY=//p' "$d/env")
export DISPLAY

# The program's visible windows: "id width height x y".
windows() {
    xdotool search --onlyvisible --classname Razeduzo_download 2>/dev/null | while read -r w; do
        xwininfo -id "$w" 2>/dev/null | awk -v id="$w" '
            /Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
            /Width:/ {w=$2} /Height:/ {h=$2} END {print id, w, h, x, y}'
    done
}
# The main window: 800 wide, its content's 548 with the title and menu bars above.
main_window() { windows | awk '$2 == 800 && $3 >= 548 && $3 < 650 {print $1; exit}'; }
# Waits up to $2 tenths of a second for the shell condition $1.
until_true() {
    i=0
    while [ $i -lt "$2" ]; do eval "$1" && return 0; sleep 0.1; i=$((i + 1)); done
    return 1
}
# A click at (X, Y) of the main window's content, the window raised first.
click() {
    w=$(main_window)
    [ -n "$w" ] || { echo "no main window"; return 1; }
    h=$(xwininfo -id "$w" | awk '/Height:/ {print $2}')
    # The content's top: the window's height less its 548.
    top=$((h - 548))
    xdotool windowactivate --sync "$w" >/dev/null 2>&1 || xdotool windowfocus --sync "$w"
    xdotool mousemove --window "$w" "$1" $((top + $2)) sleep 0.2 click 1
    sleep 0.3
}
shot() {
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$d/screens/$1.png" 2>/dev/null &&
        echo "screen: $d/screens/$1.png"
}

case ${1:-} in
sign-in)
    account=${2:?an account} pwfile=${3:?a password file}
    until_true '[ -n "$(main_window)" ]' 300 || { echo "no main window"; exit 1; }
    click 436 175 || exit 1
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 30 -- "$account"
    click 436 227 || exit 1
    tr -d '\n' <"$pwfile" | xdotool type --delay 30 --file -
    # The agreement's box, then the button.
    click 303 457 || exit 1
    shot sign-in-form
    click 436 329 || exit 1
    ;;
check-update)
    # The settings button at the foot of the side bar, then its "Check for updates".
    click 37 486 || exit 1
    sleep 1
    shot "${2:-settings}-menu"
    click 154 256
    ;;
menu-bar-update)
    w=$(main_window)
    [ -n "$w" ] || { echo "no main window"; exit 1; }
    h=$(xwininfo -id "$w" | awk '/Height:/ {print $2}')
    # The application's menu is the menu bar's first, just above the content;
    # its items: About, Check for updates, Quit (the app's menus give each
    # item 32 pixels with a separator between).
    xdotool windowactivate --sync "$w" >/dev/null 2>&1 || xdotool windowfocus --sync "$w"
    xdotool mousemove --window "$w" 39 $((h - 548 - 10)) sleep 0.2 click 1 sleep 0.8
    shot "${2:-application}-menu"
    xdotool mousemove --window "$w" 96 $((h - 548 + 47)) sleep 0.2 click 1
    ;;
press-install) click 491 403 ;;
close-window)
    # The close button at the right of the window's own title bar.
    w=$(windows | awk -v w="${2:?width}" -v h="${3:?height}" '$2 == w && $3 == h {print $1; exit}')
    [ -n "$w" ] || { echo "no window of $2 x $3"; exit 1; }
    xdotool mousemove --window "$w" $(($2 - 19)) 13 sleep 0.2 click 1
    ;;
shot) shot "${2:?a name}" ;;
windows)
    windows | while read -r id w h x y; do echo "$id ${w}x$h+$x+$y $(xdotool getwindowname "$id")"; done
    ;;
click) click "${2:?x}" "${3:?y}" ;;
wait-window)
    until_true "windows | awk -v w=$2 -v h=$3 '\$2 == w && \$3 == h {f=1} END {exit !f}'" $(($4 * 10))
    ;;
*) sed -n '2,22p' "$0"; exit 2 ;;
esac
