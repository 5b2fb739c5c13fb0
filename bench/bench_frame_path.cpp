// links: core_network vpn
// The network core's frame paths at 10, 1,000 and 10,000 members with 100
// bypass routes. Out: a frame from the host to a member without links (the
// member look-up by MAC, the channel order, the forward attempts refused by the
// P2P manager, the relay message built and handed to the stream). In: a frame
// from a member (the source check, the counts, a driver that only counts).
// Baseline of the same run: a hash look-up of the MAC plus a copy of the frame.
// Probe check: the out path to members with link-diagnosis rings, the
// data-driven probe on (every 10 s per member) and off; "vs_off" is on / off.
// "frames/s" per path; "vs_10" is the ratio to the same path at 10 members
// (flat means near 1), "vs_base" the ratio to the baseline.
//
// Each frame is made as the device read makes it: a fresh buffer from the
// driver's frame allocator (with the headroom the relay header goes into),
// the frame's bytes written into it. Only the members differ from frame to
// frame, so the bytes the benchmark itself touches stay the same at every
// member count (n distinct frames of 1400 bytes each would be 14 MB at
// 10,000 members, measuring the cache rather than the path).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/logger/flogger.h"
#include "core/network/link_diagnosis.h"
#include "core/network/tests/numbered_mac.h"
#include "core/network/vpn_network_base.h"
#include "core/services/inert_services.h"
#include "netlibs/reactor/reactor.h"
#include "platform/route/fake_route_system.h"
#include "vpn/utun/ethernet_driver.h"

namespace {

constexpr int kBatch = 256;
constexpr size_t kFrameSize = 1400;

uint32_t Vip(uint32_t i) { return htonl((100u << 24) | (64u << 16) | i); }

class CountingStream : public VpnStreamHandle, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE
    int64_t Send(IBuffer*, uint64_t length) override
    {
        bytes.fetch_add(length, std::memory_order_relaxed);
        return static_cast<int64_t>(length);
    }
    bool DisConnect() override { return true; }
    bool HadConnected() override { return true; }
    std::string GetPeerName() override { return "bench"; }
    void Detach() override {}
    std::atomic<uint64_t> bytes{0};
};

class CountingDriver : public IVpnEthernetDriver {
public:
    explicit CountingDriver(std::atomic<uint64_t>* n) : n_(n) {}
    bool Run(const _MACADDR&, SimulateDHCP*, const char*, unsigned) override { return true; }
    bool Stop() override { return true; }
    bool WriteFrame(IBuffer*) override { return Count(); }
    bool WriteFrame(const char*, unsigned) override { return Count(); }
    void AddEventListener(IVncEventListener*) override {}
    void RemoveEventListener(IVncEventListener*) override {}
    void Debug(std::ostream&) override {}
    bool UpdateFirewallRules(const std::string&) override { return true; }

private:
    bool Count()
    {
        n_->fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::atomic<uint64_t>* n_;
};

class BenchCore : public VpnNetworkBase {
public:
    using VpnNetworkBase::VpnNetworkBase;
    void Attach(CRefObj<VpnStreamHandle> h) { UseStreamHandle(std::move(h)); }
};

// A joined network core with `n` members; member i serves 172.(16 + i % 100).0.0/16
// through one of the 100 bypass routes when i <= 100.
struct Network {
    zv::platform::ScopedFakeRoutes routes;  // the join's and members' routes stay off the host
    CReactor reactor;
    std::atomic<uint64_t> written{0};
    CRefObj<CountingStream> stream{new CountingStream()};
    std::unique_ptr<BenchCore> core;

    explicit Network(uint32_t n, bool rings = false)
    {
        flogger::GetInitance()->Flag(0);
        reactor.Run(1);
        core = std::make_unique<BenchCore>(reactor, nullptr, nullptr, MakeInertVpnServices(),
                                           [this](IVncEventListener*, IMemQueryInterface*, IBypassInterface*, bool,
                                                  vnc_mode_t) { return std::make_unique<CountingDriver>(&written); });
        std::atomic<bool> done{false};
        reactor.Post([&] {
            uint8_t run_mode[32] = {};
            core->OnJoinGroup(0, 1, 0, 0, 0, 0, 1, run_mode);
            core->Attach(CRefObj<VpnStreamHandle>(stream.get()));
            for (uint32_t i = 1; i <= n + 1; ++i) {
                auto m = std::make_shared<MyVPNGrpMbr>();
                m->id = i;
                m->vip = Vip(i);
                m->mac = NumberedMac(i);
                m->online = true;
                if (rings) {
                    m->funcs = 0x10;
                    m->kcp = 1;
                    m->link_diag = std::make_shared<link_diagnosis>(10, 0, 10000);
                }
                core->Members().InsertMemeber(m);
            }
            core->Members().UpdateOnlineMemberCount();
            std::vector<BYPASS_ROUTE> routes;
            for (uint32_t r = 0; r < 100; ++r) {
                routes.emplace_back(htonl((172u << 24) | ((16u + r) << 16)), htonl(0xFFFF0000u), Vip(2 + r % n));
            }
            core->UpdateBypassInfo(routes, BYPASS_ADD, 0xFFFFFFFF);
            done = true;
        });
        while (!done.load()) std::this_thread::yield();
    }
    ~Network()
    {
        std::atomic<bool> done{false};
        reactor.Post([&] {
            core.reset();
            done = true;
        });
        while (!done.load()) std::this_thread::yield();
        reactor.Stop();
    }
};

std::map<std::pair<std::string, int64_t>, double>& Measured()
{
    static std::map<std::pair<std::string, int64_t>, double> m;
    return m;
}

template <class F>
void Measure(benchmark::State& state, const std::string& kind, F&& one)
{
    uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) one(static_cast<uint32_t>(frames++));
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double fps = static_cast<double>(frames) / s;
    state.counters["frames/s"] = fps;
    auto& measured = Measured();
    measured[{kind, state.range(0)}] = fps;
    if (auto it = measured.find({kind, 10}); it != measured.end()) state.counters["vs_10"] = fps / it->second;
    if (auto it = measured.find({"baseline", state.range(0)}); it != measured.end())
        state.counters["vs_base"] = fps / it->second;
}

