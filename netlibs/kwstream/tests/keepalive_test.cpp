/*
 * Checks a passive keepalive handler on one end of an in-memory pipe pair. Decorate puts the
 * handler on the near stream, connecting arms its repeating check, and the tests run that check by
 * hand through the fake timer. Idle time is real time, so the tests that depend on it use a 40 ms
 * timeout and short sleeps. Bytes fed to the near end reach the handler as read notifications,
 * which need a read queued first.
 */
#include "netlibs/kwstream/keepalive.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "netlibs/kwstream/tests/log_file.h"
#include "netlibs/kwstream/tests/pipe_stream.h"

namespace {

// Records timer calls; the test runs the task itself.
class FakeTimer : public ITimer {
public:
    // Keeps one task and takes a reference on it, which KillTimer or the destructor gives back. No
    // clock runs; the period and repeat flag are recorded for the test to check.
    bool SetTimer(ITask* task, uint64_t ms, bool once) override
    {
        task_ = task;
        task->AddRef();
        period = ms;
        repeating = !once;
        ++sets;
        return true;
    }
    // A kill is counted only for the task that is held, so a second kill of the same task changes
    // nothing. The pointer is cleared before Release, as that call may destroy the task.
    bool KillTimer(ITask* task) override
    {
        if (task_ == task) {
            task_ = nullptr;
            task->Release();
            ++kills;
        }
        return true;
    }
    void Fire()
    {
        if (task_) task_->Done();
    }
    ~FakeTimer() override
    {
        if (task_) task_->Release();
    }
    ITask* task_ = nullptr;
    uint64_t period = 0;
    bool repeating = false;
    int sets = 0;
    int kills = 0;
};

class KeepAlive : public ::testing::Test {
protected:
    void SetUp() override { zvtest::PipeStream::Join(*near_, *far_); }
    CRefObj<zvtest::PipeStream> near_{new zvtest::PipeStream()};
    CRefObj<zvtest::PipeStream> far_{new zvtest::PipeStream()};
    FakeTimer timer;
};

TEST_F(KeepAlive, CheckIntervalFollowsTheTimeout)
{
    // The interval is a quarter of the timeout and the check period stops at 300000 ms: 60000
    // gives 15000 for both, while 2000000 gives 500000 and a period of 300000.
    struct Case {
        uint64_t timeout;
        uint64_t interval;
        uint64_t period;
    } const cases[] = {{60000, 15000, 15000}, {2000000, 500000, 300000}};
    for (const auto& c : cases) {
        CRefObj<zvtest::PipeStream> s(new zvtest::PipeStream());
        FakeTimer t;
        CPassiveKeepAliveHandler* k = CPassiveKeepAliveHandler::Decorate(s.get(), &t, c.timeout, nullptr);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->CheckInterval(), c.interval);
        EXPECT_EQ(k->CheckPeriod(), c.period);
    }
}

TEST_F(KeepAlive, ConnectArmsARepeatingCheckAndDisconnectKillsIt)
{
    CPassiveKeepAliveHandler* k = CPassiveKeepAliveHandler::Decorate(near_.get(), &timer, 60000, nullptr);
    ASSERT_NE(k, nullptr);
    near_->Connect();
    EXPECT_EQ(timer.sets, 1);
    EXPECT_EQ(timer.period, 15000u);
    EXPECT_TRUE(timer.repeating);
    near_->Disconnect(0);
    EXPECT_EQ(timer.kills, 1);
}

TEST_F(KeepAlive, IdleStreamClosesWithTheKeepAliveCode)
{
    zvtest::ScopedLogFile log;
    CPassiveKeepAliveHandler* k = CPassiveKeepAliveHandler::Decorate(near_.get(), &timer, 40, nullptr);
    k->SetName("relay");
    near_->Connect();
    timer.Fire();  // not yet idle long enough
    EXPECT_TRUE(near_->IsConnect());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    timer.Fire();
    EXPECT_EQ(near_->last_code(), 0xE007u);
    EXPECT_TRUE(log.Has("[passive:keepalive:relay] pipe-peer disconnect by keepalive timeout("));
}

TEST_F(KeepAlive, TrafficKeepsTheStreamOpen)
{
    CPassiveKeepAliveHandler::Decorate(near_.get(), &timer, 40, nullptr);
    near_->Connect();
    // Without a queued read the fed bytes would sit in the pipe and raise no notification. The
    // four 15 ms waits add up to 60 ms, so the stream outlives its 40 ms timeout only if the feeds
    // restart the idle count.
    near_->Read(nullptr, 1 << 20, IBaseStream::kNoTimeout);
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        near_->Feed("x", 1);
        timer.Fire();
    }
    EXPECT_TRUE(near_->IsConnect());
}

TEST_F(KeepAlive, PayloadAnswersABurstAtMostOncePerInterval)
{
    CRefObj<IBuffer> payload = cpy2buf("PING", 4);
    CPassiveKeepAliveHandler::Decorate(near_.get(), &timer, 60000, payload.get());
    near_->Connect();
    far_->Read(nullptr, 1 << 16, IBaseStream::kNoTimeout);
    near_->Read(nullptr, 1 << 20, IBaseStream::kNoTimeout);
    // The first answer waits one interval after connecting.
    for (int i = 0; i < 10; ++i) near_->Feed("data", 4);
    EXPECT_EQ(far_->inbound(), "");
}

TEST_F(KeepAlive, PayloadIsSentOnceIntervalHasPassed)
{
    CRefObj<IBuffer> payload = cpy2buf("PING", 4);
    CPassiveKeepAliveHandler* k = CPassiveKeepAliveHandler::Decorate(near_.get(), &timer, 40, payload.get());
    ASSERT_EQ(k->CheckInterval(), 10u);
    near_->Connect();
    near_->Read(nullptr, 1 << 20, IBaseStream::kNoTimeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    // 15 ms is past the 10 ms interval (40 / 4), so the first of these feeds gets the answer; the
    // other nine follow at once, inside the next interval. The far end has no read queued, so the
    // sent bytes stay in inbound().
    for (int i = 0; i < 10; ++i) near_->Feed("data", 4);
    EXPECT_EQ(far_->inbound(), "PING");
}

TEST_F(KeepAlive, NotificationsPassUpToTheNextHandler)
{
    struct Up : IBaseStream::IBaseHandler {
        using IBaseHandler::Handle;
        bool Handle(IBaseStream*, IBaseStream::NotifyType t, IBuffer*, unsigned long) override
        {
            types.push_back(t);
            return true;
        }
        std::vector<IBaseStream::NotifyType> types;
    } up;
    CPassiveKeepAliveHandler* k = CPassiveKeepAliveHandler::Decorate(near_.get(), &timer, 60000, nullptr);
    // Set on the keepalive handler and not on the stream, whose one handler slot this would
    // overwrite.
    k->Handler(&up);
    near_->Connect();
    near_->Disconnect(5);
    EXPECT_EQ(up.types,
              (std::vector<IBaseStream::NotifyType>{IBaseStream::NotifyType_Connected,
                                                    IBaseStream::NotifyType_Disconnected}));
}

}  // namespace
