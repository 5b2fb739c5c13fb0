# The project's network-namespace lab, sourced by the end-to-end tests,
# scripts/run.sh and the benchmarks (bash; needs root and iproute2).
#
#   netlab_init [BASE]   run folder under BASE (never /tmp: the daemons get a
#                        tmpfs there), leftovers of killed runs removed, trap set
#   netlab_up            namespaces w, a and b with veth pairs a-w and b-w
#   netlab_spawn NAME NS LOG CMD...         a process in namespace NS
#   netlab_spawn_daemon NAME NS LOG CMD...  the same in a private mount
#                        namespace: tmpfs on /tmp and /run, the lab's hosts file
#   netlab_stop NAME [SECONDS]   SIGTERM, bounded wait, exit status in NETLAB_STATUS
#   netlab_wait SECONDS CMD...   polls CMD until it succeeds or time runs out
#   netlab_make_pki DIR  a test CA and server certificates for the lab's names
#
# Layout (no fixture route overlaps it): w holds the service address
# 172.31.0.1 (api.test, relay.test) on its loopback, a reaches w on
# 172.31.1.0/24 and b on 172.31.2.0/24. There is no default route anywhere,
# so nothing the lab starts can reach beyond its namespaces.
#
# Every namespace is named after the run ("zvnl<pid>w" ...). A run holds a
# lock in /run/zv-netlab; a lock nobody holds belongs to a run that was
# killed, and the next netlab_init removes what that run left.

NETLAB_SERVICE_IP=172.31.0.1
NETLAB_A_IP=172.31.1.2
NETLAB_A_GW=172.31.1.1
NETLAB_B_IP=172.31.2.2
NETLAB_B_GW=172.31.2.1
NETLAB_STATE=/run/zv-netlab
NETLAB_HOSTNAMES="api.test relay.test"

declare -gA NETLAB_PIDS=()
NETLAB_PREFIX=
NETLAB_DIR=
NETLAB_STATUS=
NETLAB_KEEP=${NETLAB_KEEP:-0}

netlab_log() { echo "netlab: $*" >&2; }

netlab_is_root() { [ "$(id -u)" = 0 ]; }

# Exits 77 (a skipped test for CTest) with a message when not root.
netlab_require_root()
{
    if ! netlab_is_root; then
        echo "SKIPPED: needs root (network namespaces, TUN devices, mounts)"
        exit 77
    fi
}

# Removes the namespaces and the folder of one run that is no longer alive.
netlab__remove_run()
{
    local prefix=$1 ns pid dir
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${prefix}[wab]\$"); do
        # Processes the dead run left in its namespaces, one by one.
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
        ip netns del "$ns" 2>/dev/null || true
    done
    if [ -f "$NETLAB_STATE/$prefix.dir" ]; then
        dir=$(cat "$NETLAB_STATE/$prefix.dir")
        case "$dir" in */zvnl[0-9]*) rm -rf -- "$dir" ;; esac
    fi
    rm -f "$NETLAB_STATE/$prefix.dir" "$NETLAB_STATE/$prefix.lock"
}

netlab__sweep_leftovers()
{
    local lock prefix
    mkdir -p "$NETLAB_STATE"
    for lock in "$NETLAB_STATE"/zvnl*.lock; do
        [ -e "$lock" ] || continue
        prefix=$(basename "$lock" .lock)
        [ "$prefix" = "$NETLAB_PREFIX" ] && continue
        # A lock that can be taken has no living run behind it.
        if flock -n "$lock" true 2>/dev/null; then
            netlab_log "removing leftovers of an earlier run ($prefix)"
            netlab__remove_run "$prefix"
        fi
    done
    # Namespaces without any lock (state lost with a reboot of /run cannot
    # leave namespaces behind, but a manual rm can).
    for prefix in $(ip netns list 2>/dev/null | awk '{print $1}' | sed -n 's/^\(zvnl[0-9]*\)[wab]$/\1/p' | sort -u); do
        [ "$prefix" = "$NETLAB_PREFIX" ] && continue
        [ -e "$NETLAB_STATE/$prefix.lock" ] || netlab__remove_run "$prefix"
    done
}

