# The anchors the lab benchmarks measure beside the tunnel in the same run
# (sourced by bench/relay_path.sh and bench/netlab_p2p.sh after the lab is up):
# the mean ping round trip, wireguard-go between two lab hosts (key pairs
# made at run time), and a plain TLS 1.3 byte relay through pub (socat, both
# legs TLS). Every process is the lab's (netlab_spawn), so its trap ends them;
# every step is bounded in time. Each function prints nothing but its figure
# and returns non-zero when the anchor could not be measured.

# Mean round trip in ms of 100 pings 10 ms apart from NODE to ADDRESS (empty
# when none came back).
anchor_ping_mean()
{
    timeout -k 5 30 ip netns exec "$(netlab_ns "$1")" ping -c 100 -i 0.01 -W 1 -q "$2" 2>/dev/null |
        sed -n 's/.*= [0-9.]*\/\([0-9.]*\)\/.*/\1/p'
}

# wireguard-go between NODE_A and NODE_B: anchor_wg_up A B ENDPOINT_OF_A
# ENDPOINT_OF_B (underlay addresses each side sends to; the port is 51820)
# gives A 172.31.10.1 and B 172.31.10.2 on devices of names unique to this run.
ANCHOR_WG_A=172.31.10.1
ANCHOR_WG_B=172.31.10.2
anchor_wg_up()
{
    local a=$1 b=$2 ep_a=$3 ep_b=$4 dir=$NETLAB_DIR/wg
    command -v wireguard-go >/dev/null && command -v wg >/dev/null || return 1
    mkdir -p "$dir" && chmod 700 "$dir" || return 1
    # Names unique to the run: the user-space devices' control sockets lie in
    # the machine's /var/run/wireguard.
    ANCHOR_WG_DEV_A=zvwa$$
    ANCHOR_WG_DEV_B=zvwb$$
    local side node dev addr peer_ep key
    for side in a b; do
        (umask 077 && wg genkey > "$dir/$side.key" && wg pubkey < "$dir/$side.key" > "$dir/$side.pub") || return 1
    done
    for side in a b; do
        if [ "$side" = a ]; then node=$a dev=$ANCHOR_WG_DEV_A addr=$ANCHOR_WG_A peer_ep=$ep_b key=b
        else node=$b dev=$ANCHOR_WG_DEV_B addr=$ANCHOR_WG_B peer_ep=$ep_a key=a; fi
        netlab_spawn "wg-$side" "$node" "$dir/wireguard-go-$side.out" wireguard-go -f "$dev"
        netlab_wait 10 netlab_exec "$node" ip link show "$dev" >/dev/null 2>&1 || return 1
        netlab_wait 5 test -S "/var/run/wireguard/$dev.sock" || return 1
        netlab_exec "$node" wg set "$dev" private-key "$dir/$side.key" listen-port 51820 \
            peer "$(cat "$dir/$key.pub")" allowed-ips "${ANCHOR_WG_A%.*}.0/24" endpoint "$peer_ep:51820" \
            persistent-keepalive 1 &&
            netlab_exec "$node" ip addr add "$addr/24" dev "$dev" &&
            netlab_exec "$node" ip link set "$dev" up || return 1
    done
    # Through NATs the first handshakes meet closed filters: keep-alives open them.
    netlab_wait 20 netlab_exec "$a" ping -c 1 -W 1 "$ANCHOR_WG_B" >/dev/null
}

anchor_wg_down()
{
    netlab_stop wg-a 5
    netlab_stop wg-b 5
}

# Mbit/s of a plain TLS byte relay for SECONDS: FROM_NODE writes zeros over
# TLS to pub's socat at SERVICE_IP, which joins that connection to a second
# TLS one made from TO_NODE, which reads them (both legs outward, as the
# daemons' own relay connections are). anchor_tls_relay FROM TO SERVICE_IP SECONDS
anchor_tls_relay()
{
    local from=$1 to=$2 ip=$3 seconds=$4 dir=$NETLAB_DIR/tls-relay
    command -v socat >/dev/null && command -v openssl >/dev/null || return 1
    mkdir -p "$dir" && chmod 700 "$dir" || return 1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=relay -days 1 \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1 || return 1
    local tls="cert=$dir/cert.pem,key=$dir/key.pem,verify=0,reuseaddr"
    netlab_spawn tls-relay pub "$dir/relay.out" timeout -k 2 $((seconds + 30)) socat -b 65536 \
        "OPENSSL-LISTEN:4701,bind=$ip,$tls" "OPENSSL-LISTEN:4702,bind=$ip,$tls"
    netlab_wait 10 eval "netlab_exec pub ss -Hltn 'sport = :4701' | grep -q ." || return 1
    netlab_exec "$from" timeout -k 2 "$seconds" socat -b 65536 -u /dev/zero "OPENSSL:$ip:4701,verify=0" \
        >/dev/null 2>&1 &
    local sender=$!
    # The far leg listens once the first is in: its connect is retried.
    netlab_spawn tls-sink "$to" "$dir/sink.out" sh -c \
        "timeout -k 2 $((seconds + 20)) socat -b 65536 -u OPENSSL:$ip:4702,verify=0,retry=100,interval=0.05 - 2>/dev/null | wc -c"
    wait "$sender" 2>/dev/null
    netlab_wait 10 eval "! netlab_running tls-sink"
    netlab_stop tls-sink 2
    netlab_stop tls-relay 2
    local bytes
    bytes=$(tr -dc 0-9 < "$dir/sink.out")
    [ -n "$bytes" ] && [ "$bytes" -gt 0 ] || return 1
    awk -v b="$bytes" -v s="$seconds" 'BEGIN {printf "%d\n", b * 8 / s / 1e6}'
}
