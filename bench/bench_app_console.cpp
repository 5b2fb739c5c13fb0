// links: app_console app_service app_api app_foundation
// The console's per-second work at 10,000 members beside the same at 10,
// measured in the same run (vs_baseline = 10,000 / 10): a speed tick (the
// two sums over every member's speed, the speed and total texts) and the
// traffic list's rows (every online member but this device, by name, then
// address). The goal for either at 10,000 is one frame, 16 ms: "ms/op"
// reads beside it.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/console/console_status_line.h"
#include "app/foundation/utils/ruz_verify.h"
#include "bench/bench_baseline.h"

namespace {

std::map<std::string, Rpc_speed> Speeds(int n)
{
    std::mt19937 rng(11);
    std::map<std::string, Rpc_speed> out;
    for (int i = 0; i < n; ++i) {
        Rpc_speed s;
        s.sendSpeed = double(rng() % 500000) + 0.37;
        s.receiveSpeed = double(rng() % 900000) + 0.61;
        s.sendSum = rng();
        s.receiveSum = rng();
        out[std::to_string(100000 + i)] = s;
    }
    return out;
}

std::map<std::string, VpnMemberRef> Online(int n)
{
    std::mt19937 rng(5);
    std::map<std::string, VpnMemberRef> out;
    for (int i = 0; i < n; ++i) {
        auto m = std::make_shared<VpnMember>();
        m->_id = std::to_string(100000 + i);
        // Names repeat, so the address decides among equals.
        m->name = "member-" + std::to_string(rng() % (n / 2 + 1));
        m->setIp("10.26." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2));
        m->macAddr = "02:00:00:" + std::to_string(i / 65536) + ":" + std::to_string(i / 256 % 256) + ":" +
                     std::to_string(i % 256);
        m->setStatus("1");
        out[m->macAddr] = m;
    }
    return out;
}

void SpeedTick(benchmark::State& state, int n, bool baseline)
{
    const auto speeds = Speeds(n);
    Measure(state, "speed_tick", baseline, [&] {
        const ConsoleSpeedSums sums = ConsoleSumSpeeds(speeds);
        benchmark::DoNotOptimize(RuzVerify::coverSpeed(sums.send));
        benchmark::DoNotOptimize(RuzVerify::coverSpeed(sums.receive));
        benchmark::DoNotOptimize(ConsoleTotalText(int64_t(sums.send) * 86400));
        benchmark::DoNotOptimize(ConsoleTotalText(int64_t(sums.receive) * 86400));
    });
    state.counters["ms/op"] = state.counters["ns/op"] / 1e6;
    state.counters["members"] = n;
}

void BM_Baseline_SpeedTick10(benchmark::State& state) { SpeedTick(state, 10, true); }
BENCHMARK(BM_Baseline_SpeedTick10);
void BM_SpeedTick10000(benchmark::State& state) { SpeedTick(state, 10000, false); }
BENCHMARK(BM_SpeedTick10000)->Unit(benchmark::kMicrosecond);

void TrafficRows(benchmark::State& state, int n, bool baseline)
{
    const VpnMemberMap online = VpnMemberMapOf(Online(n));
    const std::string own(online->begin()->first);
    Measure(state, "traffic_rows", baseline, [&] { benchmark::DoNotOptimize(ConsoleTrafficRows(*online, own)); });
    state.counters["ms/op"] = state.counters["ns/op"] / 1e6;
    state.counters["members"] = n;
}

void BM_Baseline_TrafficRows10(benchmark::State& state) { TrafficRows(state, 10, true); }
BENCHMARK(BM_Baseline_TrafficRows10);
void BM_TrafficRows10000(benchmark::State& state) { TrafficRows(state, 10000, false); }
BENCHMARK(BM_TrafficRows10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
