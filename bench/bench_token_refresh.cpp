// links: app_login_core zv_testing
// The token refresh pipeline's costs, each beside a baseline measured in the
// same run ("vs_baseline" is its time over the baseline's):
// - 1, 10 and 100 callers asking at once for one account whose UID token has
//   run out (one flight, one refreshing request to the test peer on
//   loopback over TLS) beside one direct refreshing POST through the request
//   layer;
// - tokenAvailable of a token beside a Base64 decode of the same token's
//   payload part.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_baseline.h"
#include "app/api/base_http_request_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/runtime/runtime.h"
#include "app/login/ruz_user_token_refresher.h"
#include "base/base64.h"
#include "base/json_util.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/webapi_server.h"

namespace {

class QuietLog final : public SystemLog {
public:
    void Write(const std::string&) override {}
};

// The peer on loopback with a private CA the request layer trusts, a manual
// runtime driven by the benchmark's thread.
struct World {
    World()
    {
        leaf = std::make_unique<zvtest::KeyAndCert>(ca.Issue("127.0.0.1", "IP:127.0.0.1"));
        http::initialize();
        std::string error;
        if (!peer.api().LoadFixture(std::string(ZV_BENCH_SOURCE_ROOT) + "/testing/fixtures/webapi_fixture.json", error))
            std::fprintf(stderr, "fixture: %s\n", error.c_str());
        zv_test::WebApiServer::Options o;
        o.cert_pem = leaf->CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf->key.get());
        if (!peer.Start(o, error)) std::fprintf(stderr, "peer: %s\n", error.c_str());
        Runtime::Install(rt);
        Bundle::Install(std::make_shared<FakeBundle>());
        SystemLog::Install(std::make_shared<QuietLog>());
        Reachability::Install(std::make_shared<FakeReachability>(true));
        Json::Value v(Json::objectValue);
        v["ca_file"] = ca.CAFile();
        v["trusted_service_domains"].append("127.0.0.1");
        v["token_refresh_uid_app_id"] = "ZvSvc7H2kP9qLm4Xw8Rt";
        ProviderSettings::Install(std::make_shared<ProviderSettings>(v));
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);
    }
    // A pair the peer accepts, received long enough ago to have run out here.
    std::shared_ptr<const RuzAccTokenModel> Expired()
    {
        auto [access, refresh] = peer.api().IssueTokens("alice");
        return std::make_shared<const RuzAccTokenModel>(access, rt->WallClockMs() / 1000 - 8000, refresh);
    }

    zvtest::TestCA ca{"bench ca"};
    std::unique_ptr<zvtest::KeyAndCert> leaf;
    zv_test::WebApiServer peer;
    std::shared_ptr<ManualRuntime> rt = std::make_shared<ManualRuntime>();
};

World& W()
{
    static World* w = new World();
    return *w;
}

void BM_Baseline_DirectRefreshPost(benchmark::State& state)
{
    World& w = W();
    const std::string url = w.peer.base_url() + "/authorize/refreshing";
    Measure(state, "refresh", true, [&] {
        auto t = w.Expired();
        Json::Value body(Json::objectValue);
        body["access_token"] = t->access_token;
        body["refresh_token"] = t->refresh_token;
        bool done = false;
        BaseHttpRequestMgr::POSTRequestWithUrlStr(
            url, ZvStyledJson(body),
            {{"Authorization", "Bearer " + t->access_token}, {"X-AppId", "ZvSvc7H2kP9qLm4Xw8Rt"},
             {"Content-Type", "application/json"}},
            [&done](const std::string&, URLResponsePtr) { done = true; },
            [&done](const OptionalHttpError&) { done = true; });
        w.rt->RunUntil([&done] { return done; }, 10000);
    });
}
BENCHMARK(BM_Baseline_DirectRefreshPost)->Unit(benchmark::kMicrosecond);

void BM_RefreshCallers(benchmark::State& state)
{
    World& w = W();
    const int callers = static_cast<int>(state.range(0));
    auto config = std::make_shared<RuzUserTokenRefreshConfiguration>();
    int failures = 0;
    Measure(state, "refresh", false, [&] {
        auto model = std::make_shared<RuzAccLogonModel>();
        model->accountName = "alice";
        model->token = w.Expired();
        int answered = 0;
        for (int i = 0; i < callers; ++i)
            RuzUserTokenRefresher::refreshTokensForLogonModel(
                model, config, [&answered](RuzAccLogonModelPtr, const std::string&) { ++answered; },
                [&answered, &failures](int64_t, const std::string&, const Json::Value&) {
                    ++answered;
                    ++failures;
                });
        w.rt->RunUntil([&] { return answered == callers; }, 10000);
    });
    state.counters["failures"] = failures;
}
BENCHMARK(BM_RefreshCallers)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

const RuzAccTokenModel& Token()
{
    static RuzAccTokenModel* t = [] {
        auto [access, refresh] = W().peer.api().IssueTokens("alice");
        return new RuzAccTokenModel(access, W().rt->WallClockMs() / 1000, refresh);
    }();
    return *t;
}

void BM_Baseline_Base64Payload(benchmark::State& state)
{
    const std::string& a = Token().access_token;
    const size_t p = a.find('.');
    const std::string part = a.substr(p + 1, a.find('.', p + 1) - p - 1);
    Measure(state, "available", true, [&] {
        std::string out;
        benchmark::DoNotOptimize(Base64Decode(part, out));
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_Baseline_Base64Payload);

void BM_TokenAvailable(benchmark::State& state)
{
    const RuzAccTokenModel& t = Token();
    Measure(state, "available", false, [&] { benchmark::DoNotOptimize(t.tokenAvailable()); });
}
BENCHMARK(BM_TokenAvailable);

}  // namespace

BENCHMARK_MAIN();
