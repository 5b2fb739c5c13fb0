// links: netbase zbase
// Pseudo-TCP goodput over the in-memory datagram link with 20 ms round trips
// at 0 %, 1 % and 5 % loss, on the simulated clock, set against the ceiling a
// 512 KiB window allows per round trip (window / RTT).
#include <benchmark/benchmark.h>

#include <string>

#include "netbase/tests/pseudotcp_link.h"

namespace {

using cricket::PseudoTcp;
using namespace pseudotcp_test;

constexpr size_t kBytes = 8 * 1024 * 1024;
constexpr uint32_t kOneWayMs = 10;
constexpr int kBuffer = 524288;

void BM_PseudoTcpGoodput(benchmark::State& state)
{
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    std::string payload(kBytes, 'p');
    double sim_seconds = 0;
    uint64_t retransmits = 0, datagrams = 0;
    // Restarts at 1 for each loss rate and goes up by one per iteration, so every rate is run over
    // the same series of seeds.
    uint32_t seed = 1;
    for (auto _ : state) {
        Link l(LinkConfig{.loss = loss, .delay_ms = kOneWayMs, .mtu = 1500, .seed = seed++});
        for (End* e : {&l.a, &l.b}) {
            e->tcp.SetOption(PseudoTcp::OPT_RCVBUF, kBuffer);
            e->tcp.SetOption(PseudoTcp::OPT_SNDBUF, kBuffer);
        }
        l.a.outgoing = payload;
        l.a.tcp.Connect();
        bool open = l.Run([&] { return l.a.tcp.State() == PseudoTcp::TCP_ESTABLISHED &&
                                       l.b.tcp.State() == PseudoTcp::TCP_ESTABLISHED; },
                          10000);
        // Read only after both ends are established, so the handshake's round trips don't count
        // against goodput.
        uint32_t start = l.Now();
        // A failed handshake skips the transfer and ends in the same error as a transfer that ran
        // out of time.
        bool done = open && l.Run([&] { return l.b.received.size() >= kBytes; }, 3600000);
        if (!done) {
            state.SkipWithError("transfer did not finish");
            break;
        }
        sim_seconds += (l.Now() - start) / 1000.0;
        retransmits += l.a.tcp.Retransmissions();
        datagrams += l.datagrams;
        benchmark::DoNotOptimize(l.b.received.data());
    }
    double iterations = static_cast<double>(state.iterations());
    // An error in the first iteration leaves sim_seconds at 0, which the goodput division below
    // can't take.
    if (iterations == 0 || sim_seconds == 0) return;
    const double mb = 1024.0 * 1024.0;
    double goodput = kBytes * iterations / sim_seconds / mb;
    // Two 10 ms legs make 0.02 s, so 0.5 MiB per round trip gives 25 MiB/s; 8 MiB in 0.4 simulated
    // seconds would be 20 MiB/s, an of_ceiling of 0.8.
    double ceiling = kBuffer / (2.0 * kOneWayMs / 1000.0) / mb;
    state.counters["goodput_MiBps"] = goodput;
    state.counters["ceiling_MiBps"] = ceiling;
    state.counters["of_ceiling"] = goodput / ceiling;
    state.counters["retransmits"] = retransmits / iterations;
    state.counters["datagrams"] = datagrams / iterations;
    // The library divides these bytes by real measured time, so its bytes_per_second shows the
    // cost of running the simulation, not the simulated goodput.
    state.SetBytesProcessed(static_cast<int64_t>(kBytes * iterations));
}

BENCHMARK(BM_PseudoTcpGoodput)->ArgName("loss_pct")->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
