/*
 * Feeds framed messages as raw bytes into one of two joined pipe streams and checks what the
 * handler stacked on it cuts out of them. Bytes built by Message, or from a bare head, go in
 * through Send and come back in the handler's records: bodies, results, blocks, kept buffers and
 * disconnect codes. The stream itself tells whether it is still connected and which code it last
 * closed with. The test parameter selects the reading mode, so most expectations must hold however
 * the bytes are fetched.
 */
#include "netlibs/kwstream/binary_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/kwstream/tests/framed_reader.h"
#include "netlibs/kwstream/tests/log_file.h"
#include "netlibs/kwstream/tests/pipe_stream.h"

namespace {

using zvtest::Framed;

// The length in the head counts the 20 head bytes as well: a body of "first" is announced as 25.
std::string Message(uint32_t type, const std::string& body, bool check_word = false)
{
    std::string m(20, '\0');
    _ZOVO_MSG_HEAD::Write(m.data(), type, static_cast<uint32_t>(20 + body.size()));
    if (check_word) _ZOVO_MSG_HEAD::SetCheckWord(m.data(), 0x1040);
    return m + body;
}

// Every case runs in the classic mode (0) and in block mode with a block
// of 64 KiB and one of 64 bytes, smaller than most messages.
class BinaryHandler : public ::testing::TestWithParam<uint64_t> {
protected:
    // The order matters: the read mode has to be set before Connect, because connecting already
    // queues the first read. The fatal assert keeps a test body from running with a null handler.
    void SetUp() override
    {
        zvtest::PipeStream::Join(*near_, *far_);
        framed = StreamDecorator<Framed>(near_.get());
        ASSERT_NE(framed, nullptr);
        framed->SetBlockRead(GetParam());
        near_->Connect();
    }
    void Send(const std::string& bytes) { near_->Feed(bytes.data(), bytes.size()); }

