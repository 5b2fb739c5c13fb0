/*
 * Runs the shared one-second timer on a manual clock and records when its observers are woken.
 * Adding and removing observers is only posted to the runtime's queue, so the tests call
 * Advance(0) to let a change take effect before they look at ticks, counts or the paused state.
 * The fixture resets the timer's state before and after each test.
 */
#include "app/foundation/timer/global_timer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/foundation/runtime/runtime.h"

namespace {

// Records each wake in milliseconds since the manual clock's start. The optional hook runs inside
// the tick, which lets a test change the observers while they are being walked.
struct Ticks : GlobalTimerDelegate {
    std::vector<int64_t> at;
    std::function<void()> also;
    void globalTimerPassed() override
    {
        at.push_back(Runtime::Current()->NowMs() - ManualRuntime::kStartNowMs);
        if (also) also();
    }
};
struct Silent : GlobalTimerDelegate {};

class GlobalTimerTest : public testing::Test {
protected:
    void SetUp() override { GlobalTimer::resetForTesting(); }
    void TearDown() override
    {
        // Posted registrations are run off before the reset, so none of them can act on the state
        // after it has been cleared.
        rt->RunUntilIdle();
        GlobalTimer::resetForTesting();
    }
    ScopedManualRuntime rt;
};

TEST_F(GlobalTimerTest, FirstTickAtOnceThenEverySecond)
{
    auto ticks = std::make_shared<Ticks>();
    GlobalTimer::addObserver(ticks);
    EXPECT_TRUE(ticks->at.empty()) << "registration is posted";
    rt->Advance(0);
    EXPECT_EQ(ticks->at, std::vector<int64_t>{0});
    // The first tick came at 0, so 999 ms bring nothing and one more brings the tick at 1000. The
    // next 2000 ms are advanced in one step and still give two separate ticks.
    rt->Advance(999);
    EXPECT_EQ(ticks->at.size(), 1u);
    rt->Advance(1);
    rt->Advance(2000);
    EXPECT_EQ(ticks->at, (std::vector<int64_t>{0, 1000, 2000, 3000}));
}

TEST_F(GlobalTimerTest, TwiceRegisteredIsOneEntryAndOneUnregistrationStopsTicks)
{
    auto ticks = std::make_shared<Ticks>();
    auto silent = std::make_shared<Silent>();
    GlobalTimer::addObserver(ticks);
    GlobalTimer::addObserver(ticks);
    GlobalTimer::addObserver(silent);  // no method of its own: skipped silently
    rt->Advance(0);
    EXPECT_EQ(GlobalTimer::defaultObj().observerCount(), 2u);
    rt->Advance(1000);
    EXPECT_EQ(ticks->at, (std::vector<int64_t>{0, 1000}));
    // One removal undoes both registrations of the same observer. When the list is empty the timer
    // is kept and paused, not destroyed.
    GlobalTimer::removeObserver(ticks);
    GlobalTimer::removeObserver(silent);
    rt->Advance(0);
    EXPECT_EQ(GlobalTimer::defaultObj().observerCount(), 0u);
    ASSERT_NE(GlobalTimer::defaultObj().timer(), nullptr);
    EXPECT_TRUE(GlobalTimer::defaultObj().timer()->IsPaused());
    rt->Advance(5000);
    EXPECT_EQ(ticks->at.size(), 2u);
}

TEST_F(GlobalTimerTest, ARegistrationAfterThePauseResumesTheSameTimer)
{
    auto ticks = std::make_shared<Ticks>();
    GlobalTimer::addObserver(ticks);
    rt->Advance(0);
    Timer* first = GlobalTimer::defaultObj().timer();
    GlobalTimer::removeObserver(ticks);
    rt->Advance(0);
    rt->Advance(2500);
    GlobalTimer::addObserver(ticks);
    rt->Advance(0);
    EXPECT_EQ(GlobalTimer::defaultObj().timer(), first);
    EXPECT_FALSE(first->IsPaused());
    rt->Advance(1000);
    // The seconds are counted from the resumption and not from the old rhythm: the observer
    // returns at 2500, is ticked at once, and next at 3500.
    EXPECT_EQ(ticks->at, (std::vector<int64_t>{0, 2500, 3500}));
}

TEST_F(GlobalTimerTest, AReleasedObserverGetsNoTicksAndTheTimerRunsUntilAnUnregistration)
{
    auto ticks = std::make_shared<Ticks>();
    GlobalTimer::addObserver(ticks);
    rt->Advance(0);
    std::weak_ptr<Ticks> weak = ticks;
    // The timer holds its observers weakly, so dropping the last outside reference frees this one
    // at once.
    ticks.reset();
    EXPECT_TRUE(weak.expired());
    rt->Advance(3000);  // fires for nobody
    Timer* timer = GlobalTimer::defaultObj().timer();
    EXPECT_FALSE(timer->IsPaused());
    // Even a removal that names nobody makes the timer look at its list again, and with only a
    // dead entry left it pauses.
    GlobalTimer::removeObserver(nullptr);
    rt->Advance(0);
    EXPECT_TRUE(timer->IsPaused());
}

TEST_F(GlobalTimerTest, ChangesMadeDuringATickTakeEffectAfterIt)
{
    auto first = std::make_shared<Ticks>();
    auto second = std::make_shared<Ticks>();
    first->also = [&] { GlobalTimer::removeObserver(second); };
    GlobalTimer::addObserver(first);
    GlobalTimer::addObserver(second);
    rt->Advance(0);
    EXPECT_EQ(first->at.size(), 1u);
    EXPECT_EQ(second->at.size(), 1u) << "the walk finished with both";
    // The removal posted during the first tick has been carried out by now, so only the first
    // observer is woken at 1000.
    rt->Advance(1000);
    EXPECT_EQ(first->at.size(), 2u);
    EXPECT_EQ(second->at.size(), 1u);
}

TEST_F(GlobalTimerTest, RegisteringNobodyWithNoTimerMakesNone)
{
    GlobalTimer::addObserver(nullptr);
    rt->Advance(0);
    EXPECT_EQ(GlobalTimer::defaultObj().timer(), nullptr);
}

TEST_F(GlobalTimerTest, BlockTimerCallsItsBlockWithItself)
{
    std::vector<int64_t> once, repeating;
    Timer* seen = nullptr;
    // Intervals are given in seconds, so 0.5 fires at 500 ms, and without repeating it stays at
    // one call over the 3000 ms.
    auto single = _scheduledTimerWithTimeInterval(
        0.5, [&](Timer& t) {
            once.push_back(Runtime::Current()->NowMs() - ManualRuntime::kStartNowMs);
            seen = &t;
        },
        false);
    auto every = _scheduledTimerWithTimeInterval(
        1.0, [&](Timer&) { repeating.push_back(Runtime::Current()->NowMs() - ManualRuntime::kStartNowMs); }, true);
    rt->Advance(3000);
    EXPECT_EQ(once, std::vector<int64_t>{500});
    EXPECT_EQ(seen, single.get());
    EXPECT_EQ(repeating, (std::vector<int64_t>{1000, 2000, 3000}));
    // The returned handle owns the timer; letting it go stops the calls.
    every.reset();
    rt->Advance(2000);
    EXPECT_EQ(repeating.size(), 3u);
    Timer plain(MainQueue::Get(), 1, false, nullptr);
    zovoExcuseBlock(plain, nullptr);  // no block: nothing
    // Negative, zero, huge and not-a-number intervals must all end up between 0 and 365 days,
    // which is 31,536,000,000 ms.
    for (double odd : {-1.0, 0.0, 1e300, std::nan("")}) {
        auto t = _scheduledTimerWithTimeInterval(odd, [](Timer&) {}, false);
        EXPECT_GE(t->Interval(), 0) << odd;
        EXPECT_LE(t->Interval(), int64_t{365} * 24 * 3600 * 1000) << odd;
    }
}

}  // namespace

