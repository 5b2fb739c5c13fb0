// links: core_network
// The member directory on the frame path: GetMacByIP (virtual address, LAN,
// miss) and GetMbrByMac (cache hit, index hit, miss) at 10, 1,000 and 10,000
// members, beside bare unordered_map lookups of the same keys (the baselines:
// the difference is the lock, the shared record and the one-entry cache).
// "ns/lookup" is the time of one lookup and "vs_10" its ratio to the same
// lookup at 10 members (near 1 when the cost does not grow with the table).
// Also the time to apply a complete list of 5,000 members beside the XML
// parser's own time for the same text.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/logger/flogger.h"
#include "core/network/tests/numbered_mac.h"
#include "core/network/vpn_member_mgr.h"

namespace {

constexpr int kBatch = 1024;

uint32_t Vip(uint32_t i) { return htonl((100u << 24) | (64u << 16) | i); }
// Member i routes 10.(i >> 8).(i & 255).0/24.
uint32_t LanHost(uint32_t i) { return htonl((10u << 24) | (i << 8) | 77u); }
uint32_t Miss(uint32_t i) { return htonl((203u << 24) | i); }

std::unique_ptr<VpnMemberMgr> Table(uint32_t n)
{
    flogger::GetInitance()->Flag(0);
    auto mgr = std::make_unique<VpnMemberMgr>(nullptr);
    for (uint32_t i = 1; i <= n; ++i) {
        auto m = std::make_shared<MyVPNGrpMbr>();
        m->id = i;
        m->vip = Vip(i);
        m->mac = NumberedMac(i);
        m->lan_ip_addr = htonl((10u << 24) | (i << 8) | 1u);
        m->lan_mask_addr = htonl(0xFFFFFF00u);
        m->online = true;
        mgr->InsertMemeber(m);
    }
    return mgr;
}

// ns per lookup of every (kind, size) measured in this run, for the ratios.
std::map<std::pair<std::string, int64_t>, double>& Measured()
{
    static std::map<std::pair<std::string, int64_t>, double> m;
    return m;
}

template <class F>
void Run(benchmark::State& state, const std::string& kind, F&& lookup)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    uint64_t found = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) found += lookup(1 + static_cast<uint32_t>(k) % n) ? 1 : 0;
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                (static_cast<double>(state.iterations()) * kBatch);
    benchmark::DoNotOptimize(found);
    state.counters["ns/lookup"] = ns;
    auto& measured = Measured();
    measured[{kind, state.range(0)}] = ns;
    auto base = measured.find({kind, 10});
    if (base != measured.end() && base->second > 0) state.counters["vs_10"] = ns / base->second;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}

void BM_Baseline_UnorderedMap(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    std::unordered_map<uint32_t, _MACADDR> map;
    for (uint32_t i = 1; i <= n; ++i) map[Vip(i)] = NumberedMac(i);
    Run(state, "baseline", [&](uint32_t i) {
        auto it = map.find(Vip(i));
        return it != map.end();
    });
}

// The same for MAC keys, with the hash the MAC index uses; misses as below.
void BM_Baseline_UnorderedMapMac(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    std::unordered_map<_MACADDR, std::shared_ptr<MyVPNGrpMbr>> map;
    for (uint32_t i = 1; i <= n; ++i) map[NumberedMac(i)] = std::make_shared<MyVPNGrpMbr>();
    Run(state, "baseline mac", [&](uint32_t i) { return map.find(NumberedMac(i)) != map.end(); });
}

void BM_Baseline_UnorderedMapMacMiss(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    std::unordered_map<_MACADDR, std::shared_ptr<MyVPNGrpMbr>> map;
    for (uint32_t i = 1; i <= n; ++i) map[NumberedMac(i)] = std::make_shared<MyVPNGrpMbr>();
    Run(state, "baseline mac miss", [&](uint32_t i) { return map.find(NumberedMac(i + 0x800000)) != map.end(); });
}

void BM_GetMacByIP_Vip(benchmark::State& state)
{
    auto mgr = Table(static_cast<uint32_t>(state.range(0)));
    _MACADDR mac;
    Run(state, "vip", [&](uint32_t i) { return mgr->GetMacByIP(Vip(i), mac, false); });
}

void BM_GetMacByIP_Lan(benchmark::State& state)
{
    auto mgr = Table(static_cast<uint32_t>(state.range(0)));
    _MACADDR mac;
    Run(state, "lan", [&](uint32_t i) { return mgr->GetMacByIP(LanHost(i), mac, false); });
}

