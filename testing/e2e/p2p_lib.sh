# The direct-path scene, sourced after e2e_lib.sh by the direct-path tests,
# the README's lab command and bench/netlab_p2p.sh (bash, root): the lab's
# routers translate as asked, pub holds the web API, the relay, the
# NAT-detection server (three addresses) and the P2P forward server (its
# reliable-UDP and its TLS side on one address), and the two daemons detect
# their NAT types there, log in to the P2P server over UDP and TCP and
# negotiate a direct path through the relay.
#
#   p2p_init BUILD_DIR MODES [RUN_BASE]   e2e_init with "MODE_A[,MODE_B]"
#   p2p_start_servers                     web API, relay, NAT detection, P2P server (UDP, TCP)
#   p2p_start_forward_server              NAT detection and the P2P server alone
#   p2p_start_daemon NAME NODE ACCOUNT [OPTIONS...]
#   p2p_wait_direct NAME MEMBER SECONDS   the daemon logged a direct session with MEMBER
#   p2p_path_up NAME MEMBER               that session is up now (its last event)
#   p2p_session_ends / p2p_wait_session_end A B SECONDS   the session's end on both sides
#   p2p_relay_frames MEMBER               0x80007 frames the relay got from MEMBER
#   p2p_server_forwards INDEX             forwards the P2P server passed to INDEX
#   p2p_drop_between_nats on|off          natA drops UDP and TCP to and from natB

P2P_SERVER="$NETLAB_SERVICE_IP:7000"
P2P_NATDETECT="203.0.113.11:3478,203.0.113.12:3479,203.0.113.13:3480"
P2P_NATDETECT_A="203.0.113.11:3478"
P2P_NAT_A_OUT=203.0.113.101
P2P_NAT_B_OUT=203.0.113.102
P2P_HOST_C_IP=10.201.1.3
P2P_KEY=labkey

p2p_init()
{
    local build=$1 modes=$2 base=${3:-$1/e2e-runs}
    E2E_NAT_MODES=$modes e2e_init "$build" "$base" || return 1
    P2P_RECORD=$NETLAB_DIR/p2p.jsonl
}

p2p_start_servers()
{
    e2e_start_peers
    p2p_start_forward_server
}

# The NAT-detection server and the P2P forward server alone, in pub.
p2p_start_forward_server()
{
    netlab_spawn p2p pub "$NETLAB_DIR/p2p.out" "$E2E_PEER" --natdetect "$P2P_NATDETECT" \
        --natdetect-record "$NETLAB_DIR/natdetect.jsonl" --p2p-udp "$P2P_SERVER" --p2p-tcp "$P2P_SERVER" \
        --cert "$NETLAB_DIR/pki/service.pem" --key "$NETLAB_DIR/pki/service.key" --p2p-record "$P2P_RECORD"
    netlab_wait_line "$NETLAB_DIR/p2p.out" "^p2p server listening on " 15 || e2e_fail "the P2P server did not start"
    netlab_wait_line "$NETLAB_DIR/p2p.out" "^p2p tcp server listening on " 15 ||
        e2e_fail "the P2P-TCP server did not start"
}

# The daemon finds its NAT type at the lab's detection server and logs in to
# the lab's P2P server (the fixture names loopback ones).
p2p_start_daemon()
{
    local name=$1 node=$2 account=$3
    shift 3
    e2e_start_daemon "$name" "$node" "$account" --natsvrpos "$P2P_NATDETECT_A" --p2psvrpos "$P2P_SERVER" \
        --p2psvrkey "$P2P_KEY" --probe-target "$NETLAB_SERVICE_IP" "$@"
}

# "on p2p connect member id = MEMBER" in NAME's log (a direct UDP session).
p2p_direct_pattern() { echo "\[VpnP2PManager\] on p2p connect member id = $1,"; }
p2p_down_pattern() { echo "\[VpnP2PManager\] on p2p disconnect member id = $1,"; }
# Whether NAME's direct session with MEMBER is up now: its last session event
# for the member is a connect, not a session end or the member's disconnect
# notice (two sessions that came up at once may both have gone again since).
p2p_path_up()
{
    local last
    last=$(grep -E "$(p2p_direct_pattern "$2")|$(p2p_session_end_pattern "$2")" "$(e2e_log "$1")" 2>/dev/null |
        tail -n 1)
    [[ "$last" == *"on p2p connect member id"* ]]
}

# The end of NAME's direct session with MEMBER: its own session-down event
# (the idle time-out) or the member's disconnect notice.
p2p_session_end_pattern() { echo "\[VpnP2PManager\] (on p2p disconnect member id = $1,|recv P2P disconnect from member\($1\))"; }

# How many session ends alice's and bob's logs hold now ("A B"), for p2p_wait_session_end.
p2p_session_ends()
{
    echo "$(netlab_count_lines "$(e2e_log alice)" "$(p2p_session_end_pattern "$E2E_BOB_ID")")" \
        "$(netlab_count_lines "$(e2e_log bob)" "$(p2p_session_end_pattern "$E2E_ALICE_ID")")"
}

# Waits until both logs hold a session end beyond the counts "A B" that
# p2p_session_ends gave. Whichever side's idle time-out fires first ends the
# session (the other ends its own on the notice): P2P_DOWN_MS and
# P2P_DOWN_LINE are the earlier of the two new lines.
p2p__ended_beyond() { local a b; read -r a b < <(p2p_session_ends); [ "$a" -gt "$1" ] && [ "$b" -gt "$2" ]; }

