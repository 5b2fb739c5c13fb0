#include "base/burst.h"

#include <atomic>

namespace zv {

Burst::State& Burst::state()
{
    thread_local State s;
    return s;
}

Burst::Burst() { ++state().depth; }

Burst::~Burst()
{
    State& s = state();
    // A burst opened by a flush belongs to the one being flushed.
    if (--s.depth != 0 || s.flushing) return;
    s.flushing = true;
    // A flush may not add work (it sees no burst), so the list holds still.
    for (auto& [key, work] : s.works) work->Flush();
    s.works.clear();
    s.lasting.clear();
    s.keepers.clear();
    s.flushing = false;
}

void Burst::Lasting(const void* p, size_t n)
{
    State& s = state();
    if (s.depth == 0 || s.flushing || !p) return;
    const auto begin = reinterpret_cast<uintptr_t>(p);
    s.lasting.push_back({begin, begin + n, 0});
}

void Burst::Lasting(const void* p, size_t n, const std::shared_ptr<const void>& keeper)
{
    State& s = state();
    if (s.depth == 0 || s.flushing || !p) return;
    // Ranges of one keeper mostly come one after another: it is kept once.
    if (keeper && (s.keepers.empty() || s.keepers.back() != keeper)) s.keepers.push_back(keeper);
    const auto begin = reinterpret_cast<uintptr_t>(p);
    s.lasting.push_back({begin, begin + n, keeper ? s.keepers.size() : 0});
}

bool Burst::Lasts(const void* p, size_t n) { return Lasts(p, n, nullptr); }

bool Burst::Lasts(const void* p, size_t n, std::shared_ptr<const void>* keeper)
{
    if (keeper) keeper->reset();
    const State& s = state();
    if (s.depth == 0 || s.flushing || !p) return false;
    const auto begin = reinterpret_cast<uintptr_t>(p);
    constexpr size_t kLooked = 4;
    for (size_t i = s.lasting.size(), looked = 0; i > 0 && looked < kLooked; --i, ++looked) {
        const State::Range& r = s.lasting[i - 1];
        if (begin >= r.begin && begin <= r.end && n <= r.end - begin) {
            if (keeper && r.keeper != 0) *keeper = s.keepers[r.keeper - 1];
            return true;
        }
    }
    return false;
}

uint64_t Burst::NewKey()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

bool Burst::Open()
{
    const State& s = state();
    return s.depth != 0 && !s.flushing;
}

}  // namespace zv
