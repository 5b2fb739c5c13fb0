#!/usr/bin/env bash
# The shell harness on the lab: hostA and hostB reach the service address in
# pub through their routers and no default route exists, a daemon's mount
# namespace has its own /tmp, /run and hosts file, a stopped process gives
# its status, a shaped link delays, and neither a finished nor a killed run
# leaves a namespace, a process, a shaper or a folder behind.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../netlab.sh"
netlab_require_root
base=${1:?usage: netlab_selftest.sh RUN_BASE ZV_NETLAB}
export NETLAB_TOOL=${2:?usage: netlab_selftest.sh RUN_BASE ZV_NETLAB}

fail() { echo "FAIL: $*"; exit 1; }

# A run killed with SIGKILL leaves everything, its shaped link's hub and
# wirefilter too; the next run removes it.
{ NETLAB_SHAPE=hostA-natA=5,0,0 bash -c ". '$here/../netlab.sh'; netlab_init '$base' && netlab_up &&
         netlab_spawn sleeper hostA /dev/null sleep 300 &&
         echo \$NETLAB_PREFIX > '$base/killed.prefix'; kill -KILL \$\$" >/dev/null 2>&1; } 2>/dev/null
killed=$(cat "$base/killed.prefix" 2>/dev/null) || fail "the run to kill did not start"
rm -f "$base/killed.prefix"
# Any lab that starts meanwhile (tests run side by side) may sweep it first;
# what matters is that nothing of it remains after the next start.
left=$(ip netns pids "${killed}hostA" 2>/dev/null; ip netns pids "${killed}natA" 2>/dev/null)
ip netns list | grep -q "^${killed}hostA" || echo "note: the killed run was swept by a lab that started meanwhile"

netlab_init "$base" || fail "init"
ip netns list | grep -q "^${killed}" && fail "leftover namespaces of $killed remain"
for p in $left; do netlab_wait 5 eval "! netlab__alive $p" || fail "leftover process $p remains"; done
[ -d "$base/$killed" ] && fail "leftover folder of $killed remains"
[ -e "$NETLAB_STATE/$killed.vde" ] && fail "leftover shaper sockets of $killed remain"
echo "ok: leftovers of a killed run removed"

# hostB's link delayed 20 ms each way: its round trip to pub.
NETLAB_SHAPE=hostB-natB=20,0,0 netlab_up || fail "up"
rtt=$(netlab_exec hostB ping -c 3 -i 0.2 -W 2 "$NETLAB_SERVICE_IP" | sed -n 's|^rtt [^=]*= \([0-9.]*\)/.*|\1|p')
# At least the 40 ms asked (each leg up to 1 ms early), and short of the 80 ms
# of a delay applied twice.
[ -n "$rtt" ] && [ "${rtt%.*}" -ge 38 ] && [ "${rtt%.*}" -lt 70 ] || fail "hostB's round trip is '$rtt' ms, not about 40"
echo "ok: hostB's shaped link: $rtt ms round trip"
netlab_exec hostA ping -c 1 -W 2 "$NETLAB_SERVICE_IP" >/dev/null || fail "hostA does not reach pub"
netlab_exec hostB ping -c 1 -W 2 "$NETLAB_SERVICE_IP" >/dev/null || fail "hostB does not reach pub"
netlab_exec hostA ip -4 -o addr show dev eth0 | grep -q "inet $NETLAB_A_IP/" || fail "hostA is not $NETLAB_A_IP"
netlab_exec hostB ip -4 -o addr show dev eth0 | grep -q "inet $NETLAB_B_IP/" || fail "hostB is not $NETLAB_B_IP"
for node in pub natA natB hostA hostB hostC; do
    netlab_exec "$node" ip route | grep -q default && fail "$node has a default route"
    netlab_exec "$node" ip -6 route | grep -q default && fail "$node has an IPv6 default route"
done
echo "ok: hostA and hostB reach pub's service address, no default route anywhere"

# A daemon's view: its own /tmp and /run, the lab's names.
out="$NETLAB_DIR/view.log"
probe="zvnl-probe-$NETLAB_PREFIX"
netlab_spawn_daemon view hostA "$out" sh -c "touch /tmp/$probe; ls -A /tmp | wc -l; test -e $NETLAB_STATE && echo host-run || echo own-run;
                                        getent hosts api.test; getent hosts relay.test"
netlab_wait 10 eval '! netlab_running view' || fail "view did not end"
netlab_stop view
[ "$NETLAB_STATUS" = 0 ] || { cat "$out"; fail "view exited $NETLAB_STATUS"; }
grep -q "^$NETLAB_SERVICE_IP .*api.test" "$out" || { cat "$out"; fail "api.test does not resolve to pub"; }
grep -q "^$NETLAB_SERVICE_IP .*relay.test" "$out" || { cat "$out"; fail "relay.test does not resolve to pub"; }
[ "$(sed -n 1p "$out")" = 1 ] || { cat "$out"; fail "/tmp in the daemon's namespace is not its own"; }
[ "$(sed -n 2p "$out")" = own-run ] || { cat "$out"; fail "/run in the daemon's namespace is the host's"; }
[ -e "/tmp/$probe" ] && { rm -f "/tmp/$probe"; fail "a file of the daemon's /tmp reached the host's"; }
echo "ok: private /tmp, /run and hosts file"

# Stop: the status of a process that ends on SIGTERM, and a bound for one that ignores it.
netlab_spawn term hostB /dev/null sh -c "trap 'exit 7' TERM; touch $NETLAB_DIR/term.ready; while :; do sleep 0.1; done"
netlab_wait 5 test -e "$NETLAB_DIR/term.ready" || fail "term did not start"
netlab_stop term 5
[ "$NETLAB_STATUS" = 7 ] || fail "status after SIGTERM is '$NETLAB_STATUS', not 7"
netlab_spawn stubborn hostB /dev/null sh -c "trap '' TERM; touch $NETLAB_DIR/stubborn.ready; while :; do sleep 0.1; done"
netlab_wait 5 test -e "$NETLAB_DIR/stubborn.ready" || fail "stubborn did not start"
netlab_stop stubborn 1
netlab_running stubborn && fail "stubborn still runs"
echo "ok: stop gives the status and is bounded"

# PKI: the certificates verify against the CA for their names only.
netlab_make_pki "$NETLAB_DIR/pki" || fail "pki"
openssl verify -CAfile "$NETLAB_DIR/pki/ca.pem" -verify_hostname api.test "$NETLAB_DIR/pki/api.test.pem" >/dev/null ||
    fail "api.test certificate"
openssl verify -CAfile "$NETLAB_DIR/pki/ca.pem" -verify_hostname relay.test "$NETLAB_DIR/pki/api.test.pem" >/dev/null 2>&1 &&
    fail "api.test certificate passes for relay.test"
openssl verify -CAfile "$NETLAB_DIR/pki/ca.pem" -verify_ip "$NETLAB_SERVICE_IP" "$NETLAB_DIR/pki/service.pem" >/dev/null ||
    fail "service-address certificate"
echo "ok: test CA"

# A finished run removes all it made; check from a second shell after this one's cleanup.
prefix=$NETLAB_PREFIX dir=$NETLAB_DIR
netlab_spawn lingering hostA /dev/null sleep 300
lingering=$(netlab_pid lingering)
shapers=$(ip netns pids "${prefix}natB")
[ -n "$shapers" ] && [ -d "$NETLAB_STATE/$prefix.vde" ] || fail "hostB's link has no shaper"
netlab_cleanup
ip netns list | grep -q "^$prefix" && fail "namespaces remain after cleanup"
[ -d "$dir" ] && fail "the run folder remains"
netlab__alive "$lingering" && fail "a started process remains"
for p in $shapers; do netlab_wait 5 eval "! netlab__alive $p" || fail "the shaper's process $p remains"; done
[ -e "$NETLAB_STATE/$prefix.vde" ] && fail "the shaper's sockets remain"
echo "ok: cleanup removes namespaces, processes, shapers and the folder"
echo PASS