p2p_wait_session_end()
{
    local a0=$1 b0=$2 seconds=$3 line ms
    netlab_wait "$seconds" p2p__ended_beyond "$a0" "$b0" || return 1
    P2P_DOWN_MS=
    P2P_DOWN_LINE=
    for line in "$(grep -E "$(p2p_session_end_pattern "$E2E_BOB_ID")" "$(e2e_log alice)" | sed -n "$((a0 + 1))p")" \
                "$(grep -E "$(p2p_session_end_pattern "$E2E_ALICE_ID")" "$(e2e_log bob)" | sed -n "$((b0 + 1))p")"; do
        ms=$(p2p_line_ms "$line")
        [ -n "$ms" ] || continue
        if [ -z "$P2P_DOWN_MS" ] || [ "$ms" -lt "$P2P_DOWN_MS" ]; then P2P_DOWN_MS=$ms; P2P_DOWN_LINE=$line; fi
    done
    [ -n "$P2P_DOWN_MS" ]
}

# The first answer (ms since the epoch) in a "ping -D" output at or after MS; empty for none.
p2p_first_answer_after() { sed -n 's/^\[\([0-9.]*\)\] [0-9]* bytes from.*/\1/p' "$1" |
    awk -v t="$2" '{ ms = sprintf("%.0f", $1 * 1000); if (ms + 0 >= t + 0) { print ms; exit } }'; }

p2p_wait_direct() { netlab_wait_line "$(e2e_log "$1")" "$(p2p_direct_pattern "$2")" "$3"; }

# The NAT type NAME's daemon detected, as the relay's record of its 0x80117 shows (a number; empty for none).
p2p_nat_of() { grep -E "\"type\":\"0x80117\"" "$E2E_RELAY_RECORD" 2>/dev/null | grep -E "\"member\":$1[,}]" | tail -n 1 |
    sed -n 's/.*"nat":\([0-9]*\).*/\1/p'; }

p2p_nat_name()
{
    case "$1" in
    1) echo "no nat" ;; 2) echo "full cone" ;; 3) echo "addr restricted cone" ;; 4) echo "port restricted cone" ;;
    5) echo "symmetric" ;; 6) echo "symmetric and upnp" ;; *) echo "unknown nat type" ;;
    esac
}

p2p_relay_frames()
{
    e2e_relay '{"cmd":"members"}' | tr '{' '\n' | grep -E "\"id\":$1[,}]" | sed -n 's/.*"frames_in":\([0-9]*\).*/\1/p'
}

# The index the P2P server handed to the login from the public address ADDR (ip:port prefix match on ip).
p2p_server_index_of() { grep -E "\"type\":\"0x60001\",\"from\":\"$1:" "$P2P_RECORD" 2>/dev/null | tail -n 1 |
    sed -n 's/.*"index":\([0-9]*\).*/\1/p'; }

# The last total of forwards the P2P server passed to INDEX (0 for none).
p2p_server_forwards()
{
    local n
    n=$(grep -E "\"event\":\"forwards\",\"to\":$1," "$P2P_RECORD" 2>/dev/null | tail -n 1 |
        sed -n 's/.*"total":\([0-9]*\).*/\1/p')
    echo "${n:-0}"
}

# Lines of the relay's record of a session-up report (0x80112) from MEMBER.
p2p_session_up_lines() { grep -E '"type":"0x80112"' "$E2E_RELAY_RECORD" 2>/dev/null | grep -E "\"member\":$1[,}]"; }

# The peer address ("ip:port") of MEMBER's last session-up report; empty for none.
p2p_peer_address() { p2p_session_up_lines "$1" | tail -n 1 | sed -n 's/.*"peer":"\([0-9.]*:[0-9]*\)".*/\1/p'; }

# A drop rule in natA for everything between the two NATs' outside
# addresses, UDP and TCP, both ways (forwarded and its own).
p2p_drop_between_nats()
{
    if [ "$1" = on ]; then
        netlab_exec natA nft -f - <<EOF
table inet zvdrop {
    chain drop_forward {
        type filter hook forward priority -10; policy accept;
        ip daddr $P2P_NAT_B_OUT meta l4proto { udp, tcp } drop
        ip saddr $P2P_NAT_B_OUT meta l4proto { udp, tcp } drop
    }
    chain drop_input {
        type filter hook input priority -10; policy accept;
        ip saddr $P2P_NAT_B_OUT meta l4proto { udp, tcp } drop
    }
    chain drop_output {
        type filter hook output priority -10; policy accept;
        ip daddr $P2P_NAT_B_OUT meta l4proto { udp, tcp } drop
    }
}
EOF
    else
        netlab_exec natA nft delete table inet zvdrop 2>/dev/null || true
    fi
}

# Milliseconds since the epoch of a daemon log line's time stamp (the log's
# "YYYY-MM-DD HH:MM:SS.mmm" prefix); empty when the line has none.
p2p_line_ms()
{
    local stamp
    stamp=$(echo "$1" | grep -oE '[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?' | head -n 1)
    [ -n "$stamp" ] || return 0
    date -d "$stamp" +%s%3N 2>/dev/null
}