void BM_GetMacByIP_Miss(benchmark::State& state)
{
    auto mgr = Table(static_cast<uint32_t>(state.range(0)));
    _MACADDR mac;
    Run(state, "ip miss", [&](uint32_t i) { return mgr->GetMacByIP(Miss(i), mac, false); });
}

void BM_GetMbrByMac_CacheHit(benchmark::State& state)
{
    auto mgr = Table(static_cast<uint32_t>(state.range(0)));
    const _MACADDR mac = NumberedMac(1);
    Run(state, "cache hit", [&](uint32_t) { return mgr->GetMbrByMac(mac) != nullptr; });
}

void BM_GetMbrByMac_IndexHit(benchmark::State& state)
{
    auto mgr = Table(static_cast<uint32_t>(state.range(0)));
    Run(state, "index hit", [&](uint32_t i) { return mgr->GetMbrByMac(NumberedMac(i)) != nullptr; });
}

void BM_GetMbrByMac_Miss(benchmark::State& state)
{
    auto mgr = Table(static_cast<uint32_t>(state.range(0)));
    Run(state, "mac miss", [&](uint32_t i) { return mgr->GetMbrByMac(NumberedMac(i + 0x800000)) != nullptr; });
}

#define ZV_SIZES Arg(10)->Arg(1000)->Arg(10000)
BENCHMARK(BM_Baseline_UnorderedMap)->ZV_SIZES;
BENCHMARK(BM_Baseline_UnorderedMapMac)->ZV_SIZES;
BENCHMARK(BM_Baseline_UnorderedMapMacMiss)->ZV_SIZES;
BENCHMARK(BM_GetMacByIP_Vip)->ZV_SIZES;
BENCHMARK(BM_GetMacByIP_Lan)->ZV_SIZES;
BENCHMARK(BM_GetMacByIP_Miss)->ZV_SIZES;
BENCHMARK(BM_GetMbrByMac_CacheHit)->ZV_SIZES;
BENCHMARK(BM_GetMbrByMac_IndexHit)->ZV_SIZES;
BENCHMARK(BM_GetMbrByMac_Miss)->ZV_SIZES;

std::string CompleteList(uint32_t n)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?><vpn><vgrps reset=\"1\"><vgrp id=\"0\" name=\"Default\"/>"
                    "</vgrps><members reset=\"1\">";
    for (uint32_t i = 1; i <= n; ++i) {
        in_addr a{};
        a.s_addr = Vip(i);
        s += "<member id=\"" + std::to_string(i) + "\"><sn>SN-" + std::to_string(i) + "</sn><name>member " +
             std::to_string(i) + "</name><dev_type>laptop</dev_type><type>1</type><macaddr>" + NumberedMac(i).to_string() +
             "</macaddr><ip>" + inet_ntoa(a) + "</ip><status>1</status><version>3.3.0</version><nat>2</nat>"
             "<vgrpid>0</vgrpid><platform_type>2</platform_type><client_type>2</client_type><funcs>16</funcs>"
             "</member>";
    }
    return s + "</members></vpn>";
}

void BM_Baseline_TinyXmlParse5000(benchmark::State& state)
{
    const std::string text = CompleteList(5000);
    for (auto _ : state) {
        TiXmlDocument doc;
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        benchmark::DoNotOptimize(doc.Error());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Baseline_TinyXmlParse5000)->Unit(benchmark::kMillisecond);

// Parse and apply, on a table that already holds the 5,000 members (the list
// the relay sends again after a reconnect) or on an empty one.
void BM_ApplyCompleteList5000(benchmark::State& state)
{
    flogger::GetInitance()->Flag(0);
    const std::string text = CompleteList(5000);
    VpnMemberMgr mgr(nullptr);
    auto apply = [&] {
        int reset = 0;
        mgr.ParseXML(text.c_str());
        mgr.ParseNetGroupXml(reset);
        bool ok = mgr.ParseXML(reset, 10);
        mgr.ResetXmlDoc();
        return ok;
    };
    if (state.range(0)) apply();
    for (auto _ : state) {
        if (!state.range(0)) {
            state.PauseTiming();
            mgr.ClearAll();
            state.ResumeTiming();
        }
        if (!apply()) state.SkipWithError("list refused");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(state.range(0) ? "over the same members" : "into an empty table");
}
BENCHMARK(BM_ApplyCompleteList5000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
