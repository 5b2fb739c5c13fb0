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
    s.flushing = false;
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
