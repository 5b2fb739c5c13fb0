#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugins/procwatch/main_loop.h"
#include "plugins/procwatch/tests/plugin_test_support.h"

namespace {

using namespace procwatch;
using namespace procwatch_test;

class RecordingLoop : public MainLoop {
public:
    explicit RecordingLoop(int seconds = 60) : MainLoop(seconds) {}
    void notifyCallback(const std::string& text) override
    {
        std::lock_guard<std::mutex> l(mu);
        texts.push_back(text);
    }
    void stop() { requestStop(); }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> l(mu);
        return texts;
    }
    std::mutex mu;
    std::vector<std::string> texts;
};

TEST(MainLoopRun, NotifyHandsTextsOverInOrderAndNullStillWakes)
{
    RecordingLoop loop;
    std::thread t([&] { loop.run(); });
    loop.notify("one");
    loop.notify("two");
    ASSERT_TRUE(Eventually([&] { return loop.Texts().size() == 2; }));
    EXPECT_EQ(loop.Texts(), (std::vector<std::string>{"one", "two"}));
    const int runs = loop.notificationRuns();
    EXPECT_EQ(loop.notify(nullptr), 0);
    EXPECT_TRUE(Eventually([&] { return loop.notificationRuns() > runs; }));
    EXPECT_EQ(loop.Texts().size(), 2u);  // nothing queued for a null text
    loop.stop();
    t.join();
}

TEST(MainLoopRun, StopEndsTheWaitAtOnceEvenRightAfterTheStart)
{
    // A stop given while the loop is between its check and its wait is not
    // lost: every round ends well within the 60-second period.
    for (int i = 0; i < 50; ++i) {
        RecordingLoop loop;
        std::thread t([&] { loop.run(); });
        if (i % 2) std::this_thread::yield();
        const auto t0 = std::chrono::steady_clock::now();
        loop.stop();
        t.join();
        // A lost stop would wait out the whole period; a busy machine may
        // take a while to start and join the thread, which is no fault.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "round " << i;
    }
}

TEST(MainLoopRun, StopBeforeRunReturnsAtOnceAndInitClearsIt)
{
    RecordingLoop loop;
    loop.stop();
    const auto t0 = std::chrono::steady_clock::now();
    loop.run();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
    loop.init();
    std::thread t([&] { loop.run(); });
    loop.notify("after init");
    ASSERT_TRUE(Eventually([&] { return loop.Texts().size() == 1; }));
    loop.stop();
    t.join();
}

TEST(MainLoopRun, TimeoutRunsAtTheStartAndEachPeriod)
{
    RecordingLoop loop(1);
    std::thread t([&] { loop.run(); });
    // Once for the start's signal, then once a second.
    EXPECT_TRUE(Eventually([&] { return loop.timeoutRuns() >= 2; }, 5000ms));
    loop.stop();
    t.join();
}

TEST(EventQueueOps, FirstInFirstOut)
{
    EventQueue<std::string> q;
    q.push("a");
    q.push("b");
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.front(), "a");
    q.pop();
    std::string out;
    EXPECT_TRUE(q.take(out));
    EXPECT_EQ(out, "b");
    EXPECT_FALSE(q.take(out));
}

}  // namespace
