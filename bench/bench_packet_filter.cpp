// links: core_network
// The packet filter of a zero-trust network on the frame path: ns per frame
// the host sends, at 10, 100 and 1,000 rules (one allow strategy per member,
// each with a web resource on ports 1-65535) and 10, 1,000 and 10,000 tracked
// flows, beside a bare hook (a listener that only reads the destination MAC)
// measured in the same run. "ns/frame" is one frame's time and "vs_bare" its
// ratio to the bare hook; it should stay near flat as rules and flows grow.
// Kinds: "tracked" (a flow that passed before, found by the connection
// check), "decided" (ICMP to the resource, refused by its entry every time)
// and "new" (a first frame of a flow, decided and then recorded, the oldest
// record dropped to make room).
// Also the time of a 1,000-rule rebuild and the longest a frame judged on
// another thread waited meanwhile ("max_frame_wait_us").
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logger/flogger.h"
#include "core/network/tests/filter_frames.h"
#include "core/network/tests/numbered_mac.h"
#include "core/network/vpn_filter_mgr.h"
#include "core/network/vpn_member_mgr.h"
#include "testing/fakes/fake_member_directory.h"

namespace {

constexpr int kBatch = 256;
constexpr uint32_t kSelf = 1;

uint32_t Vip(uint32_t i) { return htonl((100u << 24) | (64u << 16) | i); }
uint32_t ResourceIp(uint32_t i) { return htonl((10u << 24) | (i << 8) | 5u); }

struct Scene {
    VpnMemberMgr members{nullptr};
    zv_test::FakeMemberDirectory bypass;
    VpnFilterMgr filter{&bypass, members};
    std::vector<access_strategy> strategies;
    VpnNetResourceTable resources;
    uint32_t target = 2;

