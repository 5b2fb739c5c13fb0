# The end-to-end scene, sourced by the tests in this folder and by
# scripts/run.sh (bash, root): the provider's web API and, as a process of
# its own, its relay in node pub; daemons logged in as alice (node hostA)
# and bob (node hostB), each in its own mount namespace with the lab's hosts
# file. Certificates come from a CA made for the run; checks stay on.
#
#   e2e_init BUILD_DIR [RUN_BASE]   the lab (routers as E2E_NAT_MODES says), the run
#                                   folder, the CA, the passwords
#   e2e_start_peers [API_OPTIONS...] web API on api.test:8443, relay on relay.test:4443
#   e2e_start_relay / e2e_stop_relay [SIGNAL]
#   e2e_start_broker [CERT_NAME] / e2e_stop_broker  the MQTT broker (Debian's mosquitto) on
#                                   mqtt.test:8883 (TLS) and 1883, users and ACL from the fixture's
#                                   "mqtt" section; E2E_MQTT_PEER_OPTIONS then names it to the web
#                                   API. CERT_NAME: the TLS side shows a certificate the run's CA
#                                   issued for that name instead of mqtt.test
#   e2e_mqtt ARGS... / e2e_start_mqtt_watch NAME FILTER  the peer's publish and watch, in pub
#   e2e_start_daemon NAME NS ACCOUNT [OPTIONS...]
#   e2e_relay CMD_JSON              one command to the relay's control socket
#   e2e_ping FROM_NS TO_IP [COUNT]
#   e2e_check_no_secrets            every log and record free of the fixture's secrets

E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TOP=$(cd "$E2E_HERE/../.." && pwd)
. "$E2E_TOP/testing/netlab/netlab.sh"

E2E_FIXTURE=$E2E_TOP/testing/fixtures/webapi_fixture.json
E2E_API_PORT=8443
E2E_RELAY_PORT=4443
E2E_MQTT_PORT=1883
E2E_MQTT_TLS_PORT=8883
E2E_MQTT_PEER_OPTIONS=()
E2E_ALICE_IP=10.26.0.2
E2E_BOB_IP=10.26.0.3
E2E_ALICE_ID=1001
E2E_BOB_ID=1002
# Short keep-alive so a silent relay is noticed within seconds.
E2E_KEEPALIVE_MS=${E2E_KEEPALIVE_MS:-1000}
E2E_KEEPALIVE_TIMEOUT_MS=${E2E_KEEPALIVE_TIMEOUT_MS:-4000}
E2E_FAILED=0
E2E_EXTRA_LOGS=()

e2e_fail()
{
    echo "FAIL: $*"
    E2E_FAILED=1
    e2e_dump
    exit 1
}

e2e_ok() { echo "ok: $*"; }

e2e_dump()
{
    [ -n "${NETLAB_DIR:-}" ] && [ -d "$NETLAB_DIR" ] || return 0
    netlab_dump "$NETLAB_DIR"/*.out "$NETLAB_DIR"/logs-*/vynvpnsvr.log "$NETLAB_DIR"/relay.jsonl
}

# BUILD_DIR holds testing/zv_provider_peer, testing/zv_netlab and core/startup/vynvpn-enterprise.
e2e_init()
{
    local build=$1 base=${2:-$1/e2e-runs}
    E2E_PEER=$build/testing/zv_provider_peer
    E2E_DAEMON=$build/core/startup/vynvpn-enterprise
    NETLAB_TOOL=$build/testing/zv_netlab
    [ -x "$E2E_PEER" ] && [ -x "$E2E_DAEMON" ] && [ -x "$NETLAB_TOOL" ] ||
        { echo "not built: $E2E_PEER $E2E_DAEMON $NETLAB_TOOL"; return 1; }
    netlab_init "$base" || return 1
    # E2E_NAT_MODES: the routers' modes (netlab_up), plain routing unless set.
    netlab_up "${E2E_NAT_MODES:-route}" || { echo "the lab did not come up"; return 1; }
    netlab_make_pki "$NETLAB_DIR/pki" || { echo "no test CA"; return 1; }
    E2E_CA=$NETLAB_DIR/pki/ca.pem
    E2E_CONTROL=$NETLAB_DIR/relay.sock
    E2E_API_RECORD=$NETLAB_DIR/api.jsonl
    E2E_RELAY_RECORD=$NETLAB_DIR/relay.jsonl
    # Passwords reach the daemons through files of mode 0600, never argv.
    local account
    for account in alice bob dora erin; do
        (umask 077 && e2e_fixture_value "$account" password > "$NETLAB_DIR/$account.pw") || return 1
    done
}

