// links: zbase
// Lines per second through the file logger, from one and from eight threads,
// next to plain buffered fprintf of the same line to a file of the same
// folder in the same run (formatting and copying only: no line is on disk
// before the buffer fills, which the logger's lines are, outside a flood).
// A line the mask filters out is measured too.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/logger/flogger.h"

namespace {

struct LogDir {
    LogDir()
    {
        char tmpl[] = "/tmp/zvbench.XXXXXX";
        dir = ::mkdtemp(tmpl);
        log.set_folder(dir);
        log.set_max_size(64ull << 20);
        log.open("bench", filelog::logstyle_fixedsize, false);
    }
    ~LogDir()
    {
        log.close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    filelog log;
};

LogDir& shared_log()
{
    static LogDir d;
    return d;
}

void BM_WriteLine(benchmark::State& state)
{
    filelog& log = shared_log().log;
    int i = 0;
    for (auto _ : state)
        log.write_log(LOG_LEVEL_INFO, "[bench] line %d of a typical length, peer=%s port=%u", ++i, "10.26.0.7", 16604u);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLine)->Threads(1)->Threads(8)->UseRealTime();

FILE* shared_plain()
{
    static FILE* f = std::fopen((shared_log().dir + "/plain.log").c_str(), "w");
    return f;
}

void BM_PlainFprintfLine(benchmark::State& state)
{
    FILE* f = shared_plain();
    int i = 0;
    for (auto _ : state)
        std::fprintf(f, "[%u]\t%s\t- Info  -\t[bench] line %d of a typical length, peer=%s port=%u\n", 12345u,
                     "2026-12-15 07:27:53.641", ++i, "10.26.0.7", 16604u);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFprintfLine)->Threads(1)->Threads(8)->UseRealTime();

void BM_FilteredLine(benchmark::State& state)
{
    filelog& log = shared_log().log;
    log.Flag(0xFFFFFFF7);
    for (auto _ : state) log.write_log(LOG_LEVEL_DEBUG, "[bench] filtered %d", 1);
    log.Flag(~0ul);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredLine);

}  // namespace

BENCHMARK_MAIN();
