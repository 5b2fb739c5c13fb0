// The relay stream handle's send queue under load: threads send at once,
// alone or in bursts whose end hands the write to the handle's writer
// thread, while the reactor writes what queued up; every message arrives
// once, whole, and in the order each thread sent it.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/burst.h"
#include "core/network/tests/piped_stream_handle.h"
#include "vpn/relay/relay_codec.h"

namespace {

// Threads 1 and 3 send in bursts of 1 to 23 messages when `bursts` (the
// writer thread takes a burst's messages unless another thread is writing
// already; RelayStreamHandle tests show it alone).
void SendFromFourThreadsAndCheck(bool bursts)
{
    zv_test::PipedStreamHandle piped;
    VpnTcpStreamHandle* handle = piped.handle;
    ASSERT_NE(handle, nullptr);
    zvtest::PipeSink& sink = piped.sink;

    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    size_t expected = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) expected += 20 + 8 + (i % 200);
        threads.emplace_back([handle, t, bursts] {
            std::unique_ptr<zv::Burst> burst;
            int left = 0;
            for (int i = 0; i < kPerThread; ++i) {
                if (bursts && t % 2 == 1 && left == 0) {
                    burst.reset();  // its end hands what it queued on
                    burst = std::make_unique<zv::Burst>();
                    left = 1 + i % 23;
                }
                std::string payload(8 + (i % 200), static_cast<char>('a' + t));
                vpnmsg::PutBE32(reinterpret_cast<uint8_t*>(payload.data()), static_cast<uint32_t>(t));
                vpnmsg::PutBE32(reinterpret_cast<uint8_t*>(payload.data()) + 4, static_cast<uint32_t>(i));
                CRefObj<IBuffer> msg =
                    vpnmsg::BuildMessage(g_pMemAlloctor.get(), vpnmsg::kEthernetFrame, vpnmsg::AsBytes(payload));
                if (i % 2)
                    handle->Send(msg.get(), msg->GetSize());
                else
                    handle->SendFrame(msg.get(), msg->GetSize());
                if (left > 0) --left;
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(zv_test::WaitUntil([&] { return sink.Size() >= expected; }, 20000));
    // Everything has been written: nothing is left on its way.
    ASSERT_TRUE(zv_test::RunOnReactor(piped.reactor, [] {}));
    EXPECT_EQ(handle->DroppedFrames(), 0u);

    std::lock_guard<std::mutex> l(sink.m);
    ASSERT_EQ(sink.bytes.size(), expected);
    std::map<uint32_t, uint32_t> next;
    size_t off = 0;
    while (off < sink.bytes.size()) {
        const char* m = sink.bytes.data() + off;
        const uint32_t total = _ZOVO_MSG_HEAD::TotalLength(m);
        ASSERT_GE(total, 28u);
        const auto* p = reinterpret_cast<const uint8_t*>(m + 20);
        const uint32_t t = vpnmsg::GetBE32(p), i = vpnmsg::GetBE32(p + 4);
        ASSERT_LT(t, static_cast<uint32_t>(kThreads));
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
        EXPECT_EQ(total, 20u + 8u + i % 200);
        off += total;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<uint32_t>(t)], static_cast<uint32_t>(kPerThread));
}

}  // namespace

TEST(VpnStreamHandleMt, SendsFromManyThreadsArriveWholeOnceAndInEachThreadsOrder)
{
    SendFromFourThreadsAndCheck(false);
}

TEST(VpnStreamHandleMt, SendsInBurstsAndAloneArriveWholeOnceAndInEachThreadsOrder)
{
    SendFromFourThreadsAndCheck(true);
}
