#!/usr/bin/env bash
# Installs the Debian packages of scripts/deps.txt. A no-op when all are present;
# runs apt-get update first only when something is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t pkgs < <(grep -vE '^\s*(#|$)' "$here/deps.txt" | awk '{print $1}')
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#pkgs[@]} packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The UPnP gateway only ever runs inside the NAT lab, started by the tests:
# the machine's own service stays off.
if command -v systemctl >/dev/null && [ -e /lib/systemd/system/miniupnpd.service ]; then
  $SUDO systemctl disable --now miniupnpd.service >/dev/null 2>&1 || true
fi
