#!/usr/bin/env bash
# package_wait.sh DIR: the CTest test "package.wait", which the package's
# tests on a booted systemd (DebianPackageOnSystemd) need first (a CTest
# fixture). scripts/test.sh makes the package beside the tests: it writes
# DIR/building (the maker's process id) when it starts and DIR/made or
# DIR/failed when it ends. This waits, a poll every two seconds that costs
# no processor time, until one of those is there or the maker is gone, so the
# suite starts once the package is. Without DIR/building (a tree whose
# package is made otherwise, or not at all) it ends at once, and the suite
# then finds the package or skips with its reason.
set -uo pipefail
dir=${1:?usage: package_wait.sh DIR}
[ -r "$dir/building" ] || { echo "package_wait: no package is being made in $dir"; exit 0; }
maker=$(head -n 1 "$dir/building")
t0=$SECONDS
# Bounded by the test's TIMEOUT as well; a cold package on two busy cores
# takes about a quarter of an hour at the lowest priority.
while [ $((SECONDS - t0)) -lt 3500 ]; do
    if [ -e "$dir/made" ]; then
        echo "package_wait: the package was made, after $((SECONDS - t0)) s of waiting"
        exit 0
    fi
    if [ -e "$dir/failed" ]; then
        echo "package_wait: the package was not made (scripts/test.sh prints why)"
        exit 0
    fi
    if ! kill -0 "$maker" 2>/dev/null; then
        echo "package_wait: the package's maker (process $maker) ended without a result"
        exit 0
    fi
    sleep 2
done
echo "package_wait: no package after $((SECONDS - t0)) s"
exit 1
