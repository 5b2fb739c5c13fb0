// Requests queued together are served by one vectored call: the bytes and
// every notification stay exactly as if each request had its own call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "netlibs/kwstream/basestream.h"
#include "netlibs/kwstream/tests/mem_stream.h"
#include "netlibs/kwstream/tests/test_data.h"

namespace {

// Each test drives one stream with vectoring on and checks what the handler recorded. In a trace,
// 2 and 4 are a read's step and completion, 3 and 5 a write's; a step carries the bytes just
// moved, a completion the size of the whole request.
class BaseStreamVectored : public ::testing::Test {
protected:
    void SetUp() override
    {
        s->SetVectored(true);
        s->Handler(&h);
    }
    // The notifications of one kind as "type:number" in order.
    std::vector<std::string> Trace()
    {
        std::vector<std::string> t;
        std::lock_guard<std::mutex> l(h.m);
        for (auto& n : h.notes) t.push_back(std::to_string(n.type) + ":" + std::to_string(n.number));
        return t;
    }
    CRefObj<MemStream> s{new MemStream(true)};
    RecordingHandler h;
};

TEST_F(BaseStreamVectored, QueuedReadsAreFilledByOneCallInOrder)
{
    for (uint64_t n : {3u, 10u, 1u, 7u}) EXPECT_EQ(s->Read(nullptr, n, IBaseStream::kNoTimeout), 0);
    // Taken after queuing, so only calls made for the fed bytes count. The sizes 3, 10, 1 and 7
    // add up to the 21 letters, enough for one call to fill all four requests.
    const int before = s->VectoredCalls();
    s->Feed("abcdefghijklmnopqrstu");
    EXPECT_EQ(s->VectoredCalls() - before, 1);
    EXPECT_EQ(s->MostPieces(), 4);
    auto done = h.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[0].bytes, "abc");
    EXPECT_EQ(done[1].bytes, "defghijklm");
    EXPECT_EQ(done[2].bytes, "n");
    EXPECT_EQ(done[3].bytes, "opqrstu");
    // Each request sees its own step, then its completion, in queue order.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"2:3", "4:3", "2:10", "4:10", "2:1", "4:1", "2:7", "4:7"}));
}

TEST_F(BaseStreamVectored, ACallEndingInsideARequestLeavesItForTheNextBytes)
{
    for (int i = 0; i < 3; ++i) s->Read(nullptr, 4, IBaseStream::kNoTimeout);
    // Six bytes fill the first request and half of the second. The next six finish the second with
    // two and fill the third, hence two steps of 2 before a completion of 4.
    s->Feed("abcdef");
    auto done = h.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].bytes, "abcd");
    s->Feed("ghijkl");
    done = h.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[1].bytes, "efgh");
    EXPECT_EQ(done[2].bytes, "ijkl");
    EXPECT_EQ(Trace(), (std::vector<std::string>{"2:4", "4:4", "2:2", "2:2", "4:4", "2:4", "4:4"}));
}

TEST_F(BaseStreamVectored, APeekIsNeverFilledAheadAndSeesWhatTheNextReadGets)
{
    s->Read(nullptr, 2, IBaseStream::kNoTimeout);
    // A peek consumes nothing: once "he" is read it sees "llo w", and the read behind it must get
    // those same five bytes. Filling that read together with the first would take away what the
    // peek has to show.
    s->Peek(nullptr, 5, IBaseStream::kNoTimeout);
    s->Read(nullptr, 5, IBaseStream::kNoTimeout);
    s->Feed("hello world");
    auto peeks = h.Of(IBaseStream::NotifyType_PeekDone);
    ASSERT_EQ(peeks.size(), 1u);
    EXPECT_EQ(peeks[0].bytes, "llo w");
    auto done = h.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].bytes, "he");
    EXPECT_EQ(done[1].bytes, "llo w");
    EXPECT_EQ(s->Unread(), "orld");
}

TEST_F(BaseStreamVectored, AQueuedReadWithoutRoomStillFailsOnItsOwnTurn)
{
    s->Read(nullptr, 3, IBaseStream::kNoTimeout);
    CRefObj<IBuffer> small = g_pMemAlloctor->GetFreeBuffer(2);
    // Asks for four bytes in a buffer obtained for two. The failure must wait for the first read
    // to complete, and neither this request nor the one behind it may take bytes, so seven of the
    // ten stay unread.
    s->Read(small.get(), 4, IBaseStream::kNoTimeout);
    s->Read(nullptr, 2, IBaseStream::kNoTimeout);
    s->Feed("abcdefghij");
    auto done = h.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].bytes, "abc");
    auto d = h.Of(IBaseStream::NotifyType_Disconnected);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 0xC000u);
    // Only the request before it took bytes.
    EXPECT_EQ(s->Unread(), "defghij");
}

TEST_F(BaseStreamVectored, AQueuedRequestPastItsDeadlineTimesOutEvenWhenItsBytesCame)
{
    s->Read(nullptr, 3, IBaseStream::kNoTimeout);
    // A timeout of 0 has run out by the time bytes arrive, so this read ends the stream with
    // 0xE004 although "def" is there; the read before it still completes.
    s->Read(nullptr, 3, 0);
    s->Feed("abcdef");
    auto done = h.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].bytes, "abc");
    auto d = h.Of(IBaseStream::NotifyType_Disconnected);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 0xE004u);
}