# A text member of an account in the fixture (the fixture is flat enough for sed).
e2e_fixture_value()
{
    local account=$1 key=$2
    grep -E "\"account\": \"$account\"" "$E2E_FIXTURE" | head -n 1 |
        sed -n "s/.*\"$key\": \"\([^\"]*\)\".*/\1/p"
}

e2e_start_relay()
{
    netlab_spawn relay pub "$NETLAB_DIR/relay.out" "$E2E_PEER" --fixture "$E2E_FIXTURE" --relay-only \
        --listen "$NETLAB_SERVICE_IP" --relay-port "$E2E_RELAY_PORT" \
        --cert "$NETLAB_DIR/pki/relay.test.pem" --key "$NETLAB_DIR/pki/relay.test.key" \
        --relay-record "$E2E_RELAY_RECORD" --relay-control "$E2E_CONTROL"
    netlab_wait_line "$NETLAB_DIR/relay.out" "^relay listening on " 15 || e2e_fail "the relay did not start"
}

e2e_stop_relay() { netlab_stop relay 10 "${1:-TERM}"; }

# The broker's users, passwords and ACL come from the fixture's "mqtt"
# section: each account reads its own topics "zv/acc/<userid>/#" and writes
# only its presence and campaign topics, the publisher reads and writes
# everything, anonymous sessions read their "zv/auth/<client id>/" topics.
# Its files (password file included) stay in mqtt/, its log in logs-broker/.
e2e_start_broker()
{
    local dir=$NETLAB_DIR/mqtt logs=$NETLAB_DIR/logs-broker user token name uid first=-c
    mkdir -p "$dir" "$logs" && chmod 700 "$dir" || e2e_fail "no broker folder"
    if [ ! -s "$dir/mosquitto.conf" ]; then
        rm -f "$dir/passwd"
        while read -r user token; do
            /usr/bin/mosquitto_passwd $first -b "$dir/passwd" "$user" "$token" >/dev/null 2>&1 ||
                e2e_fail "mosquitto_passwd failed for $user"
            first=
        done < <(jq -r '.mqtt | (.publisher, .anonymous, (.accounts[])) | "\(.user) \(.token)"' "$E2E_FIXTURE")
        {
            echo "pattern read zv/auth/%c/#"
            echo
            echo "user $(jq -r .mqtt.publisher.user "$E2E_FIXTURE")"
            echo "topic readwrite #"
            while read -r name user; do
                uid=$(jq -r --arg a "$name" '.accounts[] | select(.account == $a) | .userid' "$E2E_FIXTURE")
                printf '\nuser %s\ntopic read zv/acc/%s/#\ntopic write zv/acc/%s/presence\ntopic write zv/acc/%s/1\n' \
                    "$user" "$uid" "$uid" "$uid"
            done < <(jq -r '.mqtt.accounts | to_entries[] | "\(.key) \(.value.user)"' "$E2E_FIXTURE")
        } > "$dir/acl"
        cat > "$dir/mosquitto.conf" <<CONF
per_listener_settings false
allow_anonymous false
persistence false
password_file $dir/passwd
acl_file $dir/acl
user root
log_dest file $logs/mosquitto.log
log_type all
connection_messages true
listener $E2E_MQTT_PORT $NETLAB_SERVICE_IP
listener $E2E_MQTT_TLS_PORT $NETLAB_SERVICE_IP
cafile $NETLAB_DIR/pki/ca.pem
certfile $NETLAB_DIR/pki/mqtt.test.pem
keyfile $NETLAB_DIR/pki/mqtt.test.key
tls_version tlsv1.2
CONF
        chmod 600 "$dir"/*
    fi
    # The certificate of this start: mqtt.test's, or one for another name.
    local cert=${1:-mqtt.test} before
    if [ ! -s "$NETLAB_DIR/pki/$cert.pem" ]; then
        netlab__issue "$NETLAB_DIR/pki" "$cert" "DNS:$cert" && chmod 600 "$NETLAB_DIR/pki/$cert.key" ||
            e2e_fail "no certificate for $cert"
    fi
    sed -i -e "s|^certfile .*|certfile $NETLAB_DIR/pki/$cert.pem|" -e "s|^keyfile .*|keyfile $NETLAB_DIR/pki/$cert.key|" \
        "$dir/mosquitto.conf" || e2e_fail "the broker's certificate cannot be set"
    before=$(netlab_count_lines "$logs/mosquitto.log" "mosquitto version .* running")
    netlab_spawn broker pub "$NETLAB_DIR/broker.out" /usr/sbin/mosquitto -c "$dir/mosquitto.conf"
    netlab_wait 15 eval '[ "$(netlab_count_lines "'"$logs/mosquitto.log"'" "mosquitto version .* running")" -gt '"$before"' ]' ||
        e2e_fail "the MQTT broker did not start"
    E2E_MQTT_PEER_OPTIONS=(--mqtt-broker "mqtt.test:$E2E_MQTT_PORT,$E2E_MQTT_TLS_PORT" --mqtt-ca "$E2E_CA")
}

e2e_stop_broker() { netlab_stop broker 10 "${1:-TERM}"; }

# The peer's MQTT one-shots as the fixture's publisher, in pub with the lab's
# hosts file (the broker's certificate names mqtt.test), trusting the run's CA:
# e2e_mqtt --mqtt-publish TOPIC FILE [--mqtt-retain] runs to its end;
# e2e_start_mqtt_watch NAME FILTER [OPTIONS...] prints a JSON line per message
# to NAME.out until it is stopped (netlab_stop NAME) or its bounds end it.
e2e_mqtt()
{
    ip netns exec "$(netlab_ns pub)" unshare --mount --propagation private \
        sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$NETLAB_DIR/hosts" \
        "$E2E_PEER" --fixture "$E2E_FIXTURE" --mqtt-broker "mqtt.test:$E2E_MQTT_PORT,$E2E_MQTT_TLS_PORT" \
        --mqtt-ca "$E2E_CA" "$@" {NETLAB_LOCK_FD}>&-
}

e2e_start_mqtt_watch()
{
    local name=$1 filter=$2
    shift 2
    netlab_spawn_daemon "$name" pub "$NETLAB_DIR/$name.out" "$E2E_PEER" --fixture "$E2E_FIXTURE" \
        --mqtt-broker "mqtt.test:$E2E_MQTT_PORT,$E2E_MQTT_TLS_PORT" --mqtt-ca "$E2E_CA" \
        --mqtt-watch "$filter" "$@"
    netlab_wait_line "$NETLAB_DIR/$name.out" "^watching " 15 || e2e_fail "the MQTT watch $name did not start"
}

e2e_start_peers()
{
    netlab_spawn api pub "$NETLAB_DIR/api.out" "$E2E_PEER" --fixture "$E2E_FIXTURE" \
        --listen "$NETLAB_SERVICE_IP" --port "$E2E_API_PORT" --public-name api.test \
        --cert "$NETLAB_DIR/pki/api.test.pem" --key "$NETLAB_DIR/pki/api.test.key" \
        --relay-address "relay.test:$E2E_RELAY_PORT" --record "$E2E_API_RECORD" "${E2E_MQTT_PEER_OPTIONS[@]}" "$@"
    netlab_wait_line "$NETLAB_DIR/api.out" "^web api listening on " 15 || e2e_fail "the web API did not start"
    e2e_start_relay
}

# NAME NS ACCOUNT [more daemon options]; the log folder is logs-NAME.
e2e_start_daemon()
{
    local name=$1 ns=$2 account=$3
    shift 3
    mkdir -p "$NETLAB_DIR/logs-$name"
    netlab_spawn_daemon "$name" "$ns" "$NETLAB_DIR/$name.out" "$E2E_DAEMON" -p "$NETLAB_DIR/logs-$name" \
        -i "api.test:$E2E_API_PORT" --dispatch "https://api.test:$E2E_API_PORT" \
        --overlay-api "https://api.test:$E2E_API_PORT" --cafile "$E2E_CA" -s "$account" --password-file "$NETLAB_DIR/$account.pw" \
        --keepalive "$E2E_KEEPALIVE_MS" --keepalive-timeout "$E2E_KEEPALIVE_TIMEOUT_MS" "$@"
}

e2e_log() { echo "$NETLAB_DIR/logs-$1/vynvpnsvr.log"; }

# A daemon in hostA that logs in to nothing by itself and is driven over its
# local RPC: spawned as NAME, its log in logs-TAG, its output in TAG.out;
# back once its RPC service takes calls and subscriptions.
e2e_start_rpc_daemon()
{
    local name=$1 tag=$2
    shift 2
    mkdir -p "$NETLAB_DIR/logs-$tag"
    netlab_spawn_daemon "$name" hostA "$NETLAB_DIR/$tag.out" "$E2E_DAEMON" -p "$NETLAB_DIR/logs-$tag" \
        -i "api.test:$E2E_API_PORT" --dispatch "https://api.test:$E2E_API_PORT" \
        --overlay-api "https://api.test:$E2E_API_PORT" --cafile "$E2E_CA" \
        --keepalive "$E2E_KEEPALIVE_MS" --keepalive-timeout "$E2E_KEEPALIVE_TIMEOUT_MS" "$@"
    e2e_wait_rpc_service "$tag" 30 || e2e_fail "the RPC service ($tag) did not start"
}

# Waits until the RPC service of the daemon logging to logs-TAG is registered
# and installed. The server listens (and logs "start rpc server Ok") before
# the client is made and the service registered: a call or a subscription in
# between is answered "unknown service id". The automatic-login step, logged
# next, comes only after the service and the RPC-ready lock are in place.
e2e_wait_rpc_service()
{
    local tag=$1 seconds=$2
    netlab_wait_line "$(e2e_log "$tag")" "\[ServiceMainRpc\] start rpc server Ok" "$seconds" &&
        netlab_wait_line "$(e2e_log "$tag")" "\[ServiceMainMac\] Auto Login : " "$seconds"
}

# One password login of alice at the web API from hostA; its reply's tokens
# become the test login record (0600) at $1, which the service driver reads.
e2e_alice_login_record()
{
    local record=$1
    (umask 077 && jq -n --rawfile pw "$NETLAB_DIR/alice.pw" \
        '{logintype: "normal", account: "alice", password: ($pw | rtrimstr("\n"))}' > "$NETLAB_DIR/alice.req") ||
        e2e_fail "no login request"
    (umask 077 && netlab_exec hostA curl -sS --max-time 20 --cacert "$E2E_CA" \
        --resolve "api.test:$E2E_API_PORT:$NETLAB_SERVICE_IP" -H 'Content-Type: application/json' \
        --data-binary "@$NETLAB_DIR/alice.req" "https://api.test:$E2E_API_PORT/client/v2/visitor/login" \
        > "$record.reply") || e2e_fail "the password login failed"
    rm -f "$NETLAB_DIR/alice.req"
    (umask 077 && jq --arg now "$(date +%s)" '{access_token, refresh_token, refresh_expires, token_creattime: $now}' \
        "$record.reply" > "$record") || e2e_fail "the login reply holds no tokens"
    rm -f "$record.reply"
}

# The service driver ($1) in hostA over the login record $2, automatic
# connect off, its settings, logs and caches under its own home in the run.
# Commands reach it through a fifo (the lab gives spawned programs no stdin):
# `send LINE`; `seen FILTER` counts its JSON output lines that match a jq
# filter, and `wait_for FILTER SECONDS [COUNT]` waits for them. Its output is
# $OUT, its log $NETLAB_DIR/logs-driver/service.log.
e2e_start_service_driver()
{
    local driver=$1 login=$2 dhome=$NETLAB_DIR/driver-home
    mkdir -p "$dhome" "$NETLAB_DIR/logs-driver"
    OUT=$NETLAB_DIR/driver.out
    mkfifo "$NETLAB_DIR/driver.in"
    netlab_spawn driver hostA "$OUT" env HOME="$dhome" XDG_CONFIG_HOME="$dhome/config" \
        XDG_STATE_HOME="$dhome/state" XDG_CACHE_HOME="$dhome/cache" XDG_DATA_HOME="$dhome/data" \
        DRIVER_FIFO="$NETLAB_DIR/driver.in" sh -c 'exec "$@" < "$DRIVER_FIFO"' sh "$driver" --login "$login" \
        --log "$NETLAB_DIR/logs-driver/service.log" --auto-connect 0
    exec {DRIVER_IN}>"$NETLAB_DIR/driver.in"
    send() { echo "$1" >&"$DRIVER_IN"; }
    seen() { jq -R -c "fromjson? | select($1)" "$OUT" 2>/dev/null | wc -l; }
    wait_for() { netlab_wait "$2" eval "[ \$(seen '$1') -ge ${3:-1} ]"; }
}

e2e_relay() { "$E2E_PEER" --control "$E2E_CONTROL" "$1"; }

# The virtual interface of the daemon in NS (the one holding a 10.26/16 address); empty for none.
e2e_tun() { netlab_exec "$1" ip -4 -o addr show 2>/dev/null | awk '$4 ~ /^10\.26\./ {print $2; exit}'; }

e2e_ping() { netlab_exec "$1" ping -c "${3:-3}" -i 0.2 -W 2 "$2"; }

# Alice reaches bob (within a bound: the member lists may still be on their
# way) and then ping -c 3 works both ways; WHEN says after what.
e2e_expect_ping_both_ways()
{
    local when=$1
    netlab_wait 30 e2e_ping hostA "$E2E_BOB_IP" 1 >/dev/null || e2e_fail "alice cannot reach bob $when"
    e2e_ping hostA "$E2E_BOB_IP" 3 >/dev/null || e2e_fail "ping -c 3 from alice to bob $when"
    e2e_ping hostB "$E2E_ALICE_IP" 3 >/dev/null || e2e_fail "ping -c 3 from bob to alice $when"
}

# Waits until the log of NAME holds COUNT lines matching PATTERN.
e2e_wait_count()
{
    local name=$1 pattern=$2 count=$3 seconds=$4
    netlab_wait "$seconds" eval "[ \$(netlab_count_lines '$(e2e_log "$name")' '$pattern') -ge $count ]"
}

e2e_pass()
{
    e2e_check_no_secrets || e2e_fail "a secret leaked"
    echo PASS
}

# Lines of the relay's record of TYPE sent by MEMBER.
e2e_relay_count() { netlab_count_lines "$E2E_RELAY_RECORD" "\"member\":$2,.*\"type\":\"$1\"|\"type\":\"$1\".*\"member\":$2[,}]"; }

# Waits until both daemons have joined and the relay knows both.
e2e_wait_joined()
{
    local name seconds=${1:-40}
    for name in alice bob; do
        netlab_wait_line "$(e2e_log "$name")" "\[VpnNetworkBase\] joined group OK" "$seconds" ||
            e2e_fail "$name did not join its network"
    done
}

# The fixture's passwords, keys and tokens, and the shape of every token the
# web API issues (a JWT: its header is always the same base64 text).
e2e_secrets()
{
    local account
    for account in alice bob carol dora erin; do
        e2e_fixture_value "$account" password
        e2e_fixture_value "$account" key
        e2e_fixture_value "$account" p2p_key
    done
    sed -n 's/.*"\(dispatch_proof\|account_token_proof\|register_digest_key\|token\)": "\([^"]*\)".*/\2/p' "$E2E_FIXTURE"
    echo "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"
}

