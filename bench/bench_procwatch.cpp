// links: procwatch_core platform
// The process-watch plug-in's costs, each beside a baseline of the same run:
// - getData: messages through the plug-in's queue to one and four reading
//   threads, beside a bare deque under a mutex and condition variable;
// - one event: an exec read from a /proc tree laid out in a temporary folder
//   and turned into its message, without and with the kernel's exec notices
//   taken in at it, beside the message's JSON alone;
// - as root, 2,000 spawns of /bin/true with the plug-in on the kernel's
//   process connector, with and without the kernel's exec notices, one
//   after the other and paced at 1,000 a second by four threads: starts
//   seen against spawns made, the spawn rate, and the time from spawn to
//   getData (p50, p99), beside the same spawns with no plug-in running.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_baseline.h"
#include "platform/procevents/fake_proc_event_source.h"
#include "platform/procevents/fake_proc_tree.h"
#include "plugins/procwatch/data_mgr.h"
#include "plugins/procwatch/plugin_messages.h"
#include "plugins/procwatch/proc_info.h"
#include "plugins/procwatch/process_main_loop.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kMessage =
    R"({"type":"reportProcessChange","body":[{"procName":"sleep","action":"start","imagePath":"/usr/bin/sleep","procId":4242}]})";
constexpr int kMessagesPerRound = 20000;

// The baseline queue: what any locked queue with waiting readers costs.
class BareQueue {
public:
    void push(std::string m)
    {
        {
            std::lock_guard<std::mutex> l(mu_);
            q_.push_back(std::move(m));
        }
        cv_.notify_all();
    }
    int take(char* buf, int* len)
    {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [&] { return stopped_ || !q_.empty(); });
        if (q_.empty()) return 0;
        std::memcpy(buf, q_.front().data(), q_.front().size());
        *len = static_cast<int>(q_.front().size());
        q_.pop_front();
        return 100;
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> l(mu_);
            stopped_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> q_;
    bool stopped_ = false;
};

// One round: a writer pushes the messages, `readers` threads take them all.
template <class Push, class Take, class Stop>
void Round(int readers, Push push, Take take, Stop stop)
{
    std::atomic<int> taken{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < readers; ++i) {
        ts.emplace_back([&] {
            char buf[512];
            for (;;) {
                int len = sizeof buf;
                if (take(buf, &len) != 100) return;
                if (taken.fetch_add(1) + 1 == kMessagesPerRound) stop();
            }
        });
    }
    for (int i = 0; i < kMessagesPerRound; ++i) push(kMessage);
    for (auto& t : ts) t.join();
}

