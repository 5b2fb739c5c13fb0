// links: app_service app_foundation zbase
// The zero-trust store's member decision: 10,000 allowPassWithDstid calls
// over 1,000 strategies naming 100 members each (10,000 members, each named
// by ten strategies, half of them out of their windows), beside the same
// 10,000 calls over 10 strategies of 100 members measured in the same run
// (vs_baseline = large / small). The goal is 10,000 decisions in under 10 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/foundation/platform/system_log.h"
#include "app/service/zerotrust/zerotrust_mgr.h"
#include "bench/bench_baseline.h"

namespace {

// 2024-01-01 12:00 in UTC+8, a Monday.
constexpr int64_t kBenchMonday = 1704081600;
constexpr int kMembers = 10000;
constexpr int kDecisions = 10000;

std::unique_ptr<ZerotrustMgr> Store(int strategies)
{
    static const bool quiet = [] {
        SystemLog::Install(std::make_shared<RecordingSystemLog>());
        return true;
    }();
    (void)quiet;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> member(1, kMembers);
    std::string list;
    for (int i = 0; i < strategies; ++i) {
        std::string hosts;
        for (int h = 0; h < 100; ++h) hosts += (h ? "," : "") + std::to_string(member(rng));
        if (!list.empty()) list += ",";
        list += R"({"strategyid":)" + std::to_string(i + 1) + R"(,"orderid":)" + std::to_string(strategies - i) +
                R"(,"action":")" + (i % 3 ? "allow" : "deny") + R"(","hostids":[)" + hosts + R"(],"weeks":[)" +
                (i % 2 ? "1" : "2") + R"(],"times":[{"starttime":"08:00","endtime":"18:00"}]})";
    }
    auto mgr = std::make_unique<ZerotrustMgr>([] { return int64_t{0}; }, [] { return kBenchMonday; });
    mgr->receiveZerotrustData(R"({"oper":"reset","servertime":)" + std::to_string(kBenchMonday) +
                              R"(,"strategies":[)" + list + "]}");
    return mgr;
}

std::vector<std::string> Asked()
{
    std::vector<std::string> ids;
    for (int i = 0; i < kDecisions; ++i) ids.push_back(std::to_string(1 + i % kMembers));
    return ids;
}

void Decide(benchmark::State& state, int strategies, bool baseline)
{
    const std::unique_ptr<ZerotrustMgr> mgr = Store(strategies);
    const std::vector<std::string> ids = Asked();
    int64_t shown = 0;
    Measure(state, "decisions", baseline, [&] {
        for (const std::string& id : ids) shown += mgr->allowPassWithDstid(id);
        benchmark::DoNotOptimize(shown);
    });
    state.counters["ms/10k_decisions"] = state.counters["ns/op"] / 1e6;
}

void BM_ZerotrustDecisions10Strategies(benchmark::State& state) { Decide(state, 10, true); }
void BM_ZerotrustDecisions1000Strategies(benchmark::State& state) { Decide(state, 1000, false); }

}  // namespace

BENCHMARK(BM_ZerotrustDecisions10Strategies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZerotrustDecisions1000Strategies)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
