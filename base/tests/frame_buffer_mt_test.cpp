/*
 * Runs a frame allocator between two threads: the producer takes and fills buffers, the consumer
 * checks and releases them. A queue under a mutex hands over the only reference, so each block
 * goes back on the consumer's thread while the producer may be asking for another. Errors are
 * counted in an atomic and judged after both threads have joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/frame_buffer.h"

namespace {

// As on the frame path: one thread fills frames, another releases them;
// blocks cross between the two through the free list.
TEST(FrameAlloctorThreads, FramesMadeOnOneThreadAndReleasedOnAnotherStayIntact)
{
    constexpr uint32_t kFrames = 20000;
    CRefObj<CFrameAlloctor> alloc(new CFrameAlloctor(20, 1400));
    std::mutex mu;
    std::condition_variable cv;
    std::deque<CRefObj<IBuffer>> queue;
    bool done = false;
    std::atomic<uint32_t> bad{0};
    std::thread consumer([&] {
        uint32_t expected = 0;
        for (;;) {
            CRefObj<IBuffer> b;
            {
                std::unique_lock<std::mutex> l(mu);
                cv.wait(l, [&] { return done || !queue.empty(); });
                // Leaves only on an empty queue, so frames still waiting when `done` is set are
                // checked too.
                if (queue.empty()) return;
                b = std::move(queue.front());
                queue.pop_front();
            }
            uint32_t got = 0;
            std::memcpy(&got, b->GetPointer(), 4);
            const char* p = b->GetPointer();
            // The number at the front and the fill at the last byte must both match: frame 300
            // (0x12C) ends in 0x2C. A block handed out while still in use would be likely to break
            // one of them.
            if (got != expected++ || b->GetSize() != 1400 || p[1399] != static_cast<char>(got)) bad.fetch_add(1);
        }
    });
    std::thread producer([&] {
        for (uint32_t i = 0; i < kFrames; ++i) {
            CRefObj<IBuffer> b = alloc->GetFreeBuffer(1400);
            if (!b) {
                bad.fetch_add(1);
                continue;
            }
            std::memset(b->GetPointer(), static_cast<char>(i), 1400);
            // Must follow the memset, which would overwrite the number.
            std::memcpy(b->GetPointer(), &i, 4);
            b->SetSize(1400);
            {
                std::lock_guard<std::mutex> l(mu);
                queue.push_back(std::move(b));
            }
            cv.notify_one();
        }
        // Set under the mutex, so the consumer can't miss the change between testing its condition
        // and going to sleep.
        std::lock_guard<std::mutex> l(mu);
        done = true;
        cv.notify_one();
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_LE(alloc->free_blocks(), CFrameAlloctor::kMaxFreeBlocks);
    EXPECT_GT(alloc->free_blocks(), 0u);
}

}  // namespace