void BM_GetDataThroughput(benchmark::State& state)
{
    const int readers = static_cast<int>(state.range(0));
    const bool baseline = state.range(1) == 0;
    const std::string group = "getdata/" + std::to_string(readers);
    Measure(state, group, baseline, [&] {
        if (baseline) {
            BareQueue q;
            Round(readers, [&](const std::string& m) { q.push(m); }, [&](char* b, int* l) { return q.take(b, l); },
                  [&] { q.stop(); });
        } else {
            procwatch::DataMgr mgr;
            Round(readers, [&](const std::string& m) { mgr.push(m); },
                  [&](char* b, int* l) { return mgr.waitForData(b, l); }, [&] { mgr.stop(); });
        }
    });
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMessagesPerRound, benchmark::Counter::kIsRate);
    state.SetLabel(baseline ? "bare locked deque" : "plugin queue");
}
BENCHMARK(BM_GetDataThroughput)->Args({1, 0})->Args({1, 1})->Args({4, 0})->Args({4, 1})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OneEvent(benchmark::State& state)
{
    const bool baseline = state.range(0) == 0;
    zv::platform::FakeProcTree fake;
    fake.Add({.pid = 1, .ppid = 0, .comm = "systemd", .exe = "/usr/lib/systemd/systemd", .start = 1});
    fake.Add({.pid = 40, .ppid = 1, .comm = "bash", .exe = "/usr/bin/bash", .start = 10});
    fake.Add({.pid = 77, .ppid = 40, .comm = "sleep", .exe = "/usr/bin/sleep", .argv = {"sleep", "0.3"}, .start = 20});
    zv::platform::SetProcTree(&fake.tree());
    procwatch::SetProcEventSourceFactory([] { return std::make_unique<zv::platform::FakeProcEventSource>(); });
    // 2: the kernel's exec notices are taken in at the event too (root).
    const bool notices = state.range(0) == 2;
    if (!notices) procwatch::SetExecFileSourceFactory([] { return nullptr; });
    auto info = procwatch::ProcInfo::init(false);
    std::string out;
    // The monitor's thread waits on a source that never speaks; the bench
    // hands the event to the record-making itself.
    info->start([&](procwatch::Process& p) {
        procwatch::processItemWrap item{p.binary->name, p.binary->path, p.pid, 1};
        out = procwatch::ProcessChangeMessage(item);
    });
    const procwatch::processItemWrap item{"sleep", "/usr/bin/sleep", 77, 1};
    Measure(state, "one_event", baseline, [&] {
        if (baseline) {
            out = procwatch::ProcessChangeMessage(item);
        } else {
            info->handleEvent(zv::platform::ExecEvent(77));
        }
        benchmark::DoNotOptimize(out.data());
    });
    const bool had_notices = !info->execFileSourceName().empty();
    info->stop();
    procwatch::SetProcEventSourceFactory(nullptr);
    procwatch::SetExecFileSourceFactory(nullptr);
    zv::platform::SetProcTree(nullptr);
    state.SetLabel(baseline ? "JSON alone"
                   : notices ? (had_notices ? "fake /proc tree + JSON + the kernel's exec notices"
                                            : "fake /proc tree + JSON (no exec notices here)")
                             : "fake /proc tree + JSON");
}
BENCHMARK(BM_OneEvent)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

constexpr int kSpawns = 2000;

// Spawners that pace a rate together: one spawn takes milliseconds on a
// loaded machine, more than a 1,000/s pace allows one thread.
constexpr int kPacedSpawners = 4;

// Spawns /bin/true `count` times. `per_second` 0: one after the other, each
// waited for; else paced at that rate by kPacedSpawners threads, a reaper
// thread waiting for them, so each lingers as a zombie (no executable link)
// until reaped. The time each spawn returned, by pid.
std::map<pid_t, Clock::time_point> SpawnTrue(int count, double& seconds, int per_second = 0)
{
    std::map<pid_t, Clock::time_point> at;
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    if (per_second == 0) {
        const auto t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            pid_t pid = -1;
            if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) continue;
            at[pid] = Clock::now();
            waitpid(pid, nullptr, 0);
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        return at;
    }
    std::mutex mu;
    std::condition_variable cv;
    std::deque<pid_t> to_reap;
    bool done = false;
    std::thread reaper([&] {
        for (;;) {
            std::unique_lock<std::mutex> l(mu);
            cv.wait(l, [&] { return done || !to_reap.empty(); });
            if (to_reap.empty()) return;
            pid_t pid = to_reap.front();
            to_reap.pop_front();
            l.unlock();
            waitpid(pid, nullptr, 0);
        }
    });
    const auto t0 = Clock::now();
    const auto step = std::chrono::nanoseconds(1'000'000'000LL / per_second);
    std::atomic<int> next{0};
    std::vector<std::thread> spawners;
    for (int t = 0; t < kPacedSpawners; ++t) {
        spawners.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                std::this_thread::sleep_until(t0 + i * step);
                pid_t pid = -1;
                if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) continue;
                const auto now = Clock::now();
                std::lock_guard<std::mutex> l(mu);
                at[pid] = now;
                to_reap.push_back(pid);
                cv.notify_one();
            }
        });
    }
    for (auto& t : spawners) t.join();
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    {
        std::lock_guard<std::mutex> l(mu);
        done = true;
    }
    cv.notify_one();
    reaper.join();
    return at;
}

