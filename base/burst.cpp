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
    s.flushing = false;
}

void Burst::Lasting(const void* p, size_t n)
{
    State& s = state();
    if (s.depth == 0 || s.flushing || !p) return;
    const auto begin = reinterpret_cast<uintptr_t>(p);
    s.lasting.emplace_back(begin, begin + n);
}

bool Burst::Lasts(const void* p, size_t n)
{
    const State& s = state();
    if (s.depth == 0 || s.flushing || !p) return false;
    const auto begin = reinterpret_cast<uintptr_t>(p);
    constexpr size_t kLooked = 4;
    for (size_t i = s.lasting.size(), looked = 0; i > 0 && looked < kLooked; --i, ++looked) {
        const auto& [b, e] = s.lasting[i - 1];
        if (begin >= b && begin <= e && n <= e - begin) return true;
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
