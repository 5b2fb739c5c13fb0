#include "base/weekly_windows.h"

namespace weekly_windows {

bool Holds(const std::vector<Window>& windows, int32_t second)
{
    for (const auto& [start, end] : windows)
        if (start <= second && second <= end) return true;
    return false;
}

bool InTime(int wday, int32_t second, const uint8_t weeks[7], const std::vector<Window>& day_windows,
            const std::vector<Window>& overnight_windows)
{
    if (wday < 0 || wday > 6) return false;
    if (weeks[wday] && Holds(day_windows, second)) return true;
    const int yesterday = wday == 0 ? 6 : wday - 1;
    return weeks[yesterday] && Holds(overnight_windows, second);
}

WeekInstant InstantInZone(int64_t unix_seconds, int32_t offset_seconds)
{
    constexpr int64_t kDay = 86400;
    // Split first so that adding the offset cannot overflow near the ends of
    // the range; floor division keeps instants before 1970 on the right day.
    int64_t days = unix_seconds / kDay;
    int64_t rest = unix_seconds % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    rest += offset_seconds % kDay;
    days += offset_seconds / kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    } else if (rest >= kDay) {
        rest -= kDay;
        ++days;
    }
    // 1970-01-01 was a Thursday (4).
    int64_t wday = (days % 7 + 4) % 7;
    if (wday < 0) wday += 7;
    return WeekInstant{static_cast<int>(wday), static_cast<int32_t>(rest)};
}

}  // namespace weekly_windows
