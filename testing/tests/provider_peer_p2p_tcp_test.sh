#!/bin/sh
# The P2P-TCP server alone, tried as a new user would: it says where it
# listens, its TLS certificate verifies against the CA it wrote, and the
# record shows the client's upgrade lines and its login with the index it got.
peer=$1
command -v openssl >/dev/null || { echo "no openssl command here"; exit 0; }
d=$(mktemp -d) || exit 1
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid"; rm -rf "$d"; }
trap cleanup EXIT
"$peer" --p2p-tcp 127.0.0.1:0 --ca-out "$d/ca.pem" --record "$d/f.jsonl" >"$d/out" &
pid=$!
i=0
while ! grep -q '^p2p tcp server listening on ' "$d/out" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
at=$(sed -n 's/^p2p tcp server listening on //p' "$d/out")
[ -n "$at" ] || { echo "the server did not come up"; exit 1; }
# The upgrade lines, then a login (0x60001) for 127.0.0.1:5000 with the key "abc".
{
  printf 'POST remote KWREMT/1.0\r\nHost: %s\r\nUser-Agent: ZudadizuDid/6.15.2 (mac; x64; local)\r\n\r\n' "$at"
  printf '\000\000\000\000\000\000\000\000\044\000\000\000\001\000\006\000\000\000\000\000'
  printf '\001\000\000\177\210\023\054\174\003\000\000\000abc\000'
  sleep 1
} | timeout 10 openssl s_client -quiet -no_ign_eof -connect "$at" -CAfile "$d/ca.pem" -verify_return_error >/dev/null 2>"$d/tls" ||
  { echo "TLS failed:"; cat "$d/tls"; exit 1; }
i=0
while ! grep -q '"event":"login"' "$d/f.jsonl" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
grep -q '"event":"upgrade"' "$d/f.jsonl" || { echo "no upgrade record"; cat "$d/f.jsonl"; exit 1; }
grep '"event":"upgrade"' "$d/f.jsonl" | grep -q '"ok":true' || { echo "upgrade not taken"; cat "$d/f.jsonl"; exit 1; }
grep '"event":"login"' "$d/f.jsonl" | grep -q '"key":"abc"' || { echo "no login record"; cat "$d/f.jsonl"; exit 1; }
grep '"event":"login"' "$d/f.jsonl" | grep -q '"local_ip":"127.0.0.1"' || { echo "login address"; cat "$d/f.jsonl"; exit 1; }
echo PASS
