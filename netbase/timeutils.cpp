#include "netbase/timeutils.h"

#include "base/clock.h"

namespace talk_base {

// The process clock, so a test that installs a ManualClock moves every delayed
// message and timer of the network base with it.
uint32_t Time()
{
    return static_cast<uint32_t>(ClockTickMs());
}

uint32_t TimeAfter(int32_t elapsed)
{
    return Time() + static_cast<uint32_t>(elapsed);
}

bool TimeIsLaterOrEqual(uint32_t earlier, uint32_t later)
{
    return TimeDiff(later, earlier) >= 0;
}

bool TimeIsLater(uint32_t earlier, uint32_t later)
{
    return TimeDiff(later, earlier) > 0;
}

bool TimeIsBetween(uint32_t earlier, uint32_t middle, uint32_t later)
{
    return TimeIsLaterOrEqual(earlier, middle) && TimeIsLaterOrEqual(middle, later);
}

int32_t TimeDiff(uint32_t later, uint32_t earlier)
{
    return static_cast<int32_t>(later - earlier);
}

}  // namespace talk_base
