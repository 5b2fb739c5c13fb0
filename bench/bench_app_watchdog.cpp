// links: platform
// The daemon watchdog's process check, the application's most frequent probe
// (every heartbeat), beside what it replaced: starting `pgrep -x` and reading
// its output ("vs_baseline" is the /proc scan's time over pgrep's). Both look
// for a program that does not run, so each reads the whole process table.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "bench/bench_baseline.h"
#include "platform/process/bounded_runner.h"
#include "platform/process/linux_process_system.h"

namespace {

const char kProgram[] = "/usr/sbin/vynvpn-enterprise-bench-absent";

std::string Pgrep()
{
    for (const char* p : {"/usr/bin/pgrep", "/bin/pgrep"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

void BM_PgrepSpawn(benchmark::State& state)
{
    const std::string pgrep = Pgrep();
    if (pgrep.empty()) {
        state.SkipWithError("pgrep is not installed (Debian package procps)");
        return;
    }
    zv::platform::BoundedRun run;
    run.argv = {pgrep, "-x", "vynvpn-enterprise-bench-absent"};
    run.env = {"PATH=/usr/bin:/bin"};
    run.limit_ms = 3000;
    Measure(state, "process_check", true, [&] {
        benchmark::DoNotOptimize(zv::platform::SystemBoundedRunner().Run(run).output.empty());
    });
}
BENCHMARK(BM_PgrepSpawn)->Unit(benchmark::kMicrosecond);

void BM_ProcScan(benchmark::State& state)
{
    Measure(state, "process_check", false,
            [&] { benchmark::DoNotOptimize(zv::platform::RootProcessRunsProgram("/proc", kProgram)); });
}
BENCHMARK(BM_ProcScan)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
