// The relay stream handle when the connection falls behind: frames beyond
// the bytes allowed on their way are dropped and counted, other messages are
// still taken, and once the stream has written what it holds, frames flow
// again.
#include <gtest/gtest.h>

#include <string>

#include "base/burst.h"
#include "core/network/tests/piped_stream_handle.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/tests/log_capture.h"

namespace {

class RelayStreamHandle : public LogCapture {};

CRefObj<IBuffer> FrameMessage(size_t payload, char fill)
{
    return vpnmsg::BuildMessage(g_pMemAlloctor.get(), vpnmsg::kEthernetFrame,
                                vpnmsg::AsBytes(std::string(payload, fill)));
}

}  // namespace

TEST_F(RelayStreamHandle, FramesBeyondTheQueuedLimitAreDroppedAndCountedAndFlowAgainOnceWritten)
{
    zv_test::PipedStreamHandle piped;
    VpnTcpStreamHandle* handle = piped.handle;
    ASSERT_NE(handle, nullptr);
    CReactor& reactor = piped.reactor;
    zvtest::PipeSink& sink = piped.sink;
    ASSERT_TRUE(zv_test::RunOnReactor(reactor, [&] { piped.near_end->HoldWrites(); }));

    constexpr size_t kMessage = 1320;
    constexpr size_t kLimitFrames = VpnTcpStreamHandle::kMaxQueuedBytes / kMessage + 1;
    size_t taken = 0, dropped = 0;
    for (size_t i = 0; i < kLimitFrames + 500; ++i) {
        CRefObj<IBuffer> m = FrameMessage(kMessage - 20, static_cast<char>('a' + i % 26));
        const int64_t r = handle->SendFrame(m.get(), m->GetSize());
        if (r == static_cast<int64_t>(kMessage))
            ++taken;
        else if (r == 0)
            ++dropped;
        else
            ADD_FAILURE() << "answer " << r << " for frame " << i;
        // Let the reactor hand what queued to the stream now and then, as it would.
        if (i % 256 == 0) {
            ASSERT_TRUE(zv_test::RunOnReactor(reactor, [] {}));
        }
    }
    ASSERT_TRUE(zv_test::RunOnReactor(reactor, [] {}));
    // Frames are taken up to the first one past the limit, then dropped.
    EXPECT_EQ(taken, kLimitFrames);
    EXPECT_EQ(dropped, 500u);
    EXPECT_EQ(handle->DroppedFrames(), 500u);
    EXPECT_TRUE(logged_has("[VpnStreamHandle] relay stream far behind, frames dropped: 1"));
    // A message that is not a frame is never dropped.
    CRefObj<IBuffer> control = vpnmsg::BuildMessage(g_pMemAlloctor.get(), vpnmsg::kConnectType, {});
    EXPECT_EQ(handle->Send(control.get(), control->GetSize()), 20);
    EXPECT_EQ(sink.Size(), 0u);

    // The peer reads again: everything taken arrives whole, in order.
    ASSERT_TRUE(zv_test::RunOnReactor(reactor, [&] { piped.near_end->ReleaseWrites(); }));
    ASSERT_TRUE(zv_test::WaitUntil([&] { return sink.Size() >= taken * kMessage + 20; }));
    {
        std::lock_guard<std::mutex> l(sink.m);
        ASSERT_EQ(sink.bytes.size(), taken * kMessage + 20);
        for (size_t i = 0; i < taken; ++i) {
            const char* m = sink.bytes.data() + i * kMessage;
            ASSERT_EQ(_ZOVO_MSG_HEAD::TotalLength(m), kMessage) << i;
            ASSERT_EQ(m[20], static_cast<char>('a' + i % 26)) << i;
        }
        EXPECT_EQ(_ZOVO_MSG_HEAD::TotalLength(sink.bytes.data() + taken * kMessage), 20u);
    }

    // Nothing is on its way any more: frames are taken again.
    for (int i = 0; i < 10; ++i) {
        CRefObj<IBuffer> m = FrameMessage(kMessage - 20, 'z');
        EXPECT_EQ(handle->SendFrame(m.get(), m->GetSize()), static_cast<int64_t>(kMessage));
    }
    ASSERT_TRUE(zv_test::WaitUntil([&] { return sink.Size() >= (taken + 10) * kMessage + 20; }));
    EXPECT_EQ(sink.Size(), (taken + 10) * kMessage + 20);
    EXPECT_EQ(handle->DroppedFrames(), 500u);
}

// A frame sent outside a burst is written before SendFrame returns, on the
// sender's thread: nothing waits for the reactor or the writer thread.
// Frames sent inside a burst are held until it ends, then written together
// by the writer thread, in the order sent.
TEST_F(RelayStreamHandle, ALoneFrameIsWrittenAtOnceAndABurstsFramesWhenItEnds)
{
    zv_test::PipedStreamHandle piped;
    VpnTcpStreamHandle* handle = piped.handle;
    ASSERT_NE(handle, nullptr);
    zvtest::PipeSink& sink = piped.sink;
    CRefObj<IBuffer> lone = FrameMessage(80, 'l');
    ASSERT_EQ(handle->SendFrame(lone.get(), lone->GetSize()), 100);
    EXPECT_EQ(sink.Size(), 100u) << "written before SendFrame returned";
    {
        zv::Burst burst;
        for (char c : {'a', 'b', 'c'}) {
            CRefObj<IBuffer> m = FrameMessage(1000, c);
            ASSERT_EQ(handle->SendFrame(m.get(), m->GetSize()), 1020);
        }
        EXPECT_EQ(sink.Size(), 100u) << "held until the burst ends";
    }
    ASSERT_TRUE(zv_test::WaitUntil([&] { return sink.Size() >= 100u + 3 * 1020u; }));
    ASSERT_EQ(sink.Size(), 100u + 3 * 1020u);
    ASSERT_TRUE(zv_test::WaitUntil([&] { return handle->WriterRounds() >= 1u; }));
    EXPECT_EQ(handle->WriterRounds(), 1u) << "the burst's frames in one round of the writer thread";
    std::lock_guard<std::mutex> l(sink.m);
    EXPECT_EQ(sink.bytes[20], 'l');
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sink.bytes[100 + i * 1020 + 20], static_cast<char>('a' + i)) << i;
}
