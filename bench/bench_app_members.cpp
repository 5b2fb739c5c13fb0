// links: app_service app_api app_foundation simple_rpc netlibs zbase
// The facade's member-list rebuild (twin plates, the three indexes, the sort,
// this device on top, the snapshots published on the main queue) at 1k, 10k
// and 50k members, beside std::stable_sort of the same records by the same
// keys (status, device rank, compare level) measured in the same run
// (vs_baseline = rebuild / sort).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/foundation/platform/paths.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/timer/global_timer.h"
#include "app/service/seams/service_fakes.h"
#include "app/service/seams/service_log.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "base/logger/flogger.h"
#include "bench/bench_baseline.h"

namespace {

// Members of a network: a tenth hardware, a twentieth servers, a third
// offline, every fiftieth serial number on two plates.
std::vector<VpnMemberRef> Members(int n)
{
    std::mt19937 rng(7);
    std::vector<VpnMemberRef> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto m = std::make_shared<VpnMember>();
        m->_id = std::to_string(100000 + i);
        m->name = "member-" + m->_id;
        const int kind = static_cast<int>(rng() % 20);
        m->devType = kind < 2 ? "0" : kind == 2 ? "2" : "1";
        m->status = rng() % 3 == 0 ? "0" : "1";
        m->sn = i % 50 == 1 ? "sn-" + std::to_string(i - 1) : "sn-" + std::to_string(i);
        m->macAddr = "02:00:" + std::to_string(i / 65536) + ":" + std::to_string(i / 256 % 256) + ":" +
                     std::to_string(i % 256) + ":01";
        m->ip = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        m->platform_type = std::to_string(1 + rng() % 4);
        m->businessInfo = VpnMemberBusinessInfo::compute(*m, "", {});
        out.push_back(std::move(m));
    }
    return out;
}

int Rank(const VpnMember& m) { return m.devType == "0" ? 3 : m.devType == "2" ? 2 : 1; }

// The facade on the manual runtime with no service link and no account.
struct Facade {
    Facade()
    {
        flogger::GetInitance()->Flag(0);
        root = std::filesystem::temp_directory_path() / ("zv-bench-members-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        previous_paths = Paths::Install(std::make_shared<FakePaths>(root.string()));
        RuzConfigurationManager::resetDefaultManagerForTesting();
        GlobalTimer::resetForTesting();
        previous_sink = SetServiceLogSink([](LogLevel, const std::string&) {});
        previous_notify = RuzMacNotifyUtility::Install(std::make_shared<FakeMacNotifyUtility>());
        RuzRpcSettings s;
        s.call_port = 1;
        s.queue_port = 1;
        s.backoff_first_ms = 600000;
        acceptor = RuzOcRpcAcceptor::create(s, &queue, [](LogLevel, const std::string&) {});
        RuzRpcVpnManager::installAcceptor(acceptor);
        manager = RuzVpnManager::defaultManager();
        manager->setLocalSegmentSourceForTesting([] { return std::vector<std::pair<std::string, std::string>>{}; });
        rt->RunUntilIdle();
    }
    ~Facade()
    {
        manager.reset();
        RuzVpnManager::resetDefaultManagerForTesting();
        acceptor->clearLink();
        RuzRpcVpnManager::installAcceptor(nullptr);
        rt->RunUntilIdle();
        RuzMacNotifyUtility::Install(previous_notify);
        SetServiceLogSink(previous_sink);
        GlobalTimer::resetForTesting();
        RuzConfigurationManager::resetDefaultManagerForTesting();
        Paths::Install(previous_paths);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    ScopedManualRuntime rt;
    std::filesystem::path root;
    std::shared_ptr<Paths> previous_paths;
    ServiceLogSink previous_sink;
    std::shared_ptr<RuzMacNotifyUtility> previous_notify;
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    std::shared_ptr<RuzVpnManager> manager;
};

void BM_MemberRebuild(benchmark::State& state)
{
    Facade f;
    const int n = static_cast<int>(state.range(0));
    const std::vector<VpnMemberRef> members = Members(n);
    const VpnMemberList list = std::make_shared<const std::vector<VpnMemberRef>>(members);
    size_t published = 0;
    PairedPerItem(
        state, n,
        [&] {
            std::vector<VpnMemberRef> copy = members;
            std::stable_sort(copy.begin(), copy.end(), [](const VpnMemberRef& a, const VpnMemberRef& b) {
                if (a->status != b->status) return a->status > b->status;
                const int ra = Rank(*a), rb = Rank(*b);
                if (ra != rb) return ra > rb;
                return a->businessInfo.compareLevel < b->businessInfo.compareLevel;
            });
            benchmark::DoNotOptimize(copy.data());
        },
        [&] {
            f.manager->updateMembersourceWithMembers(list, {});
            f.rt->RunUntilIdle();
            published = f.manager->sortedMembers() ? f.manager->sortedMembers()->size() : 0;
        });
    if (published == 0) state.SkipWithError("the rebuild published nothing");
    state.counters["published"] = static_cast<double>(published);
}
BENCHMARK(BM_MemberRebuild)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