# E2E_EXTRA_LOGS: more files or folders (every file below) a scene's programs
# logged to (the application's own).
e2e_check_no_secrets()
{
    local secret file found=0 extra
    local files=("$NETLAB_DIR"/*.out "$NETLAB_DIR"/*.jsonl "$NETLAB_DIR"/logs-*/*)
    for extra in "${E2E_EXTRA_LOGS[@]}"; do
        [ -e "$extra" ] || continue
        mapfile -t -O "${#files[@]}" files < <(find "$extra" -type f)
    done
    local present=() secrets=() hits=()
    for file in "${files[@]}"; do [ -f "$file" ] && present+=("$file"); done
    mapfile -t secrets < <(e2e_secrets | sort -u | grep -v '^$')
    [ "${#present[@]}" -gt 0 ] && [ "${#secrets[@]}" -gt 0 ] || return 0
    # One pass over all the files for all the secrets (a grep per secret and
    # file read every log some twenty times); only a file that holds one is
    # searched again, secret by secret, to say which.
    mapfile -t hits < <(grep -lF -f <(printf '%s\n' "${secrets[@]}") -- "${present[@]}")
    for file in "${hits[@]}"; do
        for secret in "${secrets[@]}"; do
            if grep -qF -- "$secret" "$file"; then
                echo "secret of the fixture (${#secret} characters, starting '${secret:0:3}') found in $file"
                found=1
            fi
        done
    done
    [ "$found" = 0 ]
}