    explicit Scene(uint32_t rules)
    {
        flogger::GetInitance()->Flag(0);
        for (uint32_t i = 1; i <= rules + 1; ++i) {
            auto m = std::make_shared<MyVPNGrpMbr>();
            m->id = i;
            m->vip = Vip(i);
            m->mac = NumberedMac(i);
            m->dev_type = "2";
            m->online = true;
            members.InsertMemeber(m);
        }
        for (uint32_t i = 2; i <= rules + 1; ++i) {
            access_strategy s;
            s.strategy_id = static_cast<int32_t>(i);
            s.order_id = static_cast<int32_t>(i);
            s.targets = {i};
            s.action = 1;
            std::fill(std::begin(s.weeks), std::end(s.weeks), 1);
            s.day_windows = {{0, 86399}};
            strategies.push_back(s);
            net_resource_strategy::VpnNetResource r;
            r.host_id = i;
            r.id = static_cast<int32_t>(i);
            r.scheme = 1;
            r.strategy_ids = {s.strategy_id};
            r.addresses = {ResourceIp(i)};
            r.rules = {{1, 0, 0}, {6, 1, 65535}};
            resources.emplace(i, r);
        }
        zero_trust_strategy::sort_strategy_vec(strategies);
        target = rules / 2 + 2;
        filter.SetNetworkType(4, kSelf);
        Rebuild();
    }
    void Rebuild() { filter.SetStrategyResource(0xFFFFFFFF, 1765800000, 0, strategies, resources); }
    std::vector<uint8_t> Frame(uint8_t protocol, uint16_t port) const
    {
        filter_frames::FrameSpec f;
        f.dst_mac = NumberedMac(target);
        f.src_mac = NumberedMac(kSelf);
        f.src = Vip(kSelf);
        f.dst = ResourceIp(target);
        f.protocol = protocol;
        f.dport = port;
        return filter_frames::Build(f);
    }
};

// The hook a filter must be measured against: a listener that looks at the
// frame's destination and lets it go.
class BareHook : public IVncEventListener {
public:
    bool OnReadVNCFrame(IBuffer* frame) override { return frame->GetPointer()[0] != 0x7F; }
};

std::map<std::string, double>& Measured()
{
    static std::map<std::string, double> m;
    return m;
}

template <class F>
double NsPerFrame(benchmark::State& state, F&& judge)
{
    uint64_t passed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (int k = 0; k < kBatch; ++k) passed += judge(k) ? 1 : 0;
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           (static_cast<double>(state.iterations()) * kBatch);
}

void Report(benchmark::State& state, double ns)
{
    state.counters["ns/frame"] = ns;
    auto bare = Measured().find("bare");
    if (bare != Measured().end() && bare->second > 0) state.counters["vs_bare"] = ns / bare->second;
}

void BM_BareHook(benchmark::State& state)
{
    Scene scene(10);
    const std::vector<uint8_t> f = scene.Frame(6, 80);
    CRefObj<IBuffer> buf = cpy2buf(f.data(), f.size());
    BareHook hook;
    IVncEventListener* listener = &hook;
    const double ns = NsPerFrame(state, [&](int) { return listener->OnReadVNCFrame(buf.get()); });
    Measured()["bare"] = ns;
    state.counters["ns/frame"] = ns;
}

void BM_Tracked(benchmark::State& state)
{
    Scene scene(static_cast<uint32_t>(state.range(0)));
    const auto flows = static_cast<uint16_t>(state.range(1));
    std::vector<CRefObj<IBuffer>> frames;
    for (uint16_t p = 1; p <= flows; ++p) {
        const std::vector<uint8_t> f = scene.Frame(6, p);
        frames.push_back(cpy2buf(f.data(), f.size()));
        scene.filter.OnReadVNCFrame(frames.back().get());
    }
    IVncEventListener* listener = &scene.filter;
    Report(state, NsPerFrame(state, [&](int k) { return listener->OnReadVNCFrame(frames[k % flows].get()); }));
}

void BM_Decided(benchmark::State& state)
{
    Scene scene(static_cast<uint32_t>(state.range(0)));
    for (uint16_t p = 1; p <= static_cast<uint16_t>(state.range(1)); ++p) {
        const std::vector<uint8_t> f = scene.Frame(6, p);
        scene.filter.JudgeOutgoing(f.data(), f.size());
    }
    const std::vector<uint8_t> icmp = scene.Frame(1, 0);
    CRefObj<IBuffer> buf = cpy2buf(icmp.data(), icmp.size());
    IVncEventListener* listener = &scene.filter;
    Report(state, NsPerFrame(state, [&](int) { return listener->OnReadVNCFrame(buf.get()); }));
}

void BM_NewFlow(benchmark::State& state)
{
    Scene scene(static_cast<uint32_t>(state.range(0)));
    // More ports than the connection records hold: by the time a port comes
    // round again its record was the oldest and went, so every frame is new.
    constexpr uint32_t kPorts = 65535;
    static_assert(kPorts > VpnFilterMgr::kMaxConnections);
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t p = 1; p <= kPorts; ++p) frames.push_back(scene.Frame(6, static_cast<uint16_t>(p)));
    size_t next = 0;
    Report(state, NsPerFrame(state, [&](int) {
               const std::vector<uint8_t>& f = frames[next];
               next = (next + 1) % frames.size();
               return scene.filter.JudgeOutgoing(f.data(), f.size());
           }));
}

void BM_Rebuild1000(benchmark::State& state)
{
    Scene scene(1000);
    const std::vector<uint8_t> f = scene.Frame(6, 80);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> worst_ns{0};
    std::thread sender([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const auto t0 = std::chrono::steady_clock::now();
            scene.filter.JudgeOutgoing(f.data(), f.size());
            const int64_t ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
            if (ns > worst_ns.load(std::memory_order_relaxed)) worst_ns.store(ns, std::memory_order_relaxed);
        }
    });
    for (auto _ : state) scene.Rebuild();
    stop = true;
    sender.join();
    state.counters["max_frame_wait_us"] = static_cast<double>(worst_ns.load()) / 1000.0;
    state.counters["entries"] = static_cast<double>(scene.filter.EntryCount());
}

#define ZV_GRID                                                                                               \
    Args({10, 10})->Args({10, 1000})->Args({10, 10000})->Args({100, 10})->Args({100, 1000})->Args({100, 10000}) \
        ->Args({1000, 10})->Args({1000, 1000})->Args({1000, 10000})
BENCHMARK(BM_BareHook);
BENCHMARK(BM_Tracked)->ZV_GRID;
BENCHMARK(BM_Decided)->ZV_GRID;
BENCHMARK(BM_NewFlow)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_Rebuild1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
