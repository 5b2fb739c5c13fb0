// Posting work to a reactor: post-to-run latency (p50/p99) and tasks per
// second from 1 and 4 producer threads, next to a plain mutex and condition
// variable queue with one worker doing the same work in the same run. The
// reactor is measured with both ways of posting: a callable kept in the queue
// (Post) and a counted task object (SetTimer(MakeTask(...), 0, true)).
// links: netlibs zbase
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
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

template <class Poster>
void BM_TasksPerSecond(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    constexpr int kEach = 20000;
    Poster poster;
    for (auto _ : state) {
        std::atomic<int> ran{0};
        std::vector<std::thread> ts;
        for (int p = 0; p < producers; ++p)
            ts.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) poster.Post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
            });
        for (auto& t : ts) t.join();
        auto end = Clock::now() + std::chrono::seconds(20);
        while (ran.load() < producers * kEach && Clock::now() < end) std::this_thread::yield();
    }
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

BENCHMARK_TEMPLATE(BM_TasksPerSecond, ReactorPoster)->Arg(1)->Arg(4)->Iterations(5)->UseRealTime();
BENCHMARK_TEMPLATE(BM_TasksPerSecond, ReactorTaskPoster)->Arg(1)->Arg(4)->Iterations(5)->UseRealTime();
BENCHMARK_TEMPLATE(BM_TasksPerSecond, CvQueuePoster)->Arg(1)->Arg(4)->Iterations(5)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PostToRunLatency, ReactorPoster)->Arg(1)->Arg(4)->Iterations(2)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PostToRunLatency, ReactorTaskPoster)->Arg(1)->Arg(4)->Iterations(2)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PostToRunLatency, CvQueuePoster)->Arg(1)->Arg(4)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
