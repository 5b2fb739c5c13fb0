// The wait loop's stop from other threads: a wake-up ends it at once, a bare
// store of g_bStopApp within the loop's poll interval.
#include <gtest/gtest.h>

#include <thread>

#include "startup_test_util.h"

namespace {

class Waiter : public startup_test::ParseOnly {
public:
    bool Open() { return OpenSignalWait(); }
};

class WaitLoop : public startup_test::RestoresGlobals {};

TEST_F(WaitLoop, RequestServiceStopFromAnotherThreadEndsTheWait)
{
    Waiter w;
    ASSERT_TRUE(w.Open());
    g_pServiceMain = &w;
    g_bStopApp = false;
    std::thread stopper([] { RequestServiceStop(); });
    w.Wait();
    stopper.join();
    EXPECT_TRUE(g_bStopApp);
    g_pServiceMain = nullptr;
}

TEST_F(WaitLoop, BareStoreOfTheStopFlagIsSeen)
{
    Waiter w;
    ASSERT_TRUE(w.Open());
    g_bStopApp = false;
    std::thread stopper([] { g_bStopApp = true; });
    w.Wait();
    stopper.join();
    EXPECT_TRUE(g_bStopApp);
}

TEST_F(WaitLoop, StopAlreadySetEndsTheWaitAtOnce)
{
    Waiter w;  // no descriptors: a loop would sleep, not return
    g_bStopApp = true;
    w.Wait();
    EXPECT_TRUE(g_bStopApp);
}

TEST_F(WaitLoop, WakeUpBeforeTheWaitIsNotLost)
{
    Waiter w;
    ASSERT_TRUE(w.Open());
    g_pServiceMain = &w;
    g_bStopApp = false;
    RequestServiceStop();
    w.Wait();
    EXPECT_TRUE(g_bStopApp);
    g_pServiceMain = nullptr;
}

}  // namespace