// One frame from the host to each of the `n` members.
std::vector<CRefObj<IBuffer>> OutFrames(uint32_t n)
{
    std::vector<CRefObj<IBuffer>> frames;
    for (uint32_t i = 2; i <= n + 1; ++i) {
        std::string f(kFrameSize, 'f');
        const _MACADDR mac = NumberedMac(i);
        std::memcpy(f.data(), mac.b, 6);
        f[12] = 0x08;
        f[13] = 0x00;
        frames.push_back(cpy2buf(f.data(), f.size()));
    }
    return frames;
}

void BM_Baseline(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    std::unordered_map<_MACADDR, uint32_t> by_mac;
    for (uint32_t i = 2; i <= n + 1; ++i) by_mac[NumberedMac(i)] = i;
    std::vector<_MACADDR> macs;
    for (uint32_t i = 2; i <= n + 1; ++i) macs.push_back(NumberedMac(i));
    std::string frame(kFrameSize, 'f');
    std::vector<char> copy(kFrameSize + 32);
    uint64_t sum = 0;
    Measure(state, "baseline", [&](uint32_t k) {
        auto it = by_mac.find(macs[k % n]);
        sum += it->second;
        std::memcpy(copy.data() + 20, frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
    });
    benchmark::DoNotOptimize(sum);
}

void BM_FrameOut(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    Network net(n);
    CRefObj<IMemAlloctor> alloc(new CFrameAlloctor(CEthernetDriver::kFrameHeadroom, kFrameSize));
    std::string frame(kFrameSize, 'f');
    frame[12] = 0x08;
    frame[13] = 0x00;
    std::vector<_MACADDR> macs;
    for (uint32_t i = 2; i <= n + 1; ++i) macs.push_back(NumberedMac(i));
    Measure(state, "out", [&](uint32_t k) {
        CRefObj<IBuffer> b = alloc->GetFreeBuffer(kFrameSize);
        std::memcpy(b->GetPointer(), frame.data(), kFrameSize);
        std::memcpy(b->GetPointer(), macs[k % n].b, 6);
        b->SetSize(kFrameSize);
        net.core->OnReadVNCFrame(b.get());
    });
    state.counters["relay_MB"] = static_cast<double>(net.stream->bytes.load()) / 1e6;
}

void BM_FrameIn(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    Network net(n);
    // Alternately from a member's own address and from a bypass subnet it
    // serves; the frame sits in the relay's receive block, its source
    // written per frame.
    std::string frame(kFrameSize, 'f');
    const _MACADDR own = NumberedMac(1);
    std::memcpy(frame.data(), own.b, 6);
    std::memset(frame.data() + 6, 0, 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    frame[14] = 0x45;
    std::vector<uint32_t> sources;
    for (uint32_t i = 2; i <= n + 1; ++i)
        sources.push_back((i % 2 && i - 2 < 100) ? htonl((172u << 24) | ((16u + (i - 2)) << 16) | 9u) : Vip(i));
    Measure(state, "in", [&](uint32_t k) {
        const uint32_t i = k % n;
        std::memcpy(frame.data() + 26, &sources[i], 4);
        net.core->OnReceiveEthernetFrame(frame.data(), frame.size(), nullptr, i + 2, 0, 0);
    });
    state.counters["dropped"] = static_cast<double>(net.core->GetInboundDrops(InboundVerdict::kForgedSource));
}

// state.range(1): 1 with the data-driven probe on, 0 off.
void BM_FrameOutProbeCheck(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    const bool on = state.range(1) != 0;
    Network net(n, true);
    net.core->SetMbrLinkDiagnosisConfig(60, on ? 10 : 0);
    const std::vector<CRefObj<IBuffer>> frames = OutFrames(n);
    const std::string kind = on ? "probe_on" : "probe_off";
    Measure(state, kind, [&](uint32_t k) { net.core->OnReadVNCFrame(frames[k % n].get()); });
    auto& measured = Measured();
    if (on)
        if (auto it = measured.find({"probe_off", state.range(0)}); it != measured.end())
            state.counters["vs_off"] = measured[{kind, state.range(0)}] / it->second;
}

BENCHMARK(BM_Baseline)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameOut)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameIn)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameOutProbeCheck)
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
