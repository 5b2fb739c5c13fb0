// links: app_foundation
// The application logger against plain buffered fwrite of the same line, in
// the same run (each figure's "x_fwrite" counter is ours over the baseline):
//  - caller cost per call, from 1 and 8 threads (the line is formatted and
//    appended to the pending lines; the write queue runs on the pool);
//  - the write queue's lines per second with 0, 10 and 100 full follow-on
//    files already in the folder (a new logger walks past them once);
//  - call-to-file latency: one line until it is in the file (our flush
//    against fwrite + fflush).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/runtime/runtime.h"

namespace {

const char* kMessage = "[RuzBench] L42 a line of a typical length, member=10.26.0.7 port=16604 state=2";

struct Env {
    Env()
    {
        char tmpl[] = "/tmp/app_logger_bench_XXXXXX";
        dir = mkdtemp(tmpl);
        Runtime::Install(std::make_shared<QtRuntime>(4));
        Paths::Install(std::make_shared<FakePaths>(dir));
        Bundle::Install(std::make_shared<FakeBundle>());
        plain = std::fopen((dir + "/plain.log").c_str(), "w");
    }
    ~Env()
    {
        std::fclose(plain);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    FILE* plain;
};

Env& env()
{
    static Env e;
    return e;
}

// The same line through fwrite, formatted the way ours is.
void PlainLine(FILE* f, int i)
{
    std::fprintf(f, "%s v%s [Info] %s %d\n", "2025-03-04 10:00:00.000", "2.1.0", kMessage, i);
}

double PlainNsPerLine(int lines)
{
    FILE* f = env().plain;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i)
        PlainLine(f, i);
    std::fflush(f);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / lines;
}

std::shared_ptr<RuzLogManager> Logger(const std::string& folder)
{
    return std::make_shared<RuzLogManager>(std::make_shared<RuzLogConfig>(env().dir + "/" + folder));
}

void BM_AppLoggerCaller(benchmark::State& state)
{
    static std::shared_ptr<RuzLogManager> log;
    if (state.thread_index() == 0)
        log = Logger("caller");
    int i = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        log->write(std::string(kMessage) + " " + std::to_string(++i), 1, false);
    double ours = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                  static_cast<double>(state.iterations());
    if (state.thread_index() == 0) {
        log->threadManager()->flush(60000);
        double plain = PlainNsPerLine(200000);
        state.counters["ns_per_call"] = ours;
        state.counters["fwrite_ns"] = plain;
        state.counters["x_fwrite"] = ours / plain;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppLoggerCaller)->Threads(1)->Threads(8)->UseRealTime();

void BM_AppLoggerQueueLinesPerSecond(benchmark::State& state)
{
    int full = static_cast<int>(state.range(0));
    std::string folder = env().dir + "/queue" + std::to_string(full);
    std::filesystem::create_directories(folder);
    auto log = Logger("queue" + std::to_string(full));
    std::string daily = log->fileManager()->todayLogFilePath();
    // The daily file and `full` follow-ons over the limit (sparse).
    for (int n = 0; n <= full; ++n) {
        std::string p = RuzLogFileManager::followOnPath(daily, n);
        std::ofstream(p).close();
        if (truncate(p.c_str(), 10485761) != 0)
            state.SkipWithError("truncate");
    }
    constexpr int kBatch = 10000;
    double total_ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            log->write(kMessage, 1, false);
        log->threadManager()->flush(60000);
        total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    double ours_lps = 1e9 * kBatch * static_cast<double>(state.iterations()) / total_ns;
    double plain_lps = 1e9 / PlainNsPerLine(200000);
    state.counters["lines_per_s"] = ours_lps;
    state.counters["fwrite_lines_per_s"] = plain_lps;
    state.counters["x_fwrite"] = ours_lps / plain_lps;
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AppLoggerQueueLinesPerSecond)->Arg(0)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AppLoggerCallToFileLatency(benchmark::State& state)
{
    auto log = Logger("latency");
    double ours_ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        log->write(kMessage, 1, false);
        log->threadManager()->flush(60000);
        ours_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    ours_ns /= static_cast<double>(state.iterations());
    FILE* f = env().plain;
    constexpr int kRounds = 2000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        PlainLine(f, i);
        std::fflush(f);
    }
    double plain_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kRounds;
    state.counters["latency_us"] = ours_ns / 1000;
    state.counters["fwrite_fflush_us"] = plain_ns / 1000;
    state.counters["x_fwrite"] = ours_ns / plain_ns;
}
BENCHMARK(BM_AppLoggerCallToFileLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
