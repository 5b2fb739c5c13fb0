// links: core_startup zv_testing
// Costs of the local RPC's query actions as the service answers them: the
// member list (20) and the traffic list (26) of networks with 1,000 and 5,000
// members, each beside the bare answer of the liveness check (61) measured
// in the same run; and the log download (38) of a 16 MiB file in pieces of
// the largest size, as MB/s beside reading the same file with pread. The
// counter "vs_base" is the time per call over the baseline's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "base/logger/flogger.h"
#include "core/other/config.h"
#include "core/other/global.h"
#include "core/startup/vpn_client_rpc_service.h"
#include "testing/fakes/recording_vpn_client.h"
#include "testing/fakes/rpc_session.h"

namespace {

struct World {
    World()
    {
        flogger::GetInitance()->Flag(0);
        char tmpl[] = "/tmp/bench_rpc_queries.XXXXXX";
        dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
        Configure::instance().LoadFile(dir + "/vynvpn.ini");
        g_strLogPath = dir;
        service.SetVpnClientCommon(&client);
    }
    void Fill(int n)
    {
        if (members == n) return;
        client.NetworkCore().Members().ClearMemeber();
        for (int i = 0; i < n; ++i) {
            auto m = std::make_shared<MyVPNGrpMbr>();
            m->id = static_cast<uint32_t>(1000 + i);
            m->mac.b[5] = static_cast<uint8_t>(i);
            m->mac.b[4] = static_cast<uint8_t>(i >> 8);
            m->sn = "SN" + std::to_string(i);
            m->name = "member-" + std::to_string(i);
            m->ip = "10.26." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
            m->online = (i % 3) != 0;
            client.NetworkCore().Members().InsertMemeber(m);
        }
        members = n;
    }
    Json::Value Call(const Json::Value& body)
    {
        rpc::protocol::request req(body);
        rpc::protocol::response rsp;
        service.process(req, rsp, CRefObj<rpc::services::session>(new zv_test::UidSession(0)));
        return rsp.json();
    }
    std::string dir;
    int members = -1;
    zv_test::RecordingVpnClient client;
    VPNClientRpcService service;
};

World& TheWorld()
{
    static World* w = new World();  // kept: static destruction order
    return *w;
}

Json::Value Body(int action)
{
    Json::Value b(Json::objectValue);
    b["action"] = action;
    b["parameters"] = Json::Value(Json::objectValue);
    return b;
}

// Seconds per call of the baselines, by name, for the ratio counters (the
// baselines are registered, and so run, first).
std::map<std::string, double>& Baselines()
{
    static std::map<std::string, double> m;
    return m;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// `base` empty: this run is the baseline `name`; else the counter "vs_base"
// gives this run's time per call over the baseline's.
void Report(benchmark::State& state, const std::string& name, const std::string& base, double seconds)
{
    const double per = state.iterations() ? seconds / static_cast<double>(state.iterations()) : 0;
    if (base.empty()) {
        Baselines()[name] = per;
        return;
    }
    auto it = Baselines().find(base);
    if (it != Baselines().end() && it->second > 0) state.counters["vs_base"] = per / it->second;
}

void RunAction(benchmark::State& state, int action, const std::string& base)
{
    World& w = TheWorld();
    w.Fill(static_cast<int>(state.range(0)));
    const Json::Value body = Body(action);
    const double t0 = Now();
    for (auto _ : state) benchmark::DoNotOptimize(w.Call(body));
    Report(state, "61/" + std::to_string(state.range(0)), base.empty() ? "" : base + std::to_string(state.range(0)),
           Now() - t0);
    state.SetItemsProcessed(state.iterations());
}

// The baseline: the frame and an answer without any client data.
void BM_CheckRpcServerInit(benchmark::State& state) { RunAction(state, 61, ""); }
BENCHMARK(BM_CheckRpcServerInit)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_GetGrpMbrs(benchmark::State& state) { RunAction(state, 20, "61/"); }
BENCHMARK(BM_GetGrpMbrs)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_GetTraffics(benchmark::State& state) { RunAction(state, 26, "61/"); }
BENCHMARK(BM_GetTraffics)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

constexpr size_t kLogBytes = 16u << 20;
constexpr int64_t kPiece = 524288;

const std::string& LogFile()
{
    static const std::string path = [] {
        const std::string p = TheWorld().dir + "/big.log";
        std::ofstream out(p, std::ios::binary);
        std::string line = "2026-12-15 12:00:00.000 - Info - [bench] a line of the log of some length\n";
        for (size_t n = 0; n < kLogBytes; n += line.size()) out << line;
        return p;
    }();
    return path;
}

// The baseline: the same pieces read with pread.
void BM_PreadLogFile(benchmark::State& state)
{
    const std::string& path = LogFile();
    std::string buf(kPiece, '\0');
    int64_t bytes = 0;
    const double t0 = Now();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("cannot open the log file");
            return;
        }
        off_t at = 0;
        for (ssize_t n; (n = ::pread(fd, buf.data(), buf.size(), at)) > 0; at += n) bytes += n;
        ::close(fd);
    }
    Report(state, "pread", "", Now() - t0);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PreadLogFile)->Unit(benchmark::kMillisecond);

void BM_GetSelectLogs(benchmark::State& state)
{
    LogFile();
    World& w = TheWorld();
    int64_t bytes = 0;
    const double t0 = Now();
    for (auto _ : state) {
        int64_t offset = 0;
        do {
            Json::Value b = Body(38);
            b["item"] = "big.log";
            b["offset"] = Json::Int64(offset);
            b["downSize"] = Json::Int64(kPiece);
            const Json::Value r = w.Call(b);
            bytes += static_cast<int64_t>(r["size"].asUInt64());
            offset = r["nextOffset"].asInt64();
        } while (offset != 0);
    }
    Report(state, "38", "pread", Now() - t0);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_GetSelectLogs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
