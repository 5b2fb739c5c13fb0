#!/usr/bin/env bash
# The self-upgrade end to end as a user meets it: the test peers offer
# version 4.0.6 with a harmless Debian package made and signed at test time;
# in hostA the daemon has a root-owned copy of the public key, its private
# upgrade folder and a dpkg root in the run folder; the real program runs as
# an ordinary user, offscreen, driven through its inspector. The tray's
# update check shows "v4.0.6" with its notes; "Download and install" opens
# the download window, which fetches the package and its signature into the
# user's cache folder, checks the MD5 and asks the daemon to install: the
# daemon verifies the signature with its key and dpkg installs into the run's
# root (event 148 "upgrade ok"). A package whose signature is of other bytes
# is refused ("pkg verify failed"): nothing is installed and the main window
# tells the user. The host's package database is untouched; no secret reaches
# any log. PNGs under <build>/screens/e2e_app_upgrade/.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/app_lib.sh"
netlab_require_root
build=${1:?usage: app_upgrade_test.sh BUILD_DIR}
for tool in dpkg-deb dpkg-query openssl jq; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
e2e_init "$build" || exit 1
app_init "$build" "${APP_TEST_USER:-nobody}" || e2e_fail "the application's user cannot be set up"
SCREENS_OUT=$build/screens/e2e_app_upgrade
rm -rf "$SCREENS_OUT"
keep_screens() { mkdir -p "$SCREENS_OUT" && cp "$APP_SCREENS"/*.png "$SCREENS_OUT"/ 2>/dev/null; }
host_db=$(md5sum /var/lib/dpkg/status | cut -d' ' -f1)

# The package, its signing key and the daemon's folders, all in the run.
UP=$NETLAB_DIR/upgrade
mkdir -p "$UP/pkg/DEBIAN" "$UP/pkg/usr/share/zv-upgrade-e2e" "$UP/root/var/lib/dpkg/info" \
    "$UP/root/var/lib/dpkg/updates" "$UP/root/var/lib/dpkg/triggers" "$UP/published"
: > "$UP/root/var/lib/dpkg/status"
: > "$UP/root/var/lib/dpkg/available"
printf 'Package: zv-upgrade-e2e\nVersion: 4.0.6\nArchitecture: all\nMaintainer: t <t@t>\nDescription: test\n' \
    > "$UP/pkg/DEBIAN/control"
echo "installed by the upgrade scene" > "$UP/pkg/usr/share/zv-upgrade-e2e/marker"
PKG=$UP/published/zv-upgrade-e2e_4.0.6_all.deb
dpkg-deb --root-owner-group --build "$UP/pkg" "$PKG" >/dev/null || e2e_fail "no package"
(umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$UP/key.pem" 2>/dev/null) ||
    e2e_fail "no signing key"
openssl pkey -in "$UP/key.pem" -pubout -out "$UP/upgrade-key.pem" 2>/dev/null || e2e_fail "no public key"
chown root:root "$UP/upgrade-key.pem" && chmod 644 "$UP/upgrade-key.pem"
openssl dgst -sha256 -sign "$UP/key.pem" -out "$PKG.sig" "$PKG" || e2e_fail "no signature"
e2e_ok "a package and its signature made; the daemon's key is root's ($(stat -c '%U %a' "$UP/upgrade-key.pem"))"

netlab_exec hostA ip route replace default via "$NETLAB_A_GW" || app_fail "no default route in hostA"
e2e_start_peers --upgrade-package "$PKG"
e2e_start_daemon bob hostB bob
app_start_daemon svc --upgrade-key "$UP/upgrade-key.pem" --upgrade-dir "$UP/work" --upgrade-dpkg-root "$UP/root"
app_start
netlab_wait 20 eval '[ -n "$(app_log)" ]' || app_fail "the program wrote no log"
app_wait_log "\[RuzOcRpcAcceptor\] RPC 初始化完成，状态: Ready" 30 || app_fail "the program's link never became ready"
DLOG=$(e2e_log svc)

# The tray's update check, then the prompt with the offered version and its notes.
check_and_download()
{
    local said
    said=$(app_inspect '{"cmd":"trigger","name":"statusMenu","action":"MENU_kUpload"}' 2>&1) ||
        app_fail "no update item in the tray menu: $said"
    netlab_wait 20 app_shown upgradeNotes || app_fail "no upgrade prompt with notes"
    case "$(app_text upgradeMessage)" in
    *v4.0.6) ;;
    *) app_fail "the prompt shows \"$(app_text upgradeMessage)\", not v4.0.6" ;;
    esac
    sleep 1  # the notes page paints
    # The prompt cannot know what the daemon will make of the package: the
    # second offer looks as the first, so only the first is kept as a picture.
    if [ "$1" = signed ]; then
        app_screen "$1-prompt" >/dev/null || app_fail "no PNG of the prompt"
    fi
    # The download window may come and go within a second (a small package
    # on loopback), quicker than a look through the inspector on a loaded
    # machine: its registration in the program's log counts.
    local opened
    opened=$(windows_opened)
    app_click upgradeConfirmButton
    netlab_wait 20 eval '[ "$(windows_opened)" -gt '"$opened"' ]' || app_fail "no download window"
}
windows_opened() { grep -c "注册窗口 - identifier: RuzMacatalystUpdrageController" "$(app_log)" || true; }
installs() { netlab_count_lines "$DLOG" "\[rpc\] UpgradePkg\["; }

check_and_download signed
netlab_wait_line "$E2E_API_RECORD" '"path":"/softwares/RUZ_ENT_VISITOR_MAC_LOCAL/publish"' 5 ||
    app_fail "the peer saw no version check"
grep '"/softwares/RUZ_ENT_VISITOR_MAC_LOCAL/publish"' "$E2E_API_RECORD" |
    grep -qF "$(sed -n 's/^ZV_VERSION:STRING=//p' "$build/CMakeCache.txt")" ||
    app_fail "the version check did not name the running version"
netlab_wait 30 eval '[ "$(installs)" -ge 1 ]' || app_fail "the daemon got no install request"
netlab_wait_line "$(app_log)" "收到事件 event_id=148" 60 || app_fail "no upgrade result (148) reached the program"
netlab_has_line "$DLOG" "pkg verify failed" && app_fail "the daemon refused the signed package"
netlab_exec hostA dpkg-query --admindir="$UP/root/var/lib/dpkg" -W -f '${Package} ${Version} ${Status}\n' zv-upgrade-e2e \
    | grep -q "zv-upgrade-e2e 4.0.6 install ok installed" || app_fail "dpkg's root does not list the package"
[ -f "$UP/root/usr/share/zv-upgrade-e2e/marker" ] || app_fail "the package's file is not in dpkg's root"
cache=$APP_HOME/cache/Razeduzo/vynent
[ "$(stat -c %a "$cache")" = 700 ] || app_fail "the cache folder is not 0700"
[ "$(stat -c %a "$cache/RuzEnterprise_macOS.pkg")" = 600 ] || app_fail "the package is not 0600"
netlab_wait 10 eval '! app_shown downloadConfirmButton' || app_fail "the download window stayed open"
e2e_ok "signed: downloaded into $cache (0700, 0600), installed into dpkg's root; the window closed"

# A signature of other bytes: refused, nothing installed, the user told.
head -c 72 /dev/urandom > "$PKG.sig"
before=$(installs)
check_and_download refused
netlab_wait 30 eval '[ "$(installs)" -gt $before ]' || app_fail "the daemon got no second install request"
netlab_wait_line "$DLOG" "pkg verify failed: bad signature" 30 || app_fail "the daemon did not refuse the package"
netlab_wait 20 app_shown alertMessage || {
    app_inspect '{"cmd":"find","name":"alertMessage"}'
    app_screen refused-missing mainWindow
    keep_screens
    app_fail "the user was not told of the failed install"
}
shot=$(app_screen refused-install mainWindow) || app_fail "no PNG of the failure"
netlab_exec hostA dpkg-query --admindir="$UP/root/var/lib/dpkg" -W zv-upgrade-e2e >/dev/null 2>&1 ||
    app_fail "the first install is gone"
[ "$(md5sum /var/lib/dpkg/status | cut -d' ' -f1)" = "$host_db" ] || app_fail "the host's package database changed"
e2e_ok "other bytes signed: \"pkg verify failed\", the alert shown ($(basename "$shot")); the host's dpkg untouched"

keep_screens
E2E_EXTRA_LOGS+=("$UP/work")
grep -rqF -- "$(sed -n 2p "$UP/key.pem")" "$NETLAB_DIR"/*.out "$NETLAB_DIR"/logs-* "$APP_HOME/state" 2>/dev/null &&
    app_fail "the signing key reached a log"
rm -f "$UP/key.pem"
app_stop
netlab_stop svc 10 TERM
e2e_pass
