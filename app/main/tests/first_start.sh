#!/bin/sh
# A new user's first two starts of the real program (offscreen, no session
# bus, so the keychain is the 0600 file): the first writes the ten default
# settings and one device UUID, the second keeps that UUID.
set -u
prog=$1
# The version the build gave the program (its one setting, in the tree's cache).
version=$(sed -n 's/^ZV_VERSION:STRING=//p' "$(dirname "$prog")/../../CMakeCache.txt")
work=$(mktemp -d /tmp/razeduzo_first.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" QT_QPA_PLATFORM=offscreen
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME"
settings="$HOME/.config/Razeduzo/vynent.json"
keychain="$HOME/.local/share/Razeduzo/keychain.json"
log="$HOME/.local/state/Razeduzo/logs/Razeduzo_$(date +%Y-%m-%d).log"

written() { grep -c 'L234' "$log" 2>/dev/null || true; }

# Waits for this start's settings write (so its signal handler is in place),
# then for the keychain item, then ends the program.
start_and_stop() {
  before=$(written)
  "$prog" >"$work/out" 2>&1 &
  pid=$!
  i=0
  while [ $i -lt 300 ] && [ "$(written)" = "$before" ]; do sleep 0.1; i=$((i + 1)); done
  i=0
  while [ $i -lt 100 ] && ! grep -q 'KEY_UUID' "$keychain" 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
  kill -TERM "$pid"
  wait "$pid"; rc=$?
  if [ "$rc" != 0 ]; then echo "exit status $rc"; cat "$work/out"; exit 1; fi
}

uuid_of() {
  jq -r '.items[] | select(.attributes.service == "KEY_UUID") | .secret' "$keychain" | base64 -d | jq -r .key_uuid
}

start_and_stop
# The log opens with the launch line, then the region restored (none stored
# for a new user: the default), then the start-up managers in their order.
line1=$(sed -n 1p "$log" | cut -d' ' -f3-)
line2=$(sed -n 2p "$log" | cut -d' ' -f3-)
if [ "$line1" != "v$version [Info] ***** Open Razeduzo $version.1*****" ] || ! echo "$line2" | grep -qF "v$version [Info] [DynamicDomain] No region in storage"; then
  echo "the log opens with:"; head -3 "$log"; exit 1
fi
order=$(grep -o 'RuzMessageDB\] table ready: message2025611\|AppDelegate\] RuzOcRpcAcceptor sharedAdapter\|AppDelegate\] RuzRpcVpnManager config\|SSL校验同步\|AppDelegate\] RuzVpnManager defaultManager' "$log" | head -5 | tr '\n' ';')
if [ "$order" != 'RuzMessageDB] table ready: message2025611;AppDelegate] RuzOcRpcAcceptor sharedAdapter;AppDelegate] RuzRpcVpnManager config;SSL校验同步;AppDelegate] RuzVpnManager defaultManager;' ]; then
  echo "start-up order in the log: $order"; exit 1
fi
# The analytics package, configured first, starts once the track address
# has been looked up off the main queue.
grep -q 'Analytics\] started, track address https://' "$log" || { echo "the analytics package did not start"; exit 1; }
expected='{"advShow":false,"autoConnectAfterLogon":true,"autoLaunch":true,"autoLogon":true,"debugLog":false,"httpsVerify":true,"privateDomain":"","proxyDetection":true,"usePrivateDomain":false,"workBackground":false}'
got=$(jq -cS . "$settings")
if [ "$got" != "$expected" ]; then echo "settings after the first start: $got"; exit 1; fi
for f in "$settings" "$keychain"; do
  mode=$(stat -c %a "$f")
  if [ "$mode" != 600 ]; then echo "$f has mode $mode"; exit 1; fi
done
items=$(jq '.items | length' "$keychain")
first=$(uuid_of)
if [ "$items" != 1 ] || ! echo "$first" | grep -Eq '^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$'; then
  echo "keychain after the first start: $items items, UUID '$first'"; cat "$keychain"; exit 1
fi
if [ -f /etc/machine-id ] && grep -qi "$(tr -d '\n-' </etc/machine-id)" "$keychain"; then
  echo "the machine id itself was stored"; exit 1
fi
start_and_stop
second=$(uuid_of)
if [ "$second" != "$first" ]; then echo "UUID changed over a restart: $first -> $second"; exit 1; fi
echo "first start: defaults and UUID $first; restart kept it"
