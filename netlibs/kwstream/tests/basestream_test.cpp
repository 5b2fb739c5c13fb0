/*
 * Checks the base stream's queueing, deadlines, disconnect codes and layering without a socket.
 * The tests play the reactor by hand: Feed supplies input and reports readiness, while SetWindow
 * and OpenWindow set how much output is accepted. Requests return what moved during the call, 0
 * when they had to wait and -1 when refused; everything else is read back from the notifications
 * that RecordingHandler collected, picked by type with Of.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/tickcount.h"
#include "netlibs/kwstream/basestream.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/kwstream/tests/mem_stream.h"
#include "netlibs/kwstream/tests/tracing_layer.h"

namespace {

// The stream starts out connected, and the handler is attached before any traffic so that no
// notification is missed.
class BaseStreamTest : public ::testing::Test {
protected:
    void SetUp() override { s->Handler(&h); }
    CRefObj<MemStream> s{new MemStream(true)};
    RecordingHandler h;
};

// Covers input that does not line up with the requests. "ab" leaves the first read one byte short;
// "cdefgh" is then split, "c" finishing the 3-byte read and "defgh" filling the 5-byte one. That
// gives steps of 2, 1 and 5 bytes but only two completions, each with its own total.
TEST_F(BaseStreamTest, TwoQueuedReadsCompleteInOrderWithTheirOwnTotals)
{
    EXPECT_EQ(s->Read(nullptr, 3, IBaseStream::kNoTimeout), 0);
    EXPECT_EQ(s->Read(nullptr, 5, IBaseStream::kNoTimeout), 0);
    s->Feed("ab");
    EXPECT_TRUE(h.Of(IBaseStream::NotifyType_ReadDone).empty());
    s->Feed("cdefgh");
    auto done = h.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].bytes, "abc");
    EXPECT_EQ(done[0].number, 3u);
    EXPECT_EQ(done[1].bytes, "defgh");
    EXPECT_EQ(done[1].number, 5u);
    auto steps = h.Of(IBaseStream::NotifyType_ReadStep);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].number, 2u);  // "ab"
    EXPECT_EQ(steps[1].number, 1u);  // "c"
    EXPECT_EQ(steps[2].number, 5u);
}

TEST_F(BaseStreamTest, BytesAvailableAtOnceAreReadOnTheCallersCall)
{
    s->Feed("hello world");
    EXPECT_EQ(s->Read(nullptr, 5, IBaseStream::kNoTimeout), 5);
    EXPECT_EQ(s->Unread(), " world");
    ASSERT_EQ(h.Of(IBaseStream::NotifyType_ReadDone).size(), 1u);
}

// The call returns 0 and not -1: the request was accepted on a connected stream, and its failure
// is reported through the disconnect notification.
TEST_F(BaseStreamTest, ReadLargerThanItsRoomDisconnectsWithC000)
{
    CRefObj<IBuffer> b = g_pMemAlloctor->GetFreeBuffer(50);
    EXPECT_EQ(s->Read(b.get(), 100, IBaseStream::kNoTimeout), 0);
    EXPECT_TRUE(s->IsClosed());
    auto d = h.Of(IBaseStream::NotifyType_Disconnected);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 0xC000u);
}

// A timeout of 0 has already run out when nothing can be read at once; waiting forever is spelled
// kNoTimeout.
TEST_F(BaseStreamTest, ZeroMsDeadlineDisconnectsWithTheTimeoutCode)
{
    EXPECT_EQ(s->Read(nullptr, 4, 0), 0);
    auto d = h.Of(IBaseStream::NotifyType_Disconnected);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 0xE004u);
}

// timeleft and timeout take the clock as an argument, so now + 31 tests expiry without waiting.
// Feed takes no time, so the real sleep of 35 ms is needed to pass the 30 ms deadline.
TEST_F(BaseStreamTest, PendingReadDeadlineIsSeenByTheReactorCheckThenDisconnects)
{
    EXPECT_EQ(s->Read(nullptr, 4, 30), 0);
    uint64_t now = gettickcount();
    uint64_t left = s->timeleft(now);
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, 30u);
    EXPECT_FALSE(s->timeout(now));
    EXPECT_TRUE(s->timeout(now + 31));
    std::this_thread::sleep_for(std::chrono::milliseconds(35));
    s->Feed("");  // the next readiness report finds the deadline passed
    auto d = h.Of(IBaseStream::NotifyType_Disconnected);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 0xE004u);
}

// The read itself asks for no deadline, yet it expires at once, because the zero set beforehand
// wins over the request's own timeout.
TEST_F(BaseStreamTest, IoTimeoutOverrideReplacesLaterDeadlines)
{
    s->SetConnectTimeout(IBaseStream::kNoTimeout, 0, 0);
    s->Read(nullptr, 4, IBaseStream::kNoTimeout);
    auto d = h.Of(IBaseStream::NotifyType_Disconnected);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 0xE004u);
}

// The lower bound of 90 leaves 10 ms for the time between setting the timeout and sampling the
// clock. Once connected, the connect deadline no longer counts and timeleft is back to kNoTimeout.
TEST(BaseStreamConnect, ConnectTimeoutCountsFromSetConnectTimeout)
{
    CRefObj<MemStream> s(new MemStream(false));
    EXPECT_EQ(s->timeleft(gettickcount()), IBaseStream::kNoTimeout);
    s->SetConnectTimeout(100, 0, IBaseStream::kNoTimeout);
    uint64_t now = gettickcount();
    EXPECT_LE(s->timeleft(now), 100u);
    EXPECT_GE(s->timeleft(now), 90u);
    EXPECT_TRUE(s->timeout(now + 101));
    // Not connected: requests are refused.
    EXPECT_EQ(s->Read(nullptr, 4, 10), -1);
    EXPECT_EQ(s->Write("x", 1, 10), -1);
    EXPECT_FALSE(s->IsConnect());
    EXPECT_FALSE(s->HadConnected());
    s->MarkConnected();
    EXPECT_TRUE(s->IsConnect());
    EXPECT_EQ(s->timeleft(gettickcount()), IBaseStream::kNoTimeout);
}

// Widening the window sends nothing by itself, so the flush must account for all the queued bytes:
// it returns 5 + 4 = 9. The two writes still complete separately, in order, with 5 and 4.
TEST_F(BaseStreamTest, WriteNullZeroFlushesQueuedWrites)
{
    s->SetWindow(0);
    EXPECT_EQ(s->Write("hello", 5, IBaseStream::kNoTimeout), 0);
    EXPECT_EQ(s->Write(" you", 4, IBaseStream::kNoTimeout), 0);
    EXPECT_EQ(s->Sent(), "");
    s->SetWindow(~uint64_t{0});
    EXPECT_EQ(s->Write(nullptr, 0, IBaseStream::kNoTimeout), 9);
    EXPECT_EQ(s->Sent(), "hello you");
    auto done = h.Of(IBaseStream::NotifyType_WriteDone);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].number, 5u);
    EXPECT_EQ(done[1].number, 4u);
    // Nothing more queued: a flush moves nothing.
    EXPECT_EQ(s->Write(nullptr, 0, IBaseStream::kNoTimeout), 0);
}

// Eight bytes leave as 3, 2 and 3: the last step is limited by what remains, not by the window of
// 100. WriteDone comes once and carries the full 8.
TEST_F(BaseStreamTest, PartialWritesFinishWhenTheSocketIsReadyAgain)
{
    s->SetWindow(3);
    EXPECT_EQ(s->Write("abcdefgh", 8, IBaseStream::kNoTimeout), 3);
    s->OpenWindow(2);
    s->OpenWindow(100);
    EXPECT_EQ(s->Sent(), "abcdefgh");
    auto steps = h.Of(IBaseStream::NotifyType_WriteStep);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1].number, 2u);
    auto done = h.Of(IBaseStream::NotifyType_WriteDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].number, 8u);
}

// A null buffer with a non-zero count is an error, unlike the null, zero-length write that
// flushes.
TEST_F(BaseStreamTest, WriteEntryWithoutBufferDisconnectsWithC000)
{
    IBaseStream::_WRITE_BUF wb{nullptr, 10};
    s->Write(&wb, 1, IBaseStream::kNoTimeout);
    auto d = h.Of(IBaseStream::NotifyType_Disconnected);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 0xC000u);
}

TEST_F(BaseStreamTest, WriteCountBeyondTheBufferIsCutToItsBytes)
{
    CRefObj<IBuffer> b = cpy2buf("abc", 3);
    IBaseStream::_WRITE_BUF wb{b.get(), 1000};
    EXPECT_EQ(s->Write(&wb, 1, IBaseStream::kNoTimeout), 3);
    EXPECT_EQ(s->Sent(), "abc");
}

// The first code is the one reported, and only once. HadConnected stays true after the close,
// which tells an ended connection from one that was never made.
TEST_F(BaseStreamTest, SecondDisconnectReturnsFalseAndChangesNothing)
{
    EXPECT_TRUE(s->Disconnect(0xE3E7));
    EXPECT_FALSE(s->Disconnect(0xC000));
    auto d = h.Of(IBaseStream::NotifyType_Disconnected);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 0xE3E7u);
    EXPECT_TRUE(s->IsClosed());
    EXPECT_FALSE(s->IsConnect());
    EXPECT_TRUE(s->HadConnected());
    EXPECT_EQ(s->Read(nullptr, 1, IBaseStream::kNoTimeout), -1);
}

// Unlike a read, which waits for its full size, a peek for 10 bytes completes with the 3 present
// and leaves them for the next read.
TEST_F(BaseStreamTest, PeekCompletesWithWhatIsThereAndLeavesIt)
{
    s->Feed("abc");
    EXPECT_EQ(s->Peek(nullptr, 10, IBaseStream::kNoTimeout), 3);
    auto p = h.Of(IBaseStream::NotifyType_PeekDone);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].bytes, "abc");
    EXPECT_EQ(p[0].number, 3u);
    EXPECT_EQ(s->Unread(), "abc");
}

// The errno a failing primitive reports, and the disconnect code the handler must then receive.
struct ErrorCase {
    int err;
    uint32_t code;
};

class BaseStreamErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BaseStreamErrors, FailedPrimitiveDisconnectsWithTheMappedCode)
{
    // Both directions must map an errno to the same code. Each gets a fresh stream, since a
    // disconnected one refuses further requests.
    for (bool reading : {true, false}) {
        CRefObj<MemStream> s(new MemStream(true));
        RecordingHandler h;
        s->Handler(&h);
        if (reading) {
            s->FailNextRead(GetParam().err);
            s->Read(nullptr, 4, IBaseStream::kNoTimeout);
        } else {
            s->FailNextWrite(GetParam().err);
            s->Write("abcd", 4, IBaseStream::kNoTimeout);
        }
        auto d = h.Of(IBaseStream::NotifyType_Disconnected);
        ASSERT_EQ(d.size(), 1u) << (reading ? "read" : "write");
        EXPECT_EQ(d[0].number, GetParam().code) << (reading ? "read" : "write");
    }
}

// Errno 0 shares its code with ECONNRESET, and the two host errors share 0xE004 with an expired
// deadline.
INSTANTIATE_TEST_SUITE_P(Codes, BaseStreamErrors,
                         ::testing::Values(ErrorCase{EAGAIN, 0xC000}, ErrorCase{ECONNRESET, 0xE068},
                                           ErrorCase{ETIMEDOUT, 0xE007}, ErrorCase{EHOSTDOWN, 0xE004},
                                           ErrorCase{EHOSTUNREACH, 0xE004}, ErrorCase{EPIPE, 0xE3E7},
                                           ErrorCase{0, 0xE068}));

// The stream is re-entered while it is still delivering ReadDone. The first two completions each
// queue another read and the third stops, so "aabbcc" arrives as three pairs.
TEST_F(BaseStreamTest, HandlerMayQueueTheNextReadFromInsideANotification)
{
    int reads = 0;
    h.on_note = [&](IBaseStream* st, IBaseStream::NotifyType t, IBuffer*, unsigned long) {
        if (t == IBaseStream::NotifyType_ReadDone && ++reads < 3) st->Read(nullptr, 2, IBaseStream::kNoTimeout);
    };
    s->Feed("aabbcc");
    s->Read(nullptr, 2, IBaseStream::kNoTimeout);
    auto done = h.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[2].bytes, "cc");
}

TEST_F(BaseStreamTest, ThreadSafetyObjectCanBeReplaced)
{
    IThreadSafty* own = s->ThreadSaftyImpl();
    IThreadSaftyImpl other;
    EXPECT_EQ(s->ChangeThreadSaftyImpl(&other), own);
    EXPECT_EQ(s->ThreadSaftyImpl(), &other);
    // Null leaves the current object in place, so the stream is never without one.
    s->ChangeThreadSaftyImpl(nullptr);
    EXPECT_EQ(s->ThreadSaftyImpl(), &other);
}

TEST_F(BaseStreamTest, UserDataAndStatusThroughTheInterface)
{
    int x = 0;
    EXPECT_EQ(s->SetUserData(&x), nullptr);
    EXPECT_EQ(s->GetUserData(), &x);
    EXPECT_EQ(s->GetStreamType(), IBaseStream::StreamType_Connect);
    EXPECT_EQ(s->GetStreamName(), "");
    EXPECT_EQ(s->Handler(), &h);
}

// Each notification climbs the whole stack before the next one starts, so the trace alternates
// low, high, low, high. The user's handler sits on the top layer and sees the read as if there
// were no layers.
TEST(BaseStreamStack, DecoratorOnDecoratorReceivesNotificationsBottomUp)
{
    std::vector<std::string> trace;
    CRefObj<MemStream> s(new MemStream(true));
    TracingLayer* low = StreamDecorator<TracingLayer>(s.get(), &trace, std::string("low"));
    TracingLayer* high = StreamDecorator<TracingLayer>(low, &trace, std::string("high"));
    RecordingHandler user;
    high->Handler(&user);
    // Reads through the top of the stack reach the base stream.
    EXPECT_EQ(high->Read(nullptr, 2, IBaseStream::kNoTimeout), 0);
    s->Feed("ok");
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace[0], "low:2:2");
    EXPECT_EQ(trace[1], "high:2:2");
    EXPECT_EQ(trace[2], "low:4:2");
    EXPECT_EQ(trace[3], "high:4:2");
    auto done = user.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].bytes, "ok");
}

// The stream owns the layer through its property list, and a reference on the layer counts for the
// whole stack. Disconnecting therefore destroys nothing, and releasing the stream's own reference
// leaves both alive until the layer's is released too.
TEST(BaseStreamStack, PropertyListKeepsADecoratorAliveWithTheStream)
{
    std::vector<std::string> trace;
    bool gone = false;
    auto* s = new MemStream(true);
    s->AddRef();
    TracingLayer* layer = StreamDecorator<TracingLayer>(s, &trace, std::string("L"), &gone);
    ASSERT_NE(layer, nullptr);
    s->Disconnect(0xE3E7);
    EXPECT_FALSE(gone);
    EXPECT_EQ(trace.size(), 1u);  // the disconnect reached the layer, which still lives
    layer->AddRef();
    s->Release();  // the layer's reference keeps the stream
    EXPECT_FALSE(gone);
    EXPECT_TRUE(layer->IsClosed());
    layer->Release();
    EXPECT_TRUE(gone);
}

}  // namespace
