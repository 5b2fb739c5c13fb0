# The anchors the lab benchmarks measure beside the tunnel in the same run
# (sourced by bench/relay_path.sh and bench/netlab_p2p.sh after the lab is up):
# the mean ping round trip, wireguard-go between two lab hosts (key pairs
# made at run time), and a plain TLS 1.3 byte relay through pub (socat, both
# legs TLS). Every process is the lab's (netlab_spawn), so its trap ends them;
# every step is bounded in time. Each function prints nothing but its figure
# and returns non-zero when the anchor could not be measured.

# Mean round trip in ms of 100 pings 10 ms apart from NODE to ADDRESS (empty
# when none came back): anchor_ping_mean NODE ADDRESS [TAG]. With a TAG each
# round trip is kept for anchor_ping_median TAG: on a loaded machine a few
# late answers move the mean, the median shows the usual one.
anchor_ping_mean()
{
    local out=$NETLAB_DIR/ping-${3:-last}.txt
    timeout -k 5 30 ip netns exec "$(netlab_ns "$1")" ping -c 100 -i 0.01 -W 1 "$2" >"$out" 2>/dev/null
    sed -n 's/.*= [0-9.]*\/\([0-9.]*\)\/.*/\1/p' "$out"
}
anchor_ping_median()
{
    sed -n 's/.* time=\([0-9.]*\) ms.*/\1/p' "$NETLAB_DIR/ping-$1.txt" 2>/dev/null | sort -n |
        awk '{v[NR] = $1} END {if (NR) printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
# One line of the three medians: anchor_ping_medians WHAT RAW_TAG TUNNEL_TAG WG_TAG
anchor_ping_medians()
{
    awk -v w="$1" -v r="$(anchor_ping_median "$2")" -v t="$(anchor_ping_median "$3")" -v g="$(anchor_ping_median "$4")" \
        'BEGIN {printf "ping round trip medians: raw %.3f ms, %s %.3f ms (adds %.3f), wireguard-go %.3f ms (adds %.3f; tunnel/wireguard-go added %.2f)\n", r, w, t, t - r, g, g - r, (g - r > 0 ? (t - r) / (g - r) : 0)}'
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

# The threads of process PID, a line each: tid, name, and the scheduler's
# run time, time waiting for a CPU (ns) and time slices from schedstat.
lab_threads()
{
    local t
    for t in /proc/"$1"/task/*; do
        printf '%s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm" 2>/dev/null)" "$(cat "$t/schedstat" 2>/dev/null)"
    done
}
# What each thread did between two lab_threads snapshots SECONDS apart:
# share of the time it ran, share it waited for a CPU, slices a second
# (about its wake-ups). Busiest first; threads that hardly ran are left out;
# one started in between counts from nothing.
lab_thread_report()
{
    local who=$1 before=$2 after=$3 secs=$4
    awk -v who="$who" -v s="$secs" 'NR == FNR {run[$1] = $3; wait[$1] = $4; sl[$1] = $5; next}
        {r = ($3 - run[$1]) / (s * 1e7); w = ($4 - wait[$1]) / (s * 1e7); n = ($5 - sl[$1]) / s
            if (r >= 1) printf "%5.1f %%  %s %-15s tid %-7s run %5.1f %%, waits for a CPU %5.1f %%, %7.0f slices/s\n", r, who, $2, $1, r, w, n}' \
        "$before" "$after" | sort -rn | cut -c10-
}
