/*
 * Checks the weekly window test and, apart from it, the conversion of Unix time to a weekday and a
 * second of the day. Two sample rules, each with a window over midnight already split in two, are
 * asked about seconds around their edges. The conversion is tried at midnight, before 1970 and at
 * the ends of the 64-bit range.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ctime>

#include "base/weekly_windows.h"

namespace {

using weekly_windows::InstantInZone;
using weekly_windows::WeeklyWindows;

// Monday, one window 22:00-02:00:59 split at midnight.
WeeklyWindows MondayNight()
{
    WeeklyWindows w;
    // Index 1 is Monday, as 0 is Sunday. The one flag governs the overnight part too, although
    // that part falls on Tuesday.
    w.weeks[1] = 1;
    w.day_windows = {{22 * 3600, 86399}};
    // The end is 7259 and inclusive, so 02:00:59 still holds and 7260, which is 02:01:00, does
    // not.
    w.overnight_windows = {{0, 2 * 3600 + 59}};
    return w;
}

// Saturday night onto Sunday.
WeeklyWindows SaturdayNight()
{
    WeeklyWindows w;
    // Saturday is the last index, so the day after it wraps round to 0.
    w.weeks[6] = 1;
    w.day_windows = {{23 * 3600, 86399}};
    w.overnight_windows = {{0, 3600}};
    return w;
}

TEST(WeeklyWindows, DayWindowsOnFlaggedDaysAndAfterMidnightPartsOnTheNext)
{
    struct Case {
        const char* what;
        WeeklyWindows (*rule)();
        int wday;
        int32_t second;
        bool holds;
    } const cases[] = {
        {"flagged day, inside", MondayNight, 1, 22 * 3600, true},
        {"flagged day, last second", MondayNight, 1, 86399, true},
        {"flagged day, before the start", MondayNight, 1, 22 * 3600 - 1, false},
        {"flagged day, its own early hours", MondayNight, 1, 3600, false},
        {"next day, after midnight", MondayNight, 2, 0, true},
        {"next day, end second", MondayNight, 2, 2 * 3600 + 59, true},
        {"next day, after the end", MondayNight, 2, 2 * 3600 + 60, false},
        {"next day, evening", MondayNight, 2, 22 * 3600, false},
        {"Saturday onto Sunday", SaturdayNight, 0, 1800, true},
        {"Saturday's own early hours", SaturdayNight, 6, 1800, false},
        {"weekday below range", MondayNight, -1, 0, false},
        {"weekday above range", MondayNight, 7, 0, false},
    };
    // For Sunday at second 1800 the day before is index 6, which is flagged, and 1800 lies in 0 to
    // 3600, so the rule holds.
    for (const Case& c : cases) EXPECT_EQ(c.rule().InTime(c.wday, c.second), c.holds) << c.what;
}

TEST(WeeklyWindows, InstantInAFixedZoneIgnoresTheMachinesZone)
{
    // 2024-01-01 was a Monday.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0.
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    // timegm reads the fields as UTC; mktime would apply the machine's zone and shift the expected
    // instants.
    const int64_t monday_midnight_utc = static_cast<int64_t>(timegm(&tm));
    struct Case {
        const char* what;
        int64_t instant;
        int32_t offset;
        int wday;
        int32_t second;
    } const cases[] = {
        {"UTC midnight", monday_midnight_utc, 0, 1, 0},
        {"UTC+8 midnight", monday_midnight_utc - 8 * 3600, 8 * 3600, 1, 0},
        {"UTC+8 a second before midnight", monday_midnight_utc - 8 * 3600 - 1, 8 * 3600, 0, 86399},
        {"the epoch in UTC", 0, 0, 4, 0},
        {"before the epoch", -1, 0, 3, 86399},
        {"the epoch in UTC-8", 0, -8 * 3600, 3, 16 * 3600},
    };
    // Instant -1 in UTC becomes day -1 and second 86399 by floor division, and (-1 + 4) % 7 = 3 is
    // Wednesday.
    for (const Case& c : cases) {
        const weekly_windows::WeekInstant w = InstantInZone(c.instant, c.offset);
        EXPECT_EQ(w.wday, c.wday) << c.what;
        EXPECT_EQ(w.second, c.second) << c.what;
    }
}

TEST(WeeklyWindows, TheEndsOfTheRangeGiveADayAndASecond)
{
    // Adding eight hours straight to INT64_MAX would overflow, so these instants need the split
    // into days and seconds before the offset is added.
    for (const int64_t t : {INT64_MIN, INT64_MAX, INT64_MIN + 1, INT64_MAX - 1}) {
        const weekly_windows::WeekInstant w = InstantInZone(t, 8 * 3600);
        EXPECT_GE(w.wday, 0);
        EXPECT_LE(w.wday, 6);
        EXPECT_GE(w.second, 0);
        EXPECT_LE(w.second, 86399);
    }
}

}  // namespace
