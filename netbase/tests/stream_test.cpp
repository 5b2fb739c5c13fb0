/*
 * Checks the in-memory FIFO, mainly its wrap-around, offset access and events, and then reading
 * and writing through a file stream. The FIFO does not raise its events inside Read or Write but
 * posts them to the thread that made it, so a test calls DeliverPosted before it looks at the
 * recorder. FIFO tests without a recorder call it at the end too, so that no posted event is left
 * for the next test on the same thread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netbase/stream.h"
#include "netbase/tests/temp_dir.h"
#include "netbase/thread.h"

using namespace talk_base;

namespace {

// Keeps one entry per event instead of merging the bits, so a repeated event shows up as an extra
// entry.
class StreamEvents : public sigslot::has_slots<> {
public:
    void OnEvent(StreamInterface*, int events, int err)
    {
        bits.push_back(events);
        last_error = err;
    }
    std::vector<int> bits;
    int last_error = -1;
};

// Delivers the events the FIFO posted to this thread.
void DeliverPosted()
{
    Thread* t = Thread::Current();
    Message msg;
    // Get with a wait of 0 returns false once the queue is empty. The limit of 100 ends the loop
    // even if a handler keeps posting.
    for (int i = 0; i < 100 && t->Get(&msg, 0); ++i) t->Dispatch(&msg);
}

// A FIFO of capacity 8 holding bytes 0..5 of a run that starts at index 5.
void FillWrapped(FifoBuffer& f)
{
    char junk[5] = {0};
    size_t n;
    // Writing and reading five bytes leaves the FIFO empty with its position at 5. Of the six
    // bytes written next, three go to indexes 5 to 7 and three wrap to 0 to 2.
    ASSERT_EQ(SR_SUCCESS, f.Write(junk, 5, &n, nullptr));
    ASSERT_EQ(SR_SUCCESS, f.Read(junk, 5, &n, nullptr));
    const char data[6] = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(SR_SUCCESS, f.Write(data, 6, &n, nullptr));
    ASSERT_EQ(6u, n);
}

}  // namespace

TEST(FifoBuffer, ReadAcrossTheWrapKeepsOrder)
{
    FifoBuffer f(8);
    FillWrapped(f);
    size_t contiguous = 0;
    const char* p = static_cast<const char*>(f.GetReadData(&contiguous));
    // Direct access reaches only to the end of the storage: 8 - 5 = 3 bytes, although six are
    // held.
    EXPECT_EQ(3u, contiguous);
    EXPECT_EQ(0, p[0]);
    char out[10];
    size_t n = 0;
    // Asking for more than is held is a success with a short count.
    ASSERT_EQ(SR_SUCCESS, f.Read(out, 10, &n, nullptr));
    ASSERT_EQ(6u, n);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(i, out[i]);
    // Read position is now 3: a write-buffer request on the empty FIFO starts over at 0.
    size_t room = 0;
    char* w = static_cast<char*>(f.GetWriteBuffer(&room));
    EXPECT_EQ(8u, room);
    // p pointed at index 5, so p - 5 is the start of the storage.
    EXPECT_EQ(p - 5, w);
    DeliverPosted();
}

TEST(FifoBuffer, FullBufferBlocksAndOneReadPostsOneWriteEvent)
{
    FifoBuffer f(4);
    StreamEvents ev;
    f.SignalStreamEvent.connect(&ev, &StreamEvents::OnEvent);
    size_t n;
    ASSERT_EQ(SR_SUCCESS, f.Write("abcd", 4, &n, nullptr));
    EXPECT_EQ(SR_BLOCK, f.Write("e", 1, &n, nullptr));
    DeliverPosted();
    EXPECT_EQ((std::vector<int>{SE_READ}), ev.bits);
    char c;
    ASSERT_EQ(SR_SUCCESS, f.Read(&c, 1, &n, nullptr));
    // Only the first read takes the FIFO out of its full state. The second finds room already
    // there and must not post another write event.
    ASSERT_EQ(SR_SUCCESS, f.Read(&c, 1, &n, nullptr));
    DeliverPosted();
    EXPECT_EQ((std::vector<int>{SE_READ, SE_WRITE}), ev.bits);
    EXPECT_EQ(0, ev.last_error);
}

TEST(FifoBuffer, OffsetReadsAndWrites)
{
    FifoBuffer f(8);
    size_t n;
    ASSERT_EQ(SR_SUCCESS, f.Write("abc", 3, &n, nullptr));
    EXPECT_EQ(SR_BLOCK, f.WriteOffset("x", 1, 5, &n));  // 3 + 5 reaches the capacity
    ASSERT_EQ(SR_SUCCESS, f.WriteOffset("yz", 2, 1, &n));
    // WriteOffset put "yz" at indexes 4 and 5 without counting them as held. Consuming 3 takes in
    // the skipped byte at index 3 as well, for 3 + 3 = 6 bytes.
    f.ConsumeWriteBuffer(3);
    char out[8] = {0};
    ASSERT_EQ(SR_SUCCESS, f.ReadOffset(out, 8, 4, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0, std::memcmp(out, "yz", 2));
    // Offset 6 is just past the held data: it blocks while more could still be written and becomes
    // end of stream after Close.
    EXPECT_EQ(SR_BLOCK, f.ReadOffset(out, 1, 6, &n));
    f.Close();
    EXPECT_EQ(SR_EOS, f.ReadOffset(out, 1, 6, &n));
    EXPECT_EQ(SR_EOS, f.Write("a", 1, &n, nullptr));
    EXPECT_EQ(nullptr, f.GetWriteBuffer(&n));
    size_t held;
    f.GetBuffered(&held);
    ASSERT_EQ(6u, held);
    ASSERT_EQ(SR_SUCCESS, f.Read(out, 8, &n, nullptr));  // held data still drains after Close
    EXPECT_EQ(SR_EOS, f.Read(out, 8, &n, nullptr));
    DeliverPosted();
}

TEST(FifoBuffer, SetCapacityKeepsHeldBytesInOrder)
{
    FifoBuffer f(8);
    FillWrapped(f);
    // Five is less than the six bytes held, so the request is refused and the content stays as it
    // was.
    EXPECT_FALSE(f.SetCapacity(5));
    size_t held;
    f.GetBuffered(&held);
    EXPECT_EQ(6u, held);
    ASSERT_TRUE(f.SetCapacity(16));
    size_t contiguous;
    const char* p = static_cast<const char*>(f.GetReadData(&contiguous));
    // The new storage holds the bytes in one piece, where the old one had them split 3 and 3.
    ASSERT_EQ(6u, contiguous);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(i, p[i]);
    size_t room;
    f.GetWriteRemaining(&room);
    EXPECT_EQ(10u, room);
    DeliverPosted();
}

TEST(FifoBuffer, DestroyedFifoDropsItsPendingEvents)
{
    StreamEvents ev;
    {
        FifoBuffer f(4);
        f.SignalStreamEvent.connect(&ev, &StreamEvents::OnEvent);
        size_t n;
        // Posts a read event that is still undelivered when the block destroys the FIFO. The
        // recorder outlives it and would notice a late delivery.
        f.Write("a", 1, &n, nullptr);
    }
    DeliverPosted();
    EXPECT_TRUE(ev.bits.empty());
}

TEST(FileStream, ReadsToEndOfStream)
{
    netbase_test::TempDir dir;
    const std::string path = dir.File("f.bin");
    FileStream w;
    ASSERT_TRUE(w.Open(path, "wb", nullptr));
    size_t n;
    ASSERT_EQ(SR_SUCCESS, w.Write("hello", 5, &n, nullptr));
    EXPECT_TRUE(w.Flush());
    w.Close();
    EXPECT_EQ(SS_CLOSED, w.GetState());

    FileStream r;
    ASSERT_TRUE(r.Open(path, "rb", nullptr));
    EXPECT_TRUE(r.DisableBuffering());
    size_t size = 0, avail = 0;
    ASSERT_TRUE(r.GetSize(&size));
    EXPECT_EQ(5u, size);
    char buf[16];
    // Reading zero bytes succeeds with a count of 0 and must not be taken for the end of the
    // stream.
    ASSERT_EQ(SR_SUCCESS, r.Read(buf, 0, &n, nullptr));
    EXPECT_EQ(0u, n);
    ASSERT_EQ(SR_SUCCESS, r.Read(buf, 3, &n, nullptr));
    ASSERT_TRUE(r.GetAvailable(&avail));
    EXPECT_EQ(2u, avail);
    ASSERT_EQ(SR_SUCCESS, r.Read(buf, 16, &n, nullptr));
    EXPECT_EQ(2u, n);
    // The short read before this was still a success; only a read that gets nothing reports the
    // end.
    EXPECT_EQ(SR_EOS, r.Read(buf, 16, &n, nullptr));
    // Moving back after the end makes the stream readable again, with 5 - 1 = 4 bytes left.
    ASSERT_TRUE(r.SetPosition(1));
    ASSERT_EQ(SR_SUCCESS, r.Read(buf, 16, &n, nullptr));
    EXPECT_EQ(4u, n);

    int err = 0;
    FileStream missing;
    EXPECT_FALSE(missing.Open(dir.File("none"), "rb", &err));
    EXPECT_EQ(ENOENT, err);
    // A stream that failed to open answers calls with a plain failure or end of stream.
    EXPECT_EQ(SR_EOS, missing.Read(buf, 1, &n, nullptr));
    EXPECT_FALSE(missing.SetPosition(0));
    EXPECT_FALSE(missing.DisableBuffering());
}
