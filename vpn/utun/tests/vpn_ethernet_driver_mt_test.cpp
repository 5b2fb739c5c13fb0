// The driver's threads against each other: listeners removed while frames
// flow never hear of another frame, writers on many threads race a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vpn/utun/tests/driver_fixture.h"

namespace zv_test {
namespace {

// Counts calls that came after its owner said it was removed.
class GuardedListener : public IVncEventListener {
public:
    bool OnReadVNCFrame(IBuffer*) override
    {
        Check();
        return true;
    }
    bool OnWriteVNCFrame(const char*, unsigned) override
    {
        Check();
        return true;
    }
    // Several driver threads may be in here together, hence the atomics.
    void Check()
    {
        calls.fetch_add(1);
        if (removed.load()) late.fetch_add(1);
    }
    std::atomic<bool> removed{false};
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> late{0};
};

TEST_F(DriverTest, ARemovedListenerIsNeverCalledAgain)
{
    ASSERT_TRUE(Start());
    std::atomic<bool> done{false};
    const Bytes pkt = HostPacket("10.0.0.2");
    const Bytes frame = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, HostPacket("10.0.0.5"));
    std::thread host([&] {
        for (int i = 0; i < 200000 && !done.load(); ++i) {
            if (!control->Inject(pkt)) std::this_thread::yield();
        }
    });
    std::thread member([&] {
        for (int i = 0; i < 200000 && !done.load(); ++i)
            driver->WriteFrame(reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size()));
    });
    // Takes written packets off the device so that they do not pile up during the run.
    std::thread drain([&] {
        while (!done.load()) control->TakeAll();
    });
    uint64_t total_late = 0, total_calls = 0;
    for (int round = 0; round < 50; ++round) {
        GuardedListener l;
        driver->AddEventListener(&l);
        // The result is ignored, as a slow machine may not reach 20 calls in a round; total_calls
        // at the end proves that listeners were called at all.
        Eventually([&] { return l.calls.load() >= 20; }, 2000);
        driver->RemoveEventListener(&l);
        // Set after RemoveEventListener has returned, not before: a call in progress during the
        // removal is allowed and must not count as late. The short sleep then gives a stray call
        // time to show itself.
        l.removed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        total_late += l.late.load();
        total_calls += l.calls.load();
        // `l` goes out of scope here: a late call would also be a use after free.
    }
    done = true;
    host.join();
    member.join();
    drain.join();
    EXPECT_EQ(total_late, 0u);
    EXPECT_GT(total_calls, 0u);
}

TEST_F(DriverTest, StopWhileFramesFlowBothWays)
{
    for (int round = 0; round < 10; ++round) {
        // Dropping the old driver makes Start set up a new one, so a round never stops a driver
        // that was stopped before.
        driver.reset();
        ASSERT_TRUE(Start());
        std::atomic<bool> done{false};
        const Bytes pkt = HostPacket("10.0.0.2");
        const Bytes frame = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, HostPacket("10.0.0.5"));
        std::vector<std::thread> writers;
        for (int t = 0; t < 3; ++t) {
            writers.emplace_back([&] {
                for (int i = 0; i < 100000 && !done.load(); ++i)
                    driver->WriteFrame(reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size()));
            });
        }
        std::thread host([&] {
            for (int i = 0; i < 100000 && !done.load(); ++i) control->Inject(pkt);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // done is still false, so the stop meets three writers and the host's packets at full
        // speed. What the writers' calls return is ignored, since a write may fail once the stop
        // has begun.
        EXPECT_TRUE(driver->Stop());
        done = true;
        // The threads hold this round's locals by reference and have to end before the round does.
        for (auto& w : writers) w.join();
        host.join();
        EXPECT_FALSE(driver->WriteFrame(reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size())))
            << "no device after the stop";
    }
}

}  // namespace
}  // namespace zv_test