netlab_init()
{
    local base=${1:-$(pwd)/netlab-runs}
    case "$base" in /tmp|/tmp/*|/run|/run/*) netlab_log "the run folder must lie outside /tmp and /run (each daemon gets an empty /tmp and /run of its own, which would hide it): use a working tree elsewhere"; return 1 ;; esac
    NETLAB_PREFIX="zvnl$$"
    mkdir -p "$NETLAB_STATE" "$base"
    exec {NETLAB_LOCK_FD}>"$NETLAB_STATE/$NETLAB_PREFIX.lock"
    flock -n "$NETLAB_LOCK_FD" || { netlab_log "cannot lock $NETLAB_STATE/$NETLAB_PREFIX.lock"; return 1; }
    netlab__sweep_leftovers
    NETLAB_DIR=$(cd "$base" && pwd)/$NETLAB_PREFIX
    rm -rf -- "$NETLAB_DIR"
    mkdir -p "$NETLAB_DIR"
    echo "$NETLAB_DIR" > "$NETLAB_STATE/$NETLAB_PREFIX.dir"
    trap netlab_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}

netlab_ns() { echo "${NETLAB_PREFIX}$1"; }

netlab_exec()
{
    local ns=$1
    shift
    ip netns exec "$(netlab_ns "$ns")" "$@"
}

netlab_up()
{
    local w a b
    w=$(netlab_ns w) a=$(netlab_ns a) b=$(netlab_ns b)
    ip netns add "$w" && ip netns add "$a" && ip netns add "$b" || return 1
    # Each end is made inside its namespace: the host never sees the links.
    ip link add name w0 netns "$a" type veth peer name a0 netns "$w" || return 1
    ip link add name w0 netns "$b" type veth peer name b0 netns "$w" || return 1
    local ns
    for ns in "$w" "$a" "$b"; do ip -n "$ns" link set lo up || return 1; done
    ip -n "$w" addr add "$NETLAB_SERVICE_IP/32" dev lo &&
        ip -n "$w" addr add "$NETLAB_A_GW/24" dev a0 && ip -n "$w" link set a0 up &&
        ip -n "$w" addr add "$NETLAB_B_GW/24" dev b0 && ip -n "$w" link set b0 up &&
        ip -n "$a" addr add "$NETLAB_A_IP/24" dev w0 && ip -n "$a" link set w0 up &&
        ip -n "$b" addr add "$NETLAB_B_IP/24" dev w0 && ip -n "$b" link set w0 up &&
        ip -n "$a" route add "$NETLAB_SERVICE_IP/32" via "$NETLAB_A_GW" &&
        ip -n "$b" route add "$NETLAB_SERVICE_IP/32" via "$NETLAB_B_GW" || return 1
    printf '127.0.0.1 localhost\n%s %s\n' "$NETLAB_SERVICE_IP" "$NETLAB_HOSTNAMES" > "$NETLAB_DIR/hosts"
    # The veth pairs come up asynchronously: wait until a and b reach w.
    netlab_wait 10 netlab_exec a ping -c 1 -W 1 "$NETLAB_SERVICE_IP" >/dev/null &&
        netlab_wait 10 netlab_exec b ping -c 1 -W 1 "$NETLAB_SERVICE_IP" >/dev/null
}

# Polls (every 0.2 s) until the command succeeds; false once SECONDS have passed.
netlab_wait()
{
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    while :; do
        "$@" && return 0
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.2
    done
}

# True when the file exists and a line matches the extended regular expression.
netlab_has_line() { [ -f "$1" ] && grep -Eq -- "$2" "$1"; }
# Counts matching lines (0 for a missing file).
netlab_count_lines() { if [ -f "$1" ]; then grep -Ec -- "$2" "$1" || true; else echo 0; fi; }
netlab_wait_line() { netlab_wait "$3" netlab_has_line "$1" "$2"; }

netlab__alive()
{
    local pid=$1 state
    [ -r "/proc/$pid/stat" ] || return 1
    state=$(sed 's/^.*) \(.\).*$/\1/' "/proc/$pid/stat" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ]
}

netlab_spawn()
{
    local name=$1 ns=$2 log=$3
    shift 3
    # The run's lock stays with the lab's shell: a child holding it would
    # make a killed run look alive.
    ip netns exec "$(netlab_ns "$ns")" "$@" </dev/null >"$log" 2>&1 {NETLAB_LOCK_FD}>&- &
    NETLAB_PIDS[$name]=$!
}

# The same, in a mount namespace of its own: an empty tmpfs on /tmp and /run
# (fixed lock and socket names of two daemons cannot collide) and the lab's
# hosts file as /etc/hosts. The process keeps the pid the lab recorded:
# every step execs the next.
netlab_spawn_daemon()
{
    local name=$1 ns=$2 log=$3
    shift 3
    ip netns exec "$(netlab_ns "$ns")" unshare --mount --propagation private \
        sh -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp && mount -t tmpfs -o mode=755 tmpfs /run &&
               mount --bind "$0" /etc/hosts && exec "$@"' "$NETLAB_DIR/hosts" "$@" </dev/null >"$log" 2>&1 {NETLAB_LOCK_FD}>&- &
    NETLAB_PIDS[$name]=$!
}

netlab_pid() { echo "${NETLAB_PIDS[$1]:-}"; }

netlab_running() { local pid=${NETLAB_PIDS[$1]:-}; [ -n "$pid" ] && netlab__alive "$pid"; }

# Sends SIGTERM (or the given signal) and waits up to SECONDS (10) for the
# end; SIGKILL after that. The exit status lands in NETLAB_STATUS.
netlab_stop()
{
    local name=$1 seconds=${2:-10} signal=${3:-TERM}
    local pid=${NETLAB_PIDS[$name]:-}
    NETLAB_STATUS=
    [ -n "$pid" ] || return 0
    kill "-$signal" "$pid" 2>/dev/null || true
    if ! netlab_wait "$seconds" eval "! netlab__alive $pid"; then
        netlab_log "$name (pid $pid) did not end within ${seconds}s, killing it"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null
    NETLAB_STATUS=$?
    unset "NETLAB_PIDS[$name]"
}

netlab_cleanup()
{
    local rc=$? name pid
    trap - EXIT INT TERM HUP
    for name in "${!NETLAB_PIDS[@]}"; do kill -TERM "${NETLAB_PIDS[$name]}" 2>/dev/null || true; done
    for name in "${!NETLAB_PIDS[@]}"; do
        pid=${NETLAB_PIDS[$name]}
        netlab_wait 5 eval "! netlab__alive $pid" || kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    NETLAB_PIDS=()
    if [ -n "$NETLAB_PREFIX" ]; then
        local ns
        for ns in w a b; do
            ns=$(netlab_ns "$ns")
            [ -e "/run/netns/$ns" ] || continue
            for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
            ip netns del "$ns" 2>/dev/null || true
        done
        if [ -n "$NETLAB_DIR" ] && [ -d "$NETLAB_DIR" ]; then
            if [ "$NETLAB_KEEP" = 1 ]; then netlab_log "kept $NETLAB_DIR"; else rm -rf -- "$NETLAB_DIR"; fi
        fi
        rm -f "$NETLAB_STATE/$NETLAB_PREFIX.dir" "$NETLAB_STATE/$NETLAB_PREFIX.lock"
        [ -n "${NETLAB_LOCK_FD:-}" ] && exec {NETLAB_LOCK_FD}>&-
        NETLAB_PREFIX=
    fi
    return "$rc"
}

# A test CA and one certificate per lab name (api.test, relay.test), made
# with openssl into DIR: ca.pem, <name>.pem and <name>.key. Keys are made at
# run time and never leave the run folder.
netlab_make_pki()
{
    local dir=$1 name
    mkdir -p "$dir" && chmod 700 "$dir" || return 1
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=zv netlab test CA" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        >/dev/null 2>&1 || return 1
    for name in $NETLAB_HOSTNAMES; do
        openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$dir/$name.key" -out "$dir/$name.csr" \
            >/dev/null 2>&1 || return 1
        printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$name" \
            > "$dir/$name.ext"
        openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
            -days 2 -extfile "$dir/$name.ext" -out "$dir/$name.pem" >/dev/null 2>&1 || return 1
        rm -f "$dir/$name.csr" "$dir/$name.ext"
    done
    chmod 600 "$dir"/*.key
}

# Prints the last lines of each file, for a failure report.
netlab_dump()
{
    local f
    for f in "$@"; do
        [ -f "$f" ] || continue
        echo "---- $f (last 40 lines)"
        tail -n 40 "$f"
    done
}
