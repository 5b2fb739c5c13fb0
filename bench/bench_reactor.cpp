// Posting work to a reactor: post-to-run latency (p50/p99) and tasks per
// second from 1 and 4 producer threads, next to a plain mutex and condition
// variable queue with one worker doing the same work in the same run. The
// reactor is measured with both ways of posting: a callable kept in the queue
// (Post) and a counted task object (SetTimer(MakeTask(...), 0, true)). The
// last lines give each figure as a ratio to the queue's: tasks per second
// (higher is better) and the p99 latency (lower is better), and the
// processor time each task cost the worker and the producers, which a loaded
// machine's scheduling does not stretch as it stretches the rates.
// links: netlibs zbase
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/task.h"
#include "netlibs/reactor/reactor.h"

namespace {

using Clock = std::chrono::steady_clock;

class ReactorPoster {
public:
    ReactorPoster()
    {
        reactor_.SetName("bench");
        reactor_.Run(1);
    }
    template <class F>
    void Post(F&& f)
    {
        reactor_.Post(std::forward<F>(f));
    }

private:
    CReactor reactor_;
};

class ReactorTaskPoster {
public:
    ReactorTaskPoster()
    {
        reactor_.SetName("bench");
        reactor_.Run(1);
    }
    template <class F>
    void Post(F&& f)
    {
        reactor_.SetTimer(MakeTask(std::forward<F>(f)), 0, true);
    }

private:
    CReactor reactor_;
};

class CvQueuePoster {
public:
    CvQueuePoster()
        : worker_([this] {
              std::unique_lock<std::mutex> l(m_);
              for (;;) {
                  cv_.wait(l, [this] { return stop_ || !q_.empty(); });
                  if (q_.empty()) return;
                  auto f = std::move(q_.front());
                  q_.pop_front();
                  l.unlock();
                  f();
                  l.lock();
              }
          })
    {
    }
    ~CvQueuePoster()
    {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        cv_.notify_one();
        worker_.join();
    }
    template <class F>
    void Post(F&& f)
    {
        {
            std::lock_guard<std::mutex> l(m_);
            q_.emplace_back(std::forward<F>(f));
        }
        cv_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    bool stop_ = false;
    std::thread worker_;
};

// The calling thread's processor time, in nanoseconds.
double ThreadCpuNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Besides the rate, the processor time per task of the worker (from a post
// before the producers start to one after every task ran) and of the
// producers: a loaded machine's scheduling stretches the rate, not these.
template <class Poster>
void BM_TasksPerSecond(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    constexpr int kEach = 20000;
    Poster poster;
    double worker_ns = 0, producer_ns = 0;
    // Runs on the worker: its processor time now, once `at` is done.
    auto worker_cpu = [&poster](double* at) {
        std::atomic<bool> done{false};
        std::atomic<bool>* d = &done;
        poster.Post([at, d] {
            *at = ThreadCpuNs();
            d->store(true, std::memory_order_release);
        });
        auto end = Clock::now() + std::chrono::seconds(20);
        while (!done.load(std::memory_order_acquire) && Clock::now() < end) std::this_thread::yield();
    };
    for (auto _ : state) {
        double w0 = 0, w1 = 0;
        worker_cpu(&w0);
        std::atomic<int> ran{0};
        std::vector<double> spent(static_cast<size_t>(producers));
        std::vector<std::thread> ts;
        for (int p = 0; p < producers; ++p)
            ts.emplace_back([&, p] {
                double c0 = ThreadCpuNs();
                for (int i = 0; i < kEach; ++i) poster.Post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
                spent[static_cast<size_t>(p)] = ThreadCpuNs() - c0;
            });
        for (auto& t : ts) t.join();
        auto end = Clock::now() + std::chrono::seconds(20);
        while (ran.load() < producers * kEach && Clock::now() < end) std::this_thread::yield();
        worker_cpu(&w1);
        worker_ns += w1 - w0;
        for (double s : spent) producer_ns += s;
    }
    const double tasks = static_cast<double>(state.iterations()) * producers * kEach;
    state.counters["worker_ns"] = worker_ns / tasks;
    state.counters["producer_ns"] = producer_ns / tasks;
    state.SetItemsProcessed(state.iterations() * producers * kEach);
}

template <class Poster>
void BM_PostToRunLatency(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    constexpr int kEach = 2000;
    Poster poster;
    std::vector<double> all;
    for (auto _ : state) {
        std::vector<std::vector<double>> per(producers);
        std::vector<std::thread> ts;
        for (int p = 0; p < producers; ++p)
            ts.emplace_back([&, p] {
                per[p].reserve(kEach);
                for (int i = 0; i < kEach; ++i) {
                    std::atomic<bool> done{false};
                    double us = 0;
                    auto posted = Clock::now();
                    poster.Post([&] {
                        us = std::chrono::duration<double, std::micro>(Clock::now() - posted).count();
                        done.store(true, std::memory_order_release);
                    });
                    auto end = Clock::now() + std::chrono::seconds(5);
                    while (!done.load(std::memory_order_acquire) && Clock::now() < end) std::this_thread::yield();
                    per[p].push_back(us);
                }
            });
        for (auto& t : ts) t.join();
        for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        state.counters["p50_us"] = all[all.size() / 2];
        state.counters["p99_us"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    state.SetItemsProcessed(static_cast<int64_t>(all.size()));
}

// Each figure is the median of several repetitions: one run on a shared
// machine can be slowed by anything else it runs.
#define ZV_REACTOR_BENCH(bench, poster, iterations)                                                          \
    BENCHMARK_TEMPLATE(bench, poster)->Arg(1)->Arg(4)->Iterations(iterations)->Repetitions(7)->UseRealTime() \
        ->ReportAggregatesOnly(true)
ZV_REACTOR_BENCH(BM_TasksPerSecond, ReactorPoster, 5);
ZV_REACTOR_BENCH(BM_TasksPerSecond, ReactorTaskPoster, 5);
ZV_REACTOR_BENCH(BM_TasksPerSecond, CvQueuePoster, 5);
ZV_REACTOR_BENCH(BM_PostToRunLatency, ReactorPoster, 2);
ZV_REACTOR_BENCH(BM_PostToRunLatency, ReactorTaskPoster, 2);
ZV_REACTOR_BENCH(BM_PostToRunLatency, CvQueuePoster, 2);

// Keeps every run's figures so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            const std::string name = r.benchmark_name();
            auto value = [&](const char* key) {
                auto it = r.counters.find(key);
                return it == r.counters.end() ? 0.0 : static_cast<double>(it->second);
            };
            rate_[name] = value("items_per_second");
            p99_[name] = value("p99_us");
            worker_ns_[name] = value("worker_ns");
            producer_ns_[name] = value("producer_ns");
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The figure of `bench` for `poster` with `producers`; 0 when not run.
    double Get(bool rate, const std::string& bench, const std::string& poster, int producers) const
    {
        return Find(rate ? rate_ : p99_, bench, poster, producers);
    }
    // Processor time per task of the worker (or of the producers), ns.
    double CpuNs(bool worker, const std::string& poster, int producers) const
    {
        return Find(worker ? worker_ns_ : producer_ns_, "BM_TasksPerSecond", poster, producers);
    }

private:
    static double Find(const std::map<std::string, double>& m, const std::string& bench, const std::string& poster,
                       int producers)
    {
        const std::string prefix = bench + "<" + poster + ">/" + std::to_string(producers) + "/";
        for (const auto& [name, v] : m)
            if (name.rfind(prefix, 0) == 0) return v;
        return 0;
    }
    std::map<std::string, double> rate_, p99_, worker_ns_, producer_ns_;
};

void PrintRatios(const RatioReporter& r)
{
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nAgainst the plain mutex and condition variable queue of this run (medians):\n");
    for (int producers : {1, 4}) {
        const double cv = r.Get(true, "BM_TasksPerSecond", "CvQueuePoster", producers);
        std::printf("  tasks/s, %d producer%s: Post %.2f, SetTimer(MakeTask) %.2f\n", producers,
                    producers == 1 ? " " : "s", ratio(r.Get(true, "BM_TasksPerSecond", "ReactorPoster", producers), cv),
                    ratio(r.Get(true, "BM_TasksPerSecond", "ReactorTaskPoster", producers), cv));
    }
    for (int producers : {1, 4}) {
        std::printf("  processor ns per task, %d producer%s: worker Post %.0f, SetTimer(MakeTask) %.0f, queue %.0f;"
                    " producers Post %.0f, SetTimer(MakeTask) %.0f, queue %.0f\n",
                    producers, producers == 1 ? " " : "s", r.CpuNs(true, "ReactorPoster", producers),
                    r.CpuNs(true, "ReactorTaskPoster", producers), r.CpuNs(true, "CvQueuePoster", producers),
                    r.CpuNs(false, "ReactorPoster", producers), r.CpuNs(false, "ReactorTaskPoster", producers),
                    r.CpuNs(false, "CvQueuePoster", producers));
    }
    for (int producers : {1, 4}) {
        const double cv = r.Get(false, "BM_PostToRunLatency", "CvQueuePoster", producers);
        std::printf("  post-to-run p99, %d producer%s: Post %.2f, SetTimer(MakeTask) %.2f (queue %.1f us)\n",
                    producers, producers == 1 ? " " : "s",
                    ratio(r.Get(false, "BM_PostToRunLatency", "ReactorPoster", producers), cv),
                    ratio(r.Get(false, "BM_PostToRunLatency", "ReactorTaskPoster", producers), cv), cv);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
