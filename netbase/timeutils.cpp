#include "netbase/timeutils.h"

#include <time.h>

namespace talk_base {

uint32_t Time()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    return static_cast<uint32_t>(ns / 1000000ull);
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
