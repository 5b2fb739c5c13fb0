// Milliseconds since boot on the monotonic clock: the unit of every reactor,
// stream and keep-alive deadline.
#pragma once

#include <time.h>

#include <cstdint>

inline uint64_t gettickcount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