    CRefObj<zvtest::PipeStream> near_{new zvtest::PipeStream()};
    CRefObj<zvtest::PipeStream> far_{new zvtest::PipeStream()};
    Framed* framed = nullptr;
};

TEST_P(BinaryHandler, HeaderOnlyMessageDispatchesWithAnEmptyBody)
{
    EXPECT_EQ(framed->connects, 1);
    Send(Message(0x80007, ""));
    ASSERT_EQ(framed->bodies.size(), 1u);
    EXPECT_EQ(framed->bodies[0], "");
    EXPECT_TRUE(near_->IsConnect());
}

TEST_P(BinaryHandler, MessagesCutAcrossArbitraryChunksArriveWholeAndInOrder)
{
    // The messages take 25, 3020 and 21 bytes, sent in pieces of 7. The first head is spread over
    // three pieces, and the fourth piece holds the last four bytes of "first" and three of the
    // next head.
    std::string all = Message(0x80007, "first") + Message(0x80007, std::string(3000, 'x')) + Message(0x80007, "3");
    for (size_t i = 0; i < all.size(); i += 7) Send(all.substr(i, 7));
    ASSERT_EQ(framed->bodies.size(), 3u);
    EXPECT_EQ(framed->bodies[0], "first");
    EXPECT_EQ(framed->bodies[1], std::string(3000, 'x'));
    EXPECT_EQ(framed->bodies[2], "3");
}

TEST_P(BinaryHandler, FiveMiBMessageArrivesOnce)
{
    std::string body(5 * 1024 * 1024, '\0');
    // The values repeat only after 256 bytes, so a piece lost or moved by any other distance
    // changes the comparison.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    Send(Message(0x80007, body));
    ASSERT_EQ(framed->bodies.size(), 1u);
    EXPECT_TRUE(framed->bodies[0] == body);
}

TEST_P(BinaryHandler, UnknownTypeIsRefusedAndReadingGoesOn)
{
    // The length is valid even though the type has no row, so the handler still knows where the
    // next message starts and need not disconnect.
    Send(Message(0x12345, "zz"));
    Send(Message(0x80007, "after"));
    ASSERT_EQ(framed->results.size(), 2u);
    EXPECT_FALSE(framed->results[0]);
    EXPECT_TRUE(framed->results[1]);
    EXPECT_TRUE(near_->IsConnect());
}

TEST_P(BinaryHandler, FailedHeaderCheckDisconnectsWithTheFramingCode)
{
    zvtest::ScopedLogFile log;
    framed->SetChecked(true);
    Send(Message(0x80007, "ok", true));
    std::string bad = Message(0x80007, "nope");
    _ZOVO_MSG_HEAD::SetCheckWord(bad.data(), 0x1041);
    // A valid message follows in the same arrival to prove that nothing behind a failed head is
    // dispatched, even when its bytes are already there.
    Send(bad + Message(0x80007, "never", true));
    EXPECT_EQ(framed->bodies, std::vector<std::string>{"ok"});
    EXPECT_EQ(near_->last_code(), 0xE034u);
    EXPECT_EQ(framed->codes, std::vector<uint32_t>{0xE034u});
    EXPECT_TRUE(log.Has("[BinaryHandler] check version fail or check flag fail @ 142"));
}

TEST_P(BinaryHandler, LengthAboveTheLimitDisconnectsBeforeAllocating)
{
    std::string h(20, '\0');
    // Only the head is sent, so the refusal has to come from the announced length alone.
    _ZOVO_MSG_HEAD::Write(h.data(), 0x80007, 0xFFFFFFF0u);
    Send(h);
    EXPECT_EQ(near_->last_code(), 0xE034u);
    EXPECT_TRUE(framed->bodies.empty());
}

TEST_P(BinaryHandler, LimitIsPerHandlerSetting)
{
    framed->SetMaxMessageLength(100);
    // The limit covers head and body: 20 + 80 is exactly 100 and passes, 20 + 81 is one too many.
    Send(Message(0x80007, std::string(80, 'a')));
    EXPECT_EQ(framed->bodies.size(), 1u);
    Send(Message(0x80007, std::string(81, 'a')));
    EXPECT_EQ(near_->last_code(), 0xE034u);
}

TEST_P(BinaryHandler, LengthBelowHeaderDisconnects)
{
    std::string h(20, '\0');
    _ZOVO_MSG_HEAD::Write(h.data(), 0x80007, 12);
    Send(h);
    EXPECT_EQ(near_->last_code(), 0xE034u);
}

TEST_P(BinaryHandler, StoppedHandlerStartsNoNewMessage)
{
    framed->StopRead(true);
    Send(Message(0x80007, "a"));  // the header read was already queued
    Send(Message(0x80007, "b"));
    if (GetParam() == 0) {
        EXPECT_EQ(framed->bodies, std::vector<std::string>{"a"});
        EXPECT_EQ(near_->pending_reads(), 0u);
    } else {
        // A block holds no half-read message to finish: nothing is handed on.
        EXPECT_TRUE(framed->bodies.empty());
    }
}

// Only a block large enough for a whole arrival can hand every message of it
// on from that one block.
class LargeBlockHandler : public BinaryHandler {};

TEST_P(LargeBlockHandler, EveryMessageOfOneArrivalIsCutFromTheSameBlock)
{
    std::string all;
    for (int i = 0; i < 10; ++i) all += Message(0x80007, std::string(50 + i, static_cast<char>('a' + i)));
    // Leaves an unfinished message at the end: its head and "ha". The "lf" sent later must
    // complete it.
    all += Message(0x80007, "half").substr(0, 22);
    Send(all);
    ASSERT_EQ(framed->bodies.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(framed->bodies[i], std::string(50 + i, static_cast<char>('a' + i)));
        ASSERT_NE(framed->blocks[i], nullptr);
        EXPECT_EQ(framed->blocks[i], framed->blocks[0]);
    }
    Send(Message(0x80007, "half").substr(22));
    ASSERT_EQ(framed->bodies.size(), 11u);
    EXPECT_EQ(framed->bodies[10], "half");
}

TEST_P(BinaryHandler, AKeptMessageKeepsItsBytesWhileReadingGoesOn)
{
    framed->keep = true;
    std::string all;
    for (int i = 0; i < 200; ++i) all += Message(0x80007, std::string(30 + i % 70, static_cast<char>('A' + i % 26)));
    for (size_t i = 0; i < all.size(); i += 997) Send(all.substr(i, 997));
    ASSERT_EQ(framed->kept.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        IBuffer* b = framed->kept[i].get();
        // A kept buffer holds the whole message, so the 20 head bytes are skipped. Later reads
        // must not have overwritten any of it.
        EXPECT_EQ(std::string(b->GetPointer() + 20, b->GetSize() - 20),
                  std::string(30 + i % 70, static_cast<char>('A' + i % 26)))
            << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BinaryHandler, ::testing::Values(0u, 64u * 1024, 64u),
                         [](const ::testing::TestParamInfo<uint64_t>& i) {
                             return i.param == 0 ? std::string("Classic") : "Block" + std::to_string(i.param);
                         });
// The derived fixture forms a suite of its own, so the classic mode and the 64-byte block above do
// not apply to it.
INSTANTIATE_TEST_SUITE_P(Modes, LargeBlockHandler, ::testing::Values(64u * 1024),
                         [](const ::testing::TestParamInfo<uint64_t>& i) { return "Block" + std::to_string(i.param); });

}  // namespace
