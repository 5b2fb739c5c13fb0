#!/usr/bin/env bash
# As a new user would see it: alice's daemon sits behind natA (port
# restricted) whose LAN side runs a UPnP gateway (miniupnpd), and her
# session lists three P2P servers in pub whose lines are 20, 40 and 80 ms
# away (delayed by zv_delay_tun in hostA, so no netem is needed). The log
# names the fastest line, the daemon logs in to that server, the log shows
# the gateway found, and the gateway lists the daemon's mapping.
set -uo pipefail
. "$(dirname "$0")/e2e_lib.sh"
netlab_require_root
for tool in /usr/sbin/miniupnpd /usr/bin/upnpc nft; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: needs $tool (miniupnpd-nftables, miniupnpc, nftables)"; exit 77; }
done
[ -r /dev/net/tun ] || { echo "SKIPPED: needs /dev/net/tun for the delaying forwarder"; exit 77; }
build=${1:?usage: upnp_lines_test.sh BUILD_DIR}
E2E_NAT_MODES=port-restricted,route
e2e_init "$build" || exit 1
DELAY_TUN=$build/testing/zv_delay_tun
[ -x "$DELAY_TUN" ] || e2e_fail "not built: $DELAY_TUN"

# Alice's session names three lines; the slowest is her default server.
declare -A LINE_MS=([203.0.113.11]=40 [203.0.113.12]=20 [203.0.113.13]=80)
FASTEST=203.0.113.12:3478
servers='[{"host": "203.0.113.11:3478", "key": "p2pkey-alice", "line": "west"}, {"host": "203.0.113.12:3478", "key": "p2pkey-alice", "line": "east"}, {"host": "203.0.113.13:3478", "key": "p2pkey-alice", "line": "north"}]'
sed -e 's/"p2p_address": "127.0.0.1", "p2p_key": "p2pkey-alice"/"p2p_address": "203.0.113.13:3478", "p2p_key": "p2pkey-alice"/' \
    -e "s/\"p2p_servers\": \[{\"host\": \"127.0.0.1\", \"key\": \"p2pkey-alice\", \"line\": \"lo\"}\]/\"p2p_servers\": $servers/" \
    "$E2E_FIXTURE" > "$NETLAB_DIR/fixture.json"
grep -q '"line": "north"' "$NETLAB_DIR/fixture.json" || e2e_fail "the fixture's P2P server list did not change"
E2E_FIXTURE=$NETLAB_DIR/fixture.json

# The P2P servers in pub.
netlab_spawn p2p pub "$NETLAB_DIR/p2p.out" "$E2E_PEER" --p2p-udp 203.0.113.11:3478 --p2p-udp 203.0.113.12:3478 \
    --p2p-udp 203.0.113.13:3478 --p2p-record "$NETLAB_DIR/p2p.jsonl"
netlab_wait 15 eval "[ \$(netlab_count_lines '$NETLAB_DIR/p2p.out' '^p2p server listening on ') -ge 3 ]" ||
    e2e_fail "the P2P servers did not start"

# The lines' delays, on the way out of hostA.
delay_args=()
for host in "${!LINE_MS[@]}"; do delay_args+=(--delay "$host=${LINE_MS[$host]}"); done
netlab_spawn delay hostA "$NETLAB_DIR/delay.out" "$DELAY_TUN" --dev zvdly0 --mark 0x33 --table 133 \
    --src "$NETLAB_A_IP" "${delay_args[@]}"
netlab_wait_line "$NETLAB_DIR/delay.out" "^delay tun zvdly0 ready" 10 || e2e_fail "the delaying forwarder did not start"
for host in "${!LINE_MS[@]}"; do
    rtt=$(netlab_exec hostA ping -c 3 -i 0.2 -W 2 "$host" | sed -n 's|^rtt [^=]*= \([0-9.]*\)/.*|\1|p')
    [ -n "$rtt" ] && [ "${rtt%.*}" -ge "${LINE_MS[$host]}" ] && [ "${rtt%.*}" -lt $((LINE_MS[$host] + 15)) ] ||
        e2e_fail "the line to $host answers in '${rtt}' ms, not about ${LINE_MS[$host]} ms"
done
e2e_ok "lines at 40, 20 and 80 ms"

# The UPnP gateway on natA's LAN side (its external address is one the lab
# does not route: the gateway refuses the lab's reserved ranges).
cat > "$NETLAB_DIR/upnp.nft" <<'EOF'
table inet zvupnp {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain postrouting_miniupnpd { }
}
EOF
netlab_exec natA nft -f "$NETLAB_DIR/upnp.nft" || e2e_fail "the gateway's tables did not load"
cat > "$NETLAB_DIR/miniupnpd.conf" <<'EOF'
ext_ifname=wan0
listening_ip=lan0
port=5555
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
ext_ip=11.0.0.101
uuid=fc4ec57e-b051-11db-88f8-0060085db3f6
upnp_table_name=zvupnp
upnp_nat_table_name=zvupnp
allow 1024-65535 10.201.1.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
netlab_spawn gateway natA "$NETLAB_DIR/miniupnpd.out" miniupnpd -d -f "$NETLAB_DIR/miniupnpd.conf" \
    -P "$NETLAB_DIR/miniupnpd.pid"
# The gateway's list as another device (hostC) sees it.
gateway_list() { netlab_exec hostC upnpc -m 10.201.1.3 -l 2>&1; }
netlab_wait 15 eval "gateway_list | grep -q 'ExternalIPAddress = 11.0.0.101'" || e2e_fail "the gateway does not answer"
e2e_ok "UPnP gateway on natA"

e2e_start_peers
# The lab has no default route, so the outbound address is named.
e2e_start_daemon alice hostA alice --outputip "$NETLAB_A_IP"
netlab_wait_line "$(e2e_log alice)" "\[VpnNetworkBase\] joined group OK" 60 || e2e_fail "alice did not join"

log=$(e2e_log alice)
netlab_wait_line "$log" "\[VpnProbeLine\] SmartProbe probe over, best line is " 60 || e2e_fail "the line probe did not end"
best=$(sed -n 's/.*\[VpnProbeLine\] SmartProbe probe over, best line is \([^ ]*\).*/\1/p' "$log" | tail -n 1)
[ "$best" = "$FASTEST" ] || e2e_fail "the log names $best as the best line, not $FASTEST"
# The P2P module takes that line's server (the TCP side names it) and logs in.
netlab_wait_line "$log" "\[VpnP2PManager\] connect p2p tcp server \($FASTEST\)" 30 ||
    e2e_fail "the P2P module did not take the server of the fastest line"
netlab_wait_line "$log" "\[p2p_server_connect\] login p2p server OK\(ipv4\)" 30 || e2e_fail "alice did not log in to $FASTEST"
e2e_ok "the log names the fastest line $FASTEST"

netlab_wait_line "$log" "\[upnpmanager\] UPNP discovery OK, device: " 60 || e2e_fail "the log shows no UPnP gateway"
netlab_wait 60 eval "gateway_list | grep -q 'ruz_linux_'" || e2e_fail "the gateway lists no mapping of alice: $(gateway_list)"
mapping=$(gateway_list | grep 'ruz_linux_')
echo "$mapping" | grep -q "UDP.*->$NETLAB_A_IP:" || e2e_fail "the mapping does not lead to hostA: $mapping"
e2e_ok "the gateway lists alice's mapping: $(echo "$mapping" | tr -s ' ')"

netlab_stop alice 20
[ "$NETLAB_STATUS" = 0 ] || e2e_fail "alice exited with $NETLAB_STATUS on SIGTERM"
e2e_pass
