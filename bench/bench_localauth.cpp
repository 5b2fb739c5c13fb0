// links: localauth
// The local authorization service's two hot spots, each beside its baseline
// measured in the same run:
// - raised events delivered through the bounded pool (4 threads) against a
//   thread started per event, as events per second and peak threads;
// - a page request's host/referer filtering and signature check against a
//   bare HMAC-SHA-256 of the same timestamp.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "localauth/authorize_service.h"
#include "localauth/event_channel.h"
#include "localauth/event_workers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEvents = 2000;

// Shared by both runs. g_alive falls back to zero by itself as deliveries end, while g_peak has to
// be reset before each run.
std::atomic<int> g_alive{0};
std::atomic<int> g_peak{0};

void Deliver(const localauth::ordered_json& payload)
{
    const int now = ++g_alive;
    int peak = g_peak.load();
    // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends once
    // another thread has stored a value at least as high: with now 5 and peak 3, if another thread
    // stores 6 first, the exchange fails, peak becomes 6 and nothing is written.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    benchmark::DoNotOptimize(localauth::sdk::BuildRaisedEnvelope(1002, payload, "2026-12-16T10:00:00Z"));
    --g_alive;
}

double PoolRun(int& peak_threads)
{
    // Declared before the pool, since the queued jobs hold it by reference and it must outlive
    // them.
    const localauth::ordered_json payload = {{"code", "c0123456789"}, {"state", "s0123456789"}};
    localauth::EventWorkers pool;
    g_peak = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kEvents;) {
        // The pool is bounded and may refuse a job. i advances only on acceptance, so a refused
        // event is offered again after a yield and exactly kEvents are accepted.
        if (pool.Submit([&payload] { Deliver(payload); })) ++i;
        else std::this_thread::yield();
    }
    // Waits for the queued events before the clock is read; without it the rate would cover
    // submission only.
    pool.Drain();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    peak_threads = static_cast<int>(pool.thread_count());
    return kEvents / s;
}

// Thread creation and joining fall inside the timed span, since they are the cost being compared;
// the reserve keeps vector growth out of it.
double ThreadPerEventRun(int& peak_threads)
{
    const localauth::ordered_json payload = {{"code", "c0123456789"}, {"state", "s0123456789"}};
    g_peak = 0;
    std::vector<std::thread> threads;
    threads.reserve(kEvents);
    const auto start = Clock::now();
    for (int i = 0; i < kEvents; ++i) threads.emplace_back([&payload] { Deliver(payload); });
    // Every thread must be joined before g_peak is read and before payload, which they hold by
    // reference, goes away.
    for (auto& t : threads) t.join();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    peak_threads = g_peak.load();  // events running at once, one thread each
    return kEvents / s;
}

void BM_RaisedEventsPoolVsThreadPerEvent(benchmark::State& state)
{
    double pool_rate = 0, thread_rate = 0;
    int pool_peak = 0, thread_peak = 0;
    // Both runs share an iteration so that they meet similar machine load. The variables are
    // overwritten each time, so the counters show the last of the three iterations, not a mean.
    for (auto _ : state) {
        pool_rate = PoolRun(pool_peak);
        thread_rate = ThreadPerEventRun(thread_peak);
    }
    state.counters["pool_events_per_s"] = pool_rate;
    state.counters["thread_per_event_per_s"] = thread_rate;
    state.counters["ratio"] = thread_rate > 0 ? pool_rate / thread_rate : 0;
    state.counters["pool_peak_threads"] = pool_peak;
    state.counters["thread_per_event_peak_concurrent"] = thread_peak;
}
BENCHMARK(BM_RaisedEventsPoolVsThreadPerEvent)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

const char kKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// HMAC-SHA-256 over the timestamp's decimal text, cut to the first 8 bytes and written as 16
// lowercase hex digits; a byte 0xa7 becomes "a7". The key's 32 characters are used as they stand,
// not decoded from hex, and the explicit length leaves out the terminating zero.
std::string Signature(int64_t ts)
{
    const std::string text = std::to_string(ts);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), kKey, 32, reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &n);
    static const char* d = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < 8; ++i) {
        hex += d[mac[i] >> 4];
        hex += d[mac[i] & 15];
    }
    return hex;
}

void BM_FilteringAndSignatureCheck(benchmark::State& state)
{
    const std::vector<std::string> patterns = {"*.vynent.test",     "*.vynent.example", "*.beta.vynent.test",
                                               "*.beta2.vynent.test", "*.dev.vynent.test", "*.dev.vynent.example"};
    const localauth::RequestContext ctx{"localhost.vynent.test:63702", "https://www.vynent.test/login?from=app"};
    // Timestamp and signature are made once, outside the timed loops, so the checked rate does not
    // include making them.
    const int64_t ts = ClockUnixSeconds();
    const std::string sig = Signature(ts);
    constexpr int kRounds = 20000;
    double checked_per_s = 0, hmac_per_s = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The clock is read around all 20000 rounds rather than each one, so its own cost hardly
        // shows in such short calls.
        for (int i = 0; i < kRounds; ++i) {
            benchmark::DoNotOptimize(localauth::PublicFiltering(ctx, patterns));
            benchmark::DoNotOptimize(localauth::VerifySignature(ts, sig, kKey));
        }
        checked_per_s = kRounds / std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        // This baseline also formats the timestamp and the hex text, so it costs slightly more
        // than the HMAC alone.
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(Signature(ts));
        hmac_per_s = kRounds / std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["checked_requests_per_s"] = checked_per_s;
    state.counters["bare_hmac_per_s"] = hmac_per_s;
    // A ratio of rates: 0.5 means that filtering plus checking one request takes twice as long as
    // one Signature call.
    state.counters["ratio"] = hmac_per_s > 0 ? checked_per_s / hmac_per_s : 0;
}
BENCHMARK(BM_FilteringAndSignatureCheck)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
