#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "netlibs/kwstream/basestream.h"
#include "netlibs/kwstream/tests/mem_stream.h"

namespace {

// Readiness reports from a second thread while the caller queues reads: no
// byte is lost or reordered, and no report is lost while the other thread
// is inside the routine.
TEST(BaseStreamMt, ReadinessFromAnotherThreadWhileTheCallerReads)
{
    constexpr int kChunks = 2000;
    CRefObj<MemStream> s(new MemStream(true));
    RecordingHandler h;
    s->Handler(&h);
    std::atomic<bool> go{false};
    std::thread feeder([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kChunks; ++i) s->Feed(std::string(1, static_cast<char>('a' + i % 26)));
    });
    go = true;
    for (int i = 0; i < kChunks; ++i) s->Read(nullptr, 1, IBaseStream::kNoTimeout);
    feeder.join();
    s->Feed("");  // a last readiness report, as the reactor would give
    auto done = h.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), static_cast<size_t>(kChunks));
    for (int i = 0; i < kChunks; ++i) ASSERT_EQ(done[i].bytes[0], static_cast<char>('a' + i % 26)) << i;
}

TEST(BaseStreamMt, WritesFromOneThreadWhileAnotherReportsWritable)
{
    constexpr int kWrites = 1000;
    CRefObj<MemStream> s(new MemStream(true));
    RecordingHandler h;
    s->Handler(&h);
    s->SetWindow(0);
    std::atomic<bool> stop{false};
    std::thread ready([&] {
        while (!stop.load()) s->OpenWindow(3);
    });
    for (int i = 0; i < kWrites; ++i) s->Write("xy", 2, IBaseStream::kNoTimeout);
    for (int i = 0; i < 10000 && h.Of(IBaseStream::NotifyType_WriteDone).size() < kWrites; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    ready.join();
    EXPECT_EQ(h.Of(IBaseStream::NotifyType_WriteDone).size(), static_cast<size_t>(kWrites));
    EXPECT_EQ(s->Sent().size(), static_cast<size_t>(2 * kWrites));
}

}  // namespace
