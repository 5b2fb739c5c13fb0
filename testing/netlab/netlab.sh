# The project's network-namespace lab for shell scripts, sourced by the
# end-to-end tests, scripts/run.sh and the benchmarks (bash; needs root,
# iproute2 and, for NAT modes, nftables). The lab itself is made by the
# program zv_netlab (testing/netlab/netlab.h); these functions run it.
#
#   NETLAB_TOOL          path of zv_netlab (set before netlab_init)
#   netlab_init [BASE]   run folder under BASE (never /tmp: the daemons get a
#                        tmpfs there), leftovers of killed runs removed, trap set
#   netlab_up [MODES]    namespaces pub, natA, natB, hostA, hostB, hostC;
#                        MODES "MODE_A[,MODE_B]" as zv_netlab takes them
#                        (default route: no translation, the first-light profile)
#   NETLAB_SHAPE         links netlab_up shapes, "LINK=DELAY_MS[+JITTER_MS],LOSS_PERCENT,RATE_KBIT"
#                        apart by spaces (each direction delayed, say
#                        NETLAB_SHAPE="hostA-natA=10,0,0 hostB-natB=10,0,0"
#                        for 40 ms between hostA and hostB); any scene on the
#                        lab is then measured over the shaped links
#   netlab_spawn NAME NODE LOG CMD...         a process in node NODE
#   netlab_spawn_daemon NAME NODE LOG CMD...  the same in a private mount
#                        namespace: tmpfs on /tmp and /run, the lab's hosts file
#                        (and NETLAB_RUN_FILES, a folder, copied into that /run)
#   netlab_stop NAME [SECONDS]   SIGTERM, bounded wait, exit status in NETLAB_STATUS
#   netlab_wait SECONDS CMD...   polls CMD until it succeeds or time runs out
#   netlab_drop NODE MATCH...    a fault: NODE drops what each nft MATCH takes, coming in, passing
#                        through or going out (one table of the lab's in NODE, which goes with it)
#   netlab_undrop NODE   the fault gone again
#   netlab_make_pki DIR  a test CA and server certificates for the lab's names
#                        (NAME.pem/.key) and for the service address (service.pem/.key)
#
# Layout: pub holds the service address 203.0.113.10 (api.test, relay.test, mqtt.test),
# hostA (10.201.1.2) reaches it through natA, hostB (10.201.2.2) through
# natB. There is no default route anywhere, so nothing the lab starts can
# reach beyond its namespaces.
#
# Every namespace is named after the run ("zvnl<pid>pub" ...). A run holds
# /run/zv-netlab/<prefix>.lock and lists its namespaces, processes and
# folder in <prefix>.state (its shaped links' sockets lie in <prefix>.vde);
# a lock nobody holds belongs to a run that was killed, and the next
# netlab_init removes what that run left.

NETLAB_SERVICE_IP=203.0.113.10
NETLAB_A_IP=10.201.1.2
NETLAB_A_GW=10.201.1.1
NETLAB_B_IP=10.201.2.2
NETLAB_B_GW=10.201.2.1
NETLAB_STATE=/run/zv-netlab
NETLAB_HOSTNAMES="api.test relay.test mqtt.test"

declare -gA NETLAB_PIDS=()
NETLAB_PREFIX=
NETLAB_DIR=
NETLAB_STATUS=
NETLAB_KEEP=${NETLAB_KEEP:-0}
NETLAB_TOOL=${NETLAB_TOOL:-}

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

netlab__state() { echo "$1" >> "$NETLAB_STATE/$NETLAB_PREFIX.state"; }

