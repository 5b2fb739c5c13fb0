#!/usr/bin/env bash
# package_stage.sh DIR JOBS: the package stage of scripts/test.sh, which runs
# it beside its fuzzing and tests stages. Makes the Debian package of the
# deliverables twice into DIR, signed with a key made for the run (never one
# of the tree's): the next version first, then the tree's own, which
# rebuilds one file (scripts/package.sh, tree build/package), at the lowest
# processor and disk priority. Writes DIR/made or DIR/failed at its end
# (scripts/package_wait.sh waits for them) and prints its wall and processor
# seconds as test.sh prints a stage's.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
pkg=${1:?usage: package_stage.sh DIR JOBS}
jobs=${2:?usage: package_stage.sh DIR JOBS}
t0=$SECONDS
# The idle scheduling class where the machine has it: every test's thread that
# wakes takes the processor from the build at once, which a niced build still
# delays by a slice (a lone-frame round trip of 3.4 ms against its 3 ms bound).
if command -v chrt >/dev/null && chrt --idle 0 true 2>/dev/null; then low=(chrt --idle 0); else low=(nice -n 19); fi
command -v ionice >/dev/null && low+=(ionice -c 3)
made=0
(umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$pkg/upgrade-test-key.pem" 2>/dev/null) &&
current=$(sed -n 's/^set(ZV_VERSION "\([0-9.]*\)".*/\1/p' cmake/ZvInstallPaths.cmake) &&
next=${current%.*}.$((${current##*.} + 1)) &&
JOBS=$jobs "${low[@]}" scripts/package.sh --build build/package --out "$pkg" --sign "$pkg/upgrade-test-key.pem" \
    --version "$next" | tail -n 3 &&
JOBS=$jobs "${low[@]}" scripts/package.sh --build build/package --out "$pkg" --sign "$pkg/upgrade-test-key.pem" \
    | tail -n 3 && made=1
if [ "$made" = 1 ]; then
    touch "$pkg/made"
else
    echo "test.sh: the package was not made"
    touch "$pkg/failed"
fi
# Processor seconds of this script's children, user and system.
read -r u s < <(awk -v hz="$(getconf CLK_TCK)" '{ printf "%d %d\n", $16 / hz, $17 / hz }' /proc/$$/stat)
echo "test.sh: package (beside the stages after it): $((SECONDS - t0)) s wall, $u s user, $s s system"
[ "$made" = 1 ]
