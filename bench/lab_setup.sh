# Sourced by the lab benchmarks (bench/relay_path.sh, bench/netlab_p2p.sh,
# bench/ping_hops.sh) once they have $top, $build and say(): builds the
# programs a lab scene runs, then brings in the lab's shell libraries and the
# anchors. A build that fails ends the benchmark with a message, not an error.
cmake --build "$build" -j "${JOBS:-3}" --target vynvpn-enterprise zv_provider_peer zv_netlab >/dev/null ||
    { say "build failed"; exit 0; }
. "$top/testing/e2e/e2e_lib.sh"
. "$top/testing/e2e/p2p_lib.sh"
. "$top/bench/anchors.sh"