netlab_init()
{
    local base=${1:-$(pwd)/netlab-runs}
    case "$base" in /tmp|/tmp/*|/run|/run/*) netlab_log "the run folder must lie outside /tmp and /run (each daemon gets an empty /tmp and /run of its own, which would hide it): use a working tree elsewhere"; return 1 ;; esac
    [ -x "$NETLAB_TOOL" ] || { netlab_log "zv_netlab is not built (NETLAB_TOOL='$NETLAB_TOOL')"; return 1; }
    NETLAB_PREFIX="zvnl$$"
    mkdir -p "$NETLAB_STATE" "$base"
    exec {NETLAB_LOCK_FD}>"$NETLAB_STATE/$NETLAB_PREFIX.lock"
    flock -n "$NETLAB_LOCK_FD" || { netlab_log "cannot lock $NETLAB_STATE/$NETLAB_PREFIX.lock"; return 1; }
    "$NETLAB_TOOL" sweep | sed 's/^/netlab: /' >&2
    NETLAB_DIR=$(cd "$base" && pwd)/$NETLAB_PREFIX
    rm -rf -- "$NETLAB_DIR"
    mkdir -p "$NETLAB_DIR"
    netlab__state "dir $NETLAB_DIR"
    trap netlab_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}

# A node's namespace. The first lab's names w, a and b still mean pub,
# hostA and hostB, for scripts written against it.
netlab_ns()
{
    local node=$1
    case "$node" in w) node=pub ;; a) node=hostA ;; b) node=hostB ;; esac
    echo "${NETLAB_PREFIX}$node"
}

netlab_exec()
{
    local ns=$1
    shift
    ip netns exec "$(netlab_ns "$ns")" "$@"
}

netlab_up()
{
    local modes=${1:-route} shape
    local shapes=()
    [ $# -gt 0 ] && shift
    for shape in ${NETLAB_SHAPE:-}; do shapes+=(--shape "$shape"); done
    [ ${#shapes[@]} -gt 0 ] && netlab_log "shaped links: ${NETLAB_SHAPE}"
    # The lab's hosts file ($NETLAB_DIR/hosts) names the service address.
    # The run's lock stays with the lab's shell (see netlab_spawn).
    "$NETLAB_TOOL" up --owned --prefix "$NETLAB_PREFIX" --dir "$NETLAB_DIR" --nat "$modes" "${shapes[@]}" "$@" \
        > "$NETLAB_DIR/lab.txt" 2>&1 {NETLAB_LOCK_FD}>&- || { cat "$NETLAB_DIR/lab.txt" >&2; return 1; }
}

# Sleeps for SECONDS (a fraction) without a process: a timed read of a pipe
# that the shell holds both ends of, and so never gets a byte or an end.
# A scene polls thousands of times, and on a virtual machine the fork and
# exec of sleep cost more than the poll itself. Falls back to sleep where
# the pipe cannot be had.
NETLAB_PAUSE_FD=
netlab_pause()
{
    if [ -z "$NETLAB_PAUSE_FD" ]; then
        exec {NETLAB_PAUSE_FD}<> <(:) 2>/dev/null || NETLAB_PAUSE_FD=
    fi
    if [ -n "$NETLAB_PAUSE_FD" ]; then
        local ignored
        read -r -t "$1" -u "$NETLAB_PAUSE_FD" ignored
        # Only a timeout (status above 128) has waited; anything else would
        # turn the polls into a busy loop.
        [ $? -gt 128 ] && return 0
        exec {NETLAB_PAUSE_FD}>&-
        NETLAB_PAUSE_FD=
    fi
    sleep "$1"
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
        netlab_pause 0.2
    done
}

# True when the file exists and a line matches the extended regular expression.
netlab_has_line() { [ -f "$1" ] && grep -Eq -- "$2" "$1"; }
# Counts matching lines (0 for a missing file).
netlab_count_lines() { if [ -f "$1" ]; then grep -Ec -- "$2" "$1" || true; else echo 0; fi; }
netlab_wait_line() { netlab_wait "$3" netlab_has_line "$1" "$2"; }

# Read by the shell itself: netlab_stop polls this five times a second.
netlab__alive()
{
    local pid=$1 stat state
    [ -r "/proc/$pid/stat" ] || return 1
    read -r stat 2>/dev/null < "/proc/$pid/stat" || return 1
    # The state follows the last ") ": the command name may hold either.
    state=${stat##*) }
    state=${state%% *}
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
    netlab__state "pid $! $(netlab_ns "$ns")"
}

# The same, in a mount namespace of its own: an empty tmpfs on /tmp and /run
# (fixed lock and socket names of two daemons cannot collide) and the lab's
# hosts file as /etc/hosts. With NETLAB_RUN_FILES naming a folder, its
# contents are copied into that /run first (a logind session file, say). The
# process keeps the pid the lab recorded: every step execs the next.
netlab_spawn_daemon()
{
    local name=$1 ns=$2 log=$3
    shift 3
    ip netns exec "$(netlab_ns "$ns")" unshare --mount --propagation private \
        sh -c 'run_files=$1; shift
               mount -t tmpfs -o mode=1777 tmpfs /tmp && mount -t tmpfs -o mode=755 tmpfs /run &&
               { [ -z "$run_files" ] || cp -a "$run_files/." /run/; } &&
               mount --bind "$0" /etc/hosts && exec "$@"' "$NETLAB_DIR/hosts" "${NETLAB_RUN_FILES:-}" "$@" \
        </dev/null >"$log" 2>&1 {NETLAB_LOCK_FD}>&- &
    NETLAB_PIDS[$name]=$!
    netlab__state "pid $! $(netlab_ns "$ns")"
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
        # The folder stays on request: its line leaves the state first.
        [ "$NETLAB_KEEP" = 1 ] && [ -n "$NETLAB_DIR" ] && sed -i '/^dir /d' "$NETLAB_STATE/$NETLAB_PREFIX.state" 2>/dev/null &&
            netlab_log "kept $NETLAB_DIR"
        # Namespaces, what still runs in them, the folder and the state.
        "$NETLAB_TOOL" down --prefix "$NETLAB_PREFIX" >/dev/null
        [ -n "${NETLAB_LOCK_FD:-}" ] && exec {NETLAB_LOCK_FD}>&-
        rm -f "$NETLAB_STATE/$NETLAB_PREFIX.lock"
        NETLAB_PREFIX=
    fi
    return "$rc"
}

# A fault between the lab's hosts: NODE drops every packet one of the nft
# matches takes ("ip saddr 10.26.0.2 icmp type echo-request", say) on each
# of its hooks. The table lives in NODE's namespace, so the lab's end takes
# it away with the node even when a scene dies before netlab_undrop.
netlab_drop()
{
    local node=$1 match hook rules=
    shift
    for hook in input forward output; do
        rules+="    chain drop_$hook { type filter hook $hook priority -10; policy accept;"$'\n'
        for match in "$@"; do rules+="        $match drop"$'\n'; done
        rules+="    }"$'\n'
    done
    netlab_undrop "$node"
    printf 'table inet zvfault {\n%s}\n' "$rules" | netlab_exec "$node" nft -f -
}

netlab_undrop() { netlab_exec "$1" nft delete table inet zvfault 2>/dev/null || true; }

# A test CA and one certificate per lab name (api.test, relay.test), made
# with openssl into DIR: ca.pem, <name>.pem and <name>.key. Keys are made at
# run time and never leave the run folder. They are P-256 keys: a 2048-bit
# RSA key cost openssl a search for primes, seven times per scene.
NETLAB_KEY_OPTS=(-newkey ec -pkeyopt ec_paramgen_curve:P-256)
netlab_make_pki()
{
    local dir=$1 name
    mkdir -p "$dir" && chmod 700 "$dir" || return 1
    openssl req -x509 "${NETLAB_KEY_OPTS[@]}" -nodes -days 2 -subj "/CN=zv netlab test CA" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        >/dev/null 2>&1 || return 1
    for name in $NETLAB_HOSTNAMES; do
        netlab__issue "$dir" "$name" "DNS:$name" || return 1
    done
    # Servers that clients reach by the service address itself (the P2P servers).
    netlab__issue "$dir" service "IP:$NETLAB_SERVICE_IP" || return 1
    chmod 600 "$dir"/*.key
}

# DIR NAME SAN: NAME.pem and NAME.key in DIR, signed by DIR's CA, for SAN alone.
netlab__issue()
{
    local dir=$1 name=$2 san=$3
    openssl req "${NETLAB_KEY_OPTS[@]}" -nodes -subj "/CN=$name" -keyout "$dir/$name.key" -out "$dir/$name.csr" \
        >/dev/null 2>&1 || return 1
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$dir/$name.ext"
    openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
        -days 2 -extfile "$dir/$name.ext" -out "$dir/$name.pem" >/dev/null 2>&1 || return 1
    rm -f "$dir/$name.csr" "$dir/$name.ext"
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
