#!/bin/sh
# The desktop entry of packaging/: valid by the Desktop Entry rules, starts the
# program with the opened address (%u) and claims the sign-in callback scheme.
# Skips (status 77) without desktop-file-validate.
set -u
entry=$1
command -v desktop-file-validate >/dev/null 2>&1 || { echo "SKIP: desktop-file-validate is not installed"; exit 77; }
desktop-file-validate "$entry" || exit 1
grep -qx 'MimeType=x-scheme-handler/x-zudadizudid-auth;' "$entry" || { echo "no scheme handler"; exit 1; }
grep -qx 'Exec=Razeduzo_download %u' "$entry" || { echo "Exec does not pass the address"; exit 1; }
echo "desktop entry: valid, claims x-scheme-handler/x-zudadizudid-auth"