TEST_F(GlobalTimerTest, TheMqttInstanceIsASecondTimerThatWakesOnlyItsOwnObservers)
{
    auto screen = std::make_shared<Ticks>();
    auto heart = std::make_shared<Ticks>();
    GlobalTimer::addObserver(screen);
    rt->Advance(0);
    rt->Advance(400);
    GlobalTimer_mqtt::addObserver(heart);  // a socket opening 0.4 s later
    rt->Advance(0);
    EXPECT_EQ(screen->at, (std::vector<int64_t>{0})) << "the other instance's wake is not a tick here";
    EXPECT_EQ(heart->at, (std::vector<int64_t>{400}));
    EXPECT_NE(&GlobalTimer_mqtt::defaultObj(), &GlobalTimer::defaultObj());
    EXPECT_EQ(GlobalTimer_mqtt::defaultObj().observerCount(), 1u);
    EXPECT_EQ(GlobalTimer::defaultObj().observerCount(), 1u);
    // The clock goes from 400 to 1400, so each instance ticks once, a full second after its own
    // first tick: 1000 and 1400.
    rt->Advance(1000);
    EXPECT_EQ(screen->at, (std::vector<int64_t>{0, 1000}));
    EXPECT_EQ(heart->at, (std::vector<int64_t>{400, 1400}));
    GlobalTimer_mqtt::removeObserver(heart);
    rt->Advance(0);
    EXPECT_TRUE(GlobalTimer_mqtt::defaultObj().timer()->IsPaused());
    EXPECT_FALSE(GlobalTimer::defaultObj().timer()->IsPaused());
    rt->Advance(2000);
    EXPECT_EQ(heart->at.size(), 2u);
    // From 1400 to 3400 the first instance adds its ticks at 2000 and 3000, making four, while the
    // other stays paused.
    EXPECT_EQ(screen->at.size(), 4u);
}