TEST_F(BaseStreamVectored, QueuedWritesLeaveInOneCallAndCompleteInOrder)
{
    // The closed window holds all three writes in the queue; otherwise each could leave alone,
    // with nothing to gather.
    s->SetWindow(0);
    for (const char* p : {"ab", "cde", "f"}) s->Write(p, std::strlen(p), IBaseStream::kNoTimeout);
    EXPECT_TRUE(h.Of(IBaseStream::NotifyType_WriteDone).empty());
    s->OpenWindow(100);
    EXPECT_EQ(s->Sent(), "abcdef");
    EXPECT_EQ(s->MostPieces(), 3);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"3:2", "5:2", "3:3", "5:3", "3:1", "5:1"}));
}

TEST_F(BaseStreamVectored, APartlyTakenCallResumesInsideTheRequestItStoppedIn)
{
    s->SetWindow(0);
    for (const char* p : {"abc", "defg", "hi"}) s->Write(p, std::strlen(p), IBaseStream::kNoTimeout);
    // Five bytes cover "abc" and the "de" of "defg". The next opening must go on at "fg", and the
    // completion then reports 4, not the 2 bytes of its last step.
    s->OpenWindow(5);
    EXPECT_EQ(s->Sent(), "abcde");
    EXPECT_EQ(h.Of(IBaseStream::NotifyType_WriteDone).size(), 1u);
    s->OpenWindow(100);
    EXPECT_EQ(s->Sent(), "abcdefghi");
    EXPECT_EQ(Trace(), (std::vector<std::string>{"3:3", "5:3", "3:2", "3:2", "5:4", "3:2", "5:2"}));
}

TEST_F(BaseStreamVectored, AWriteWithoutBufferEndsTheCallAndClosesAfterTheBytesBeforeIt)
{
    s->SetWindow(0);
    s->Write("ab", 2, IBaseStream::kNoTimeout);
    s->Write("cd", 2, IBaseStream::kNoTimeout);
    // The cast selects the buffer overload. The null buffer acts as a close request in the queue:
    // "abcd" goes out first, then the stream disconnects and "ef" is never sent.
    s->Write(static_cast<IBuffer*>(nullptr), 0, IBaseStream::kNoTimeout);
    s->Write("ef", 2, IBaseStream::kNoTimeout);
    s->OpenWindow(100);
    EXPECT_EQ(s->Sent(), "abcd");
    EXPECT_EQ(h.Of(IBaseStream::NotifyType_WriteDone).size(), 2u);
    auto d = h.Of(IBaseStream::NotifyType_Disconnected);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 0xC000u);
}

// Many reads of sizes from one byte to hundreds of KiB against bytes fed in
// pieces of other sizes: the reads together hold the bytes in order.
TEST_F(BaseStreamVectored, ManySmallAndLargeReadsKeepEveryByteInOrder)
{
    const std::string data = zvtest::Pattern(3 << 20, 7);
    std::mt19937 rng(11);
    uint64_t queued = 0;
    std::vector<CRefObj<IBuffer>> bufs;
    while (queued < data.size()) {
        uint64_t n = zvtest::MixedSize(rng);
        // Cuts the last size so the requests add up to exactly the data; a longer one would stay
        // pending and upset the count of completions.
        if (n > data.size() - queued) n = data.size() - queued;
        CRefObj<IBuffer> b = g_pMemAlloctor->GetFreeBuffer(n);
        s->Read(b.get(), n, IBaseStream::kNoTimeout);
        bufs.push_back(b);
        queued += n;
    }
    for (size_t off = 0; off < data.size();) {
        // Pieces run from 1 to 204800 bytes, and the fixed seed repeats the same cuts in each run.
        size_t n = std::min<size_t>(data.size() - off, 1 + rng() % (200 << 10));
        s->Feed(data.substr(off, n));
        off += n;
    }
    std::string got;
    for (auto& b : bufs) got.append(b->GetPointer(), b->GetSize());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(h.Of(IBaseStream::NotifyType_ReadDone).size(), bufs.size());
    // Shows that some call served several requests, so the result does not rest on single reads
    // alone.
    EXPECT_GT(s->MostPieces(), 1);
}

TEST_F(BaseStreamVectored, ManySmallAndLargeWritesKeepEveryByteInOrder)
{
    const std::string data = zvtest::Pattern(3 << 20, 9);
    std::mt19937 rng(13);
    s->SetWindow(0);
    int writes = 0;
    for (size_t off = 0; off < data.size(); ++writes) {
        size_t n = std::min<size_t>(data.size() - off, zvtest::MixedSize(rng));
        s->Write(data.data() + off, n, IBaseStream::kNoTimeout);
        off += n;
    }
    // The bound on rounds turns a stalled stream into a failed check instead of an endless loop.
    for (int i = 0; i < 100000 && s->Sent().size() < data.size(); ++i) s->OpenWindow(1 + rng() % (200 << 10));
    EXPECT_TRUE(s->Sent() == data);
    EXPECT_EQ(h.Of(IBaseStream::NotifyType_WriteDone).size(), static_cast<size_t>(writes));
}

}  // namespace
