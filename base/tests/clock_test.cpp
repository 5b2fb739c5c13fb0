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
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, gettickcount());
    int64_t t0 = static_cast<int64_t>(::time(nullptr));
    int64_t s = c.UnixSeconds();
    EXPECT_GE(s, t0);
    EXPECT_LE(s, static_cast<int64_t>(::time(nullptr)));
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
    EXPECT_EQ(c.RealWaitMs(10), IClock::kNoDeadline);
    EXPECT_EQ(c.RealWaitMs(0), 0u);
    EXPECT_TRUE(c.Advance(1500));
    EXPECT_EQ(c.TickMs(), ManualClock::kStartTick + 1500);
    EXPECT_EQ(c.UnixSeconds(), ManualClock::kStartUnixSeconds + 1);
    EXPECT_TRUE(c.Settle());
    EXPECT_EQ(c.TickMs(), ManualClock::kStartTick + 1500);
    EXPECT_EQ(c.BoundTimerStores(), 0u);
}

}  // namespace
