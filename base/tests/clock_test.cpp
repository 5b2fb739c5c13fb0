/*
 * Checks the real clock against the machine's own time sources, and the manual clock against times
 * set by the test. Code under test reads time through free functions such as ClockTickMs, which
 * ask whichever clock is installed for the process. CScopedProcessClock installs one for a scope
 * and puts back the one before it, so scopes must nest. Every clock installed here is declared
 * before its scope object and therefore outlives it.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "base/clock.h"
#include "base/manual_clock.h"
#include "base/tickcount.h"

namespace {

TEST(Clock, SystemClockIsTheMonotonicTickAndTheWallClock)
{
    IClock& c = GetSystemClock();
    uint64_t before = gettickcount();
    uint64_t tick = c.TickMs();
    // The reading is bracketed by one before and one after, so the check holds however slowly the
    // test runs.
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, gettickcount());
    int64_t t0 = static_cast<int64_t>(::time(nullptr));
    int64_t s = c.UnixSeconds();
    EXPECT_GE(s, t0);
    EXPECT_LE(s, static_cast<int64_t>(::time(nullptr)));
    // On the real clock a wait takes as long as asked.
    EXPECT_EQ(c.RealWaitMs(250), 250u);
}

TEST(Clock, ProcessClockIsTheSystemClockUntilOneIsInstalledForAScope)
{
    EXPECT_EQ(&GetProcessClock(), &GetSystemClock());
    ManualClock manual(42, 7);
    {
        CScopedProcessClock scope(manual);
        EXPECT_EQ(&GetProcessClock(), &manual);
        EXPECT_EQ(ClockTickMs(), 42u);
        EXPECT_EQ(ClockUnixSeconds(), 7);
        ManualClock inner(1, 2);
        {
            CScopedProcessClock nested(inner);
            EXPECT_EQ(ClockTickMs(), 1u);
        }
        EXPECT_EQ(&GetProcessClock(), &manual);
    }
    EXPECT_EQ(&GetProcessClock(), &GetSystemClock());
}

TEST(Clock, ManualClockWithNothingBoundOnlyMovesItsTickAndWallClock)
{
    ManualClock c;
    // Time on this clock moves only when the test advances it, so no real wait would reach the
    // deadline; a wait of 0 is already due and stays 0.
    EXPECT_EQ(c.RealWaitMs(10), IClock::kNoDeadline);
    EXPECT_EQ(c.RealWaitMs(0), 0u);
    EXPECT_TRUE(c.Advance(1500));
    EXPECT_EQ(c.TickMs(), ManualClock::kStartTick + 1500);
    // 1500 ms hold one whole second; the other 500 ms don't show in the seconds.
    EXPECT_EQ(c.UnixSeconds(), ManualClock::kStartUnixSeconds + 1);
    EXPECT_TRUE(c.Settle());
    EXPECT_EQ(c.TickMs(), ManualClock::kStartTick + 1500);
    EXPECT_EQ(c.BoundTimerStores(), 0u);
}

TEST(Clock, SystemLocalTimeIsTheMachinesZone)
{
    // Read once and given to both conversions, so a minute ending in between can't make them
    // differ.
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    const time_t t = static_cast<time_t>(now);
    std::tm want{};
    ASSERT_NE(localtime_r(&t, &want), nullptr);
    std::tm got{};
    GetSystemClock().LocalTime(now, got);
    EXPECT_EQ(got.tm_wday, want.tm_wday);
    EXPECT_EQ(got.tm_hour, want.tm_hour);
    EXPECT_EQ(got.tm_min, want.tm_min);
}

TEST(Clock, ManualClockAnswersLocalTimeInTheZoneTheTestFixed)
{
    ManualClock c;
    CScopedProcessClock scope(c);
    // 2023-11-13 23:30:00 UTC was a Monday.
    const int64_t monday_2330_utc = 1699918200;
    std::tm tm{};
    ClockLocalTime(monday_2330_utc, tm);
    EXPECT_EQ(tm.tm_wday, 1);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_min, 30);
    // 23:30 plus 8 hours passes midnight: hour 23 + 8 - 24 = 7, and Monday (1) becomes Tuesday
    // (2).
    c.SetUtcOffsetSeconds(8 * 3600);
    ClockLocalTime(monday_2330_utc, tm);
    EXPECT_EQ(tm.tm_wday, 2);
    EXPECT_EQ(tm.tm_hour, 7);
    EXPECT_EQ(tm.tm_gmtoff, 8 * 3600);
    c.SetUtcOffsetSeconds(-5 * 3600);
    ClockLocalTime(monday_2330_utc, tm);
    EXPECT_EQ(tm.tm_wday, 1);
    EXPECT_EQ(tm.tm_hour, 18);
}

}  // namespace
