// links: app_messaging app_foundation
// The advert selection and counters, each figure beside a baseline measured
// in the same run ("vs_baseline" is the figure's time over the baseline's):
// - one selection over 100 and over 1,000 candidates, each with three usage
//   rules and stored counters, every candidate but the last used up, beside a
//   bare loop that sorts the same candidates and sums their rule counts;
// - one view raised among 1,000 stored advertisements, the counters in a
//   suite on disk beside the same in a suite in memory.
// Goal: a selection over 100 candidates under 1 ms, never over 16 ms (one
// frame on the main queue): "ms/select".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/foundation/platform/defaults.h"
#include "app/foundation/runtime/runtime.h"
#include "app/messaging/advert/zovo_advertising_selection.h"
#include "app/messaging/advert/zovo_advertising_statistics.h"
#include "bench/bench_baseline.h"

namespace {

constexpr const char* kBenchUser = "bench-user";

struct AdvertBench {
    AdvertBench()
    {
        char tmpl[] = "/tmp/zvbench_adverts.XXXXXX";
        dir = ::mkdtemp(tmpl);
        Runtime::Install(runtime);
        file = std::make_shared<Defaults>("bench.adverts", dir);
        memory = std::make_shared<Defaults>("bench.adverts.memory", "");
    }
    ~AdvertBench()
    {
        ZovoAdvertisingStatistics::useDefaults(nullptr);
        Runtime::Install(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static AdvertBench& get()
    {
        static AdvertBench b;
        return b;
    }
    std::string dir;
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
    std::shared_ptr<Defaults> file;
    std::shared_ptr<Defaults> memory;
};

// `n` candidates in falling level, each with three rules; all but the last
// are used up by the counters stored for them.
ZovoAdvertisingModelPtr Campaign(int n)
{
    Json::Value c(Json::objectValue);
    c["is_valid"] = true;
    c["type"] = "notification";
    c["position"]["position_key"] = "RUZ_MAC_NOTICE";
    for (int i = 1; i <= n; ++i) {
        Json::Value a(Json::objectValue);
        a["advertisement_id"] = i;
        a["level"] = n - i;
        for (const char* col : {"views_num", "clicks_num", "views_num"}) {
            Json::Value r(Json::objectValue);
            r["column"] = col;
            r["condition"] = "ge";
            r["value"] = i == 1 ? "1000000" : "1";
            r["type"] = "or";
            a["rules"].append(r);
        }
        Json::Value m(Json::objectValue);
        m["content_type"] = "image/png";
        m["width"] = 1080;
        m["height"] = 1920;
        a["medias"].append(m);
        c["advertisements"].append(a);
    }
    return ZovoAdvertisingModel::modelWithDictionary(c);
}

void StoreCounters(int n)
{
    Json::Value d(Json::objectValue);
    for (int i = 1; i <= n; ++i) {
        ZovoAdvertisingStatisticsModel m(kBenchUser, i);
        m.views_num = 1;
        m.clicks_num = 1;
        d[std::to_string(i)] = m.archive();
    }
    ZovoAdvertisingStatistics::saveUserStatisticsDictionary(d, kBenchUser);
}

void BM_Selection(benchmark::State& state)
{
    AdvertBench& b = AdvertBench::get();
    const int n = static_cast<int>(state.range(0));
    ZovoAdvertisingStatistics::useDefaults(b.memory);
    StoreCounters(n);
    ZovoAdvertisingModelPtr campaign = Campaign(n);
    double total = 0;
    int64_t chosen = 0;
    PairedPerItem(
        state, 1,
        [&] {
            auto sorted = campaign->advertisements;
            std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x->level < y->level; });
            size_t rules = 0;
            for (const auto& a : sorted) rules += a->rules.size();
            benchmark::DoNotOptimize(rules);
        },
        [&] {
            auto t = std::chrono::steady_clock::now();
            auto a = ZovoAdvertisingSelection::findBestAdvertisementWithUserId(*campaign, kBenchUser, 2);
            total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
            chosen = a ? a->advertisement_id : -1;
        });
    state.counters["ms/select"] = total / static_cast<double>(state.iterations());
    if (chosen != 1) state.SkipWithError("the last candidate was not chosen");
    ZovoAdvertisingStatistics::clearAllStatisticsForUser(kBenchUser);
}
BENCHMARK(BM_Selection)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void IncrementIn(benchmark::State& state, const std::shared_ptr<Defaults>& suite, bool baseline)
{
    ZovoAdvertisingStatistics::useDefaults(suite);
    StoreCounters(1000);
    int64_t id = 0;
    Measure(state, "increment", baseline, [&] {
        ZovoAdvertisingStatistics::incrementViewsForAdvertisement(1 + (id++ % 1000), kBenchUser);
    });
    ZovoAdvertisingStatistics::clearAllStatisticsForUser(kBenchUser);
}

void BM_IncrementMemorySuite(benchmark::State& state) { IncrementIn(state, AdvertBench::get().memory, true); }
void BM_IncrementFileSuite(benchmark::State& state) { IncrementIn(state, AdvertBench::get().file, false); }
BENCHMARK(BM_IncrementMemorySuite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IncrementFileSuite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
