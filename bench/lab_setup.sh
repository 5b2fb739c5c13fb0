# Sourced by the lab benchmarks (bench/relay_path.sh, bench/netlab_p2p.sh,
# bench/ping_hops.sh) once they have $top, $build and say(): builds the
# programs a lab scene runs, then brings in the lab's shell libraries and the
# anchors. A build that fails ends the benchmark with a message, not an error.
cmake --build "$build" -j "${JOBS:-3}" --target vynvpn-enterprise zv_provider_peer zv_netlab >/dev/null ||
    { say "build failed"; exit 0; }
. "$top/testing/e2e/e2e_lib.sh"
. "$top/testing/e2e/p2p_lib.sh"
. "$top/bench/anchors.sh"
# DELAY_MS, JITTER_MS, LOSS_PCT: both links between the NATs and pub
# (natA-pub, natB-pub) shaped alike through the lab's userspace shaper,
# each direction delayed DELAY_MS +- JITTER_MS and losing LOSS_PCT % of its
# frames; added to what NETLAB_SHAPE already names. A path between hostA
# and hostB crosses both links, a round trip four times the delay.
lab_link_shape=
if [ -n "${DELAY_MS:-}${JITTER_MS:-}${LOSS_PCT:-}" ]; then
    lab_link_shape="${DELAY_MS:-0}+${JITTER_MS:-0},${LOSS_PCT:-0},0"
    NETLAB_SHAPE="${NETLAB_SHAPE:+$NETLAB_SHAPE }natA-pub=$lab_link_shape natB-pub=$lab_link_shape"
    export NETLAB_SHAPE
fi
# What the lab's links are, for a benchmark's heading.
lab_links()
{
    if [ -n "${NETLAB_SHAPE:-}" ]; then
        echo "links shaped: $NETLAB_SHAPE (delay ms+jitter, loss %, rate kbit)"
    else
        echo "clean links"
    fi
}
