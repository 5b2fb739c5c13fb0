// Per-iteration timing beside a baseline measured in the same run, shared by
// the benchmarks that report their figures as ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

inline std::map<std::string, double>& Baselines()
{
    static std::map<std::string, double> m;
    return m;
}

// Time per iteration of the loop `body`, reported as "ns/op" and, for a
// candidate, as its ratio to the baseline of `group` measured before it.
template <class F>
void Measure(benchmark::State& state, const std::string& group, bool baseline, F&& body)
{
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(state.iterations());
    state.counters["ns/op"] = ns;
    if (baseline) {
        Baselines()[group] = ns;
    } else if (auto it = Baselines().find(group); it != Baselines().end() && it->second > 0) {
        state.counters["vs_baseline"] = ns / it->second;
    }
}

// Runs `baseline` then `subject` once per iteration, each doing `items`
// items; reports both per item and the ratio of the subject's time to the
// baseline's ("vs_baseline").
template <class B, class S>
void PairedPerItem(benchmark::State& state, int items, B&& baseline, S&& subject)
{
    using clock = std::chrono::steady_clock;
    double base = 0, mine = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        baseline();
        base += std::chrono::duration<double>(clock::now() - t0).count();
        auto t1 = clock::now();
        subject();
        mine += std::chrono::duration<double>(clock::now() - t1).count();
    }
    double n = static_cast<double>(state.iterations()) * items;
    state.counters["baseline_us/item"] = base / n * 1e6;
    state.counters["subject_us/item"] = mine / n * 1e6;
    state.counters["vs_baseline"] = base > 0 ? mine / base : 0;
}