// range(0): 1 with the kernel's exec notices naming execs gone from /proc,
// 0 without (the connector and /proc alone); range(1): spawns per second
// (0: one after the other).
void BM_SpawnsThroughTheConnector(benchmark::State& state)
{
    if (geteuid() != 0) {
        state.SkipWithError("the process connector needs root");
        for (auto _ : state) {
        }
        return;
    }
    const bool notices = state.range(0) != 0;
    const int rate = static_cast<int>(state.range(1));
    if (!notices) procwatch::SetExecFileSourceFactory([] { return nullptr; });
    for (auto _ : state) {
        double alone_s = 0;
        SpawnTrue(kSpawns, alone_s, rate);

        using namespace procwatch;
        gDataMgr.reset();
        gMainLoop.init();
        std::thread runner([] { gMainLoop.run(); });
        std::mutex mu;
        std::map<pid_t, Clock::time_point> seen;
        std::atomic<bool> listening{false};
        std::atomic<int> resyncs{0};
        std::atomic<long> changes{0};
        std::thread reader([&] {
            std::vector<char> buf(1 << 16);
            const std::string marker = R"("procName":"true","action":"start","imagePath":"/usr/bin/true","procId":)";
            for (;;) {
                int len = static_cast<int>(buf.size());
                int r = gDataMgr.waitForData(buf.data(), &len);
                if (r == kDataTooLong) {
                    buf.resize(static_cast<size_t>(len));
                    continue;
                }
                if (r != kDataCopied) return;
                const auto now = Clock::now();
                std::string_view m(buf.data(), static_cast<size_t>(len));
                if (m.find("get current process List") != std::string_view::npos) continue;
                listening = true;
                ++changes;
                if (m.find("resyncing from /proc") != std::string_view::npos) ++resyncs;
                size_t at = m.find(marker);
                if (at == std::string_view::npos) continue;
                pid_t pid = static_cast<pid_t>(std::atol(std::string(m.substr(at + marker.size())).c_str()));
                std::lock_guard<std::mutex> l(mu);
                seen.emplace(pid, now);
            }
        });
        // The monitor is listening once a first change arrives.
        for (int i = 0; i < 200 && !listening; ++i) {
            double ignored = 0;
            SpawnTrue(1, ignored);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        {
            std::lock_guard<std::mutex> l(mu);
            seen.clear();
        }
        double with_s = 0;
        auto spawned = SpawnTrue(kSpawns, with_s, rate);
        // Give the last events their way to the reader (bounded).
        const auto until = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            size_t found = 0;
            {
                std::lock_guard<std::mutex> l(mu);
                for (const auto& [pid, t] : spawned) found += seen.count(pid);
            }
            if (found == spawned.size() || Clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        gMainLoop.stop();
        gDataMgr.stop();
        runner.join();
        reader.join();

        std::vector<double> lat_us;
        for (const auto& [pid, t] : spawned) {
            auto it = seen.find(pid);
            if (it != seen.end()) lat_us.push_back(std::chrono::duration<double, std::micro>(it->second - t).count());
        }
        std::sort(lat_us.begin(), lat_us.end());
        auto pct = [&](double q) {
            return lat_us.empty() ? 0.0 : lat_us[std::min(lat_us.size() - 1, static_cast<size_t>(q * lat_us.size()))];
        };
        state.counters["expected"] = static_cast<double>(spawned.size());
        state.counters["resyncs"] = resyncs.load();
        state.counters["all_changes"] = static_cast<double>(changes.load());
        state.counters["seen"] = static_cast<double>(lat_us.size());
        state.counters["lost"] = static_cast<double>(spawned.size() - lat_us.size());
        state.counters["p50_us"] = pct(0.50);
        state.counters["p99_us"] = pct(0.99);
        state.counters["starts/s"] = spawned.size() / with_s;
        state.counters["alone_starts/s"] = kSpawns / alone_s;
        state.counters["vs_baseline"] = alone_s > 0 ? with_s / alone_s : 0;
        gDataMgr.reset();
        gMainLoop.init();
    }
    procwatch::SetExecFileSourceFactory(nullptr);
    std::string label = notices ? "exec notices on" : "connector and /proc only";
    label += rate ? "; paced at " + std::to_string(rate) + "/s" : "; one after the other";
    state.SetLabel(label + "; baseline: the same spawns, no plug-in");
}
BENCHMARK(BM_SpawnsThroughTheConnector)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
