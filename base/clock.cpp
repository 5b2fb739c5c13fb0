#include "base/clock.h"

#include <atomic>
#include <ctime>

#include "base/tickcount.h"

namespace {

class CSystemClock final : public IClock {
public:
    uint64_t TickMs() override { return gettickcount(); }
    int64_t UnixSeconds() override { return static_cast<int64_t>(::time(nullptr)); }
};

std::atomic<IClock*> g_process_clock{nullptr};

}  // namespace

void IClock::LocalTime(int64_t unix_seconds, std::tm& out)
{
    const time_t t = static_cast<time_t>(unix_seconds);
    if (!localtime_r(&t, &out)) out = std::tm{};
}

IClock& GetSystemClock()
{
    // Never destroyed: reactor workers of process-wide singletons (the HTTP
    // engine's) may still read the clock while static objects are torn down.
    static CSystemClock* const clock = new CSystemClock;
    return *clock;
}

IClock& GetProcessClock()
{
    IClock* c = g_process_clock.load(std::memory_order_acquire);
    return c ? *c : GetSystemClock();
}

IClock* SetProcessClock(IClock* clock)
{
    IClock* previous = g_process_clock.exchange(clock, std::memory_order_acq_rel);
    return previous ? previous : &GetSystemClock();
}
