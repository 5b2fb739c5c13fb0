// links: app_api zv_testing
// The web-API client's own costs, each beside a baseline measured in the
// same run ("vs_baseline" is its time over the baseline's):
// - path-map lookups (an exact path, a path found by its prefix, a path that
//   falls through to the substring rules) beside one lookup in a hash map of
//   the same 143 paths;
// - one request through the pipeline (reachability, URL rules, header,
//   request layer, classification, delivery on the main queue) beside a raw
//   engine round trip to the same loopback server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "bench/bench_baseline.h"
#include "app/api/ruz_api_map.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/runtime/runtime.h"
#include "netlibs/http_call/http_callmgr.h"
#include "testing/httpserver/test_http_server.h"

namespace {

void BM_Baseline_HashLookup(benchmark::State& state)
{
    std::unordered_map<std::string, int64_t> m;
    for (const auto& [p, k] : RuzApiMap::table()) m.emplace(p, RuzApiMap::_domainTypeFromDomainKey(k));
    const std::string path = "/client/v2/visitor/login";
    Measure(state, "map", true, [&] { benchmark::DoNotOptimize(m.find(path)); });
}
BENCHMARK(BM_Baseline_HashLookup);

void BM_MapExact(benchmark::State& state)
{
    const std::string path = "/client/v2/visitor/login";
    Measure(state, "map", false, [&] { benchmark::DoNotOptimize(RuzApiMap::domainTypeForApiPath(path)); });
}
BENCHMARK(BM_MapExact);

void BM_MapPrefix(benchmark::State& state)
{
    const std::string path = "/devices/SN123/info";
    Measure(state, "map", false, [&] { benchmark::DoNotOptimize(RuzApiMap::domainTypeForApiPath(path)); });
}
BENCHMARK(BM_MapPrefix);

void BM_MapFallback(benchmark::State& state)
{
    const std::string path = "/v1/unknown/device/x";
    Measure(state, "map", false, [&] { benchmark::DoNotOptimize(RuzApiMap::domainTypeForApiPath(path)); });
}
BENCHMARK(BM_MapFallback);

// One loopback server for both request rows.
zv_test::TestHttpServer& Server()
{
    static zv_test::TestHttpServer* s = [] {
        auto* srv = new zv_test::TestHttpServer();
        zv_test::TestHttpServer::Options o;
        std::string error;
        srv->Start(o, error);
        srv->SetHandler([](const zv_test::ReceivedRequest&) { return zv_test::ScriptedReply::Make(200, "{}"); });
        http::initialize();
        return srv;
    }();
    return *s;
}

class RawCall : public http::call_class {
public:
    explicit RawCall(std::string url) : url_(std::move(url)) { set_async(false); }
    const char* url() override { return url_.c_str(); }
    std::string url_;
};

void BM_Baseline_EngineRoundTrip(benchmark::State& state)
{
    const std::string url = Server().url("/raw");
    Measure(state, "request", true, [&] {
        CRefObj<RawCall> c(new RawCall(url));
        http::call3(c.get(), CRefObj<ITask>());
        benchmark::DoNotOptimize(c->http_status());
    });
}
BENCHMARK(BM_Baseline_EngineRoundTrip)->Unit(benchmark::kMicrosecond);

class QuietLog final : public SystemLog {
public:
    void Write(const std::string&) override {}
};

void BM_PipelineRequest(benchmark::State& state)
{
    const std::string url = Server().url("/client/v2/bench");
    auto rt = std::make_shared<ManualRuntime>();
    auto prev_rt = Runtime::Install(rt);
    auto prev_b = Bundle::Install(std::make_shared<FakeBundle>());
    auto prev_l = SystemLog::Install(std::make_shared<QuietLog>());
    auto prev_r = Reachability::Install(std::make_shared<FakeReachability>(true));
    Measure(state, "request", false, [&] {
        bool done = false;
        RuzApiMgr::requestWithUrl(
            url, 0, HttpHeaders{}, Json::Value(), false, [&done](int64_t, const Json::Value&) { done = true; },
            [&done](int64_t, const std::string&, const Json::Value&) { done = true; });
        rt->RunUntil([&done] { return done; }, 10000);
    });
    Reachability::Install(prev_r);
    SystemLog::Install(prev_l);
    Bundle::Install(prev_b);
    Runtime::Install(prev_rt);
}
BENCHMARK(BM_PipelineRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
