// The weekly time-window test that the daemon's strategy store, its packet
// filter and the application's strategy records share: which weekdays a rule
// holds on and in which seconds of those days. A window that crosses midnight
// is held as two parts: its part before midnight on the flagged day, and its
// part after midnight, which holds on the day after a flagged day.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace weekly_windows {

// Seconds of the day, both ends inclusive.
using Window = std::pair<int32_t, int32_t>;

constexpr int32_t kLastSecondOfDay = 86399;

// Whether `second` lies in one of `windows`.
bool Holds(const std::vector<Window>& windows, int32_t second);

// Whether a rule holds at weekday `wday` (0 Sunday ... 6 Saturday) and second
// of day `second`: a day window on a flagged day, or an after-midnight window
// on the day after a flagged one. A weekday outside 0..6 never holds.
bool InTime(int wday, int32_t second, const uint8_t weeks[7], const std::vector<Window>& day_windows,
            const std::vector<Window>& overnight_windows);

// One rule compiled to the form above.
struct WeeklyWindows {
    uint8_t weeks[7] = {};
    std::vector<Window> day_windows;
    std::vector<Window> overnight_windows;

    bool InTime(int wday, int32_t second) const
    {
        return weekly_windows::InTime(wday, second, weeks, day_windows, overnight_windows);
    }
};

// The weekday (0 Sunday) and second of the day of Unix time `unix_seconds` in
// the fixed zone `offset_seconds` east of UTC, by civil arithmetic alone, so
// that the machine's own zone plays no part. Any 64-bit instant is accepted.
struct WeekInstant {
    int wday = 0;
    int32_t second = 0;
};
WeekInstant InstantInZone(int64_t unix_seconds, int32_t offset_seconds);

}  // namespace weekly_windows
