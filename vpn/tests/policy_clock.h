// A fixed "now" and time zone for the tests of time-window policies: a manual
// process clock in UTC+8, with local wall times turned into Unix seconds.
#pragma once

#include <ctime>

#include "base/clock.h"
#include "base/manual_clock.h"

class PolicyClock {
public:
    static constexpr int32_t kOffset = 8 * 3600;

    PolicyClock() { clock.SetUtcOffsetSeconds(kOffset); }

    // Unix seconds of a local time in the fixed zone.
    static int64_t Local(int year, int month, int day, int hour, int minute, int second = 0)
    {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        return static_cast<int64_t>(timegm(&tm)) - kOffset;
    }
    // 2026-12-14 is a Monday, the 15th a Tuesday, the 13th a Sunday.
    static int64_t Monday(int hour, int minute, int second = 0) { return Local(2026, 12, 14, hour, minute, second); }
    static int64_t Tuesday(int hour, int minute, int second = 0) { return Local(2026, 12, 15, hour, minute, second); }

    ManualClock clock;
    CScopedProcessClock scope{clock};
};
