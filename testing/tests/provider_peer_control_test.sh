#!/bin/sh
# The relay as a process of its own, driven through its control socket by the
# peer's own control client: an answer that says "ok" exits 0, a refused
# command exits non-zero.
peer=$1 fixture=$2
d=$(mktemp -d) || exit 1
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid"; rm -rf "$d"; }
trap cleanup EXIT
"$peer" --fixture "$fixture" --relay-port 0 --relay-only --relay-control "$d/c.sock" --ready-file "$d/ready" >/dev/null &
pid=$!
i=0
while [ ! -s "$d/ready" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$d/ready" ] || { echo "the relay did not come up"; exit 1; }
out=$("$peer" --control "$d/c.sock" '{"cmd": "stats"}') || { echo "stats: $out"; exit 1; }
echo "$out" | grep -q '"joins":0' || { echo "stats: $out"; exit 1; }
if out=$("$peer" --control "$d/c.sock" '{"cmd": "drop", "member": 1001}'); then echo "drop of nobody: $out"; exit 1; fi
echo "$out" | grep -q 'not joined' || { echo "drop: $out"; exit 1; }
if "$peer" --control "$d/none.sock" '{"cmd": "stats"}' 2>/dev/null; then echo "no socket, yet ok"; exit 1; fi
echo PASS
