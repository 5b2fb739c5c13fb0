// links: app_service simple_rpc netlibs zbase
// The application's RPC client on loopback against the real server: calls per
// second and p50/p99 through rpcclient_default::call for a small and a 1 MB
// reply, each beside a raw rpc::wire exchange of the same bytes on its own
// connection measured in the same run (ratio = client / raw); and the
// acceptor's call until its completion runs on the main queue, beside the bare
// library call (ratio = acceptor / bare).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/runtime/runtime.h"
#include "app/service/rpc/ruz_oc_rpc_acceptor.h"
#include "base/logger/flogger.h"
#include "simple-rpc/rpc_server.h"
#include "simple-rpc/rpcclient_default.h"
#include "simple-rpc/tests/echo_service.h"

namespace {

using steady = std::chrono::steady_clock;

struct Server {
    Server()
    {
        flogger::GetInitance()->Flag(0);
        server.set_peer_uid_lookup([](int) -> int64_t { return 0; });
        // The echo of a 1 MB payload is a request of more than the default 1 MB.
        rpc::server_limits limits;
        limits.max_body = 4 * 1024 * 1024;
        server.set_limits(limits);
        server.register_service(0, &service);
        ok = server.start("127.0.0.1", 0, 0);
    }
    ~Server() { server.stop(); }
    rpc::testing::EchoService service;
    rpc::server_default server;
    bool ok = false;
};

rpc::peer_trust_fn TrustAll()
{
    return rpc::peer_uid_check([](int) -> int64_t { return 0; });
}

double Us(steady::time_point a, steady::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

void Report(benchmark::State& state, std::vector<double>& us, double baseline_mean_us)
{
    if (us.empty()) return;
    double sum = 0;
    for (double v : us) sum += v;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(us.size()), benchmark::Counter::kIsRate);
    state.counters["baseline_mean_us"] = baseline_mean_us;
    state.counters["ratio"] = baseline_mean_us > 0 ? (sum / us.size()) / baseline_mean_us : 0;
}

Json::Value Payload(size_t bytes)
{
    Json::Value p(Json::objectValue);
    p["fill"] = std::string(bytes, 'x');
    return p;
}

void BM_ClientCall(benchmark::State& state)
{
    Server s;
    if (!s.ok) return state.SkipWithError("no server");
    rpc::queue_client q;
    rpc::rpcclient_default c(&q);
    c.set_peer_trust(TrustAll());
    c.connect("127.0.0.1", s.server.call_port(), 3000);
    Json::Value params = Payload(static_cast<size_t>(state.range(0)));

    // The floor: the same request bytes and reply on a bare wire connection.
    rpc::wire::blocking_connection raw;
    if (!raw.connect("127.0.0.1", s.server.call_port(), 3000)) return state.SkipWithError("no raw connection");
    const std::string req = rpc::wire::request_bytes("127.0.0.1", 0, 1, params);
    double raw_sum = 0;
    const int raw_rounds = state.range(0) > 4096 ? 20 : 500;
    for (int i = 0; i < raw_rounds; ++i) {
        auto t0 = steady::now();
        rpc::wire::message_reader::item it;
        if (!raw.send(req, 10000) || !raw.read(it, 10000)) return state.SkipWithError("raw exchange failed");
        raw_sum += Us(t0, steady::now());
    }
    std::vector<double> us;
    Json::Value result;
    for (auto _ : state) {
        auto t0 = steady::now();
        c.call("EchoService", "Echo", params, result, 10000);
        us.push_back(Us(t0, steady::now()));
    }
    Report(state, us, raw_sum / raw_rounds);
}
BENCHMARK(BM_ClientCall)->Arg(16)->Arg(1 << 20)->UseRealTime();

void BM_AcceptorCallToMainQueue(benchmark::State& state)
{
    Server s;
    if (!s.ok) return state.SkipWithError("no server");
    ScopedManualRuntime rt;
    rpc::queue_client q;
    RuzRpcSettings settings;
    settings.call_port = s.server.call_port();
    settings.queue_port = s.server.queue_port();
    settings.service = "EchoService";
    auto a = RuzOcRpcAcceptor::create(settings, &q, [](LogLevel, const std::string&) {});
    a->setPeerTrust(TrustAll());
    a->start();
    if (!rt->RunUntil([&] { return a->isReady(); }, 10000)) return state.SkipWithError("acceptor not ready");

    // The bare library call on a client of its own.
    rpc::queue_client q2;
    rpc::rpcclient_default bare(&q2);
    bare.set_peer_trust(TrustAll());
    bare.connect("127.0.0.1", s.server.call_port(), 3000);
    Json::Value result;
    double bare_sum = 0;
    const int bare_rounds = 500;
    for (int i = 0; i < bare_rounds; ++i) {
        auto t0 = steady::now();
        bare.call("EchoService", "Echo", Json::Value(), result, 10000);
        bare_sum += Us(t0, steady::now());
    }
    std::vector<double> us;
    for (auto _ : state) {
        bool done = false;
        auto t0 = steady::now();
        a->call("Echo", RpcParams(), [&](const Json::Value&) { done = true; });
        rt->RunUntil([&] { return done; }, 10000);
        us.push_back(Us(t0, steady::now()));
    }
    Report(state, us, bare_sum / bare_rounds);
    a->clearLink();
}
BENCHMARK(BM_AcceptorCallToMainQueue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
