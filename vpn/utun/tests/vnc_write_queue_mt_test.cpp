// The device writer's hand-over: packets of every caller reach the device in
// the order each caller wrote them, whether they went through the queue or
// at once on the caller's thread; one write at a time; a full queue drops
// whole batches and counts them; a stop writes what was queued first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "vpn/utun/vnc_write_queue.h"

namespace {

using Packet = std::vector<uint8_t>;

// A packet naming its caller and its number among the caller's packets.
Packet Numbered(uint8_t caller, uint32_t seq, size_t size)
{
    Packet p(size < 5 ? 5 : size, 0xAB);
    p[0] = caller;
    std::memcpy(p.data() + 1, &seq, 4);
    return p;
}

// What reached the "device", in the order it came; writes may be held at a
// gate, and one that overlaps another is counted.
class Device {
public:
    size_t Write(std::span<const std::span<const uint8_t>> packets)
    {
        if (inside_.exchange(true)) overlaps_.fetch_add(1);
        {
            std::unique_lock<std::mutex> l(gate_mu_);
            ++entered_;
            entered_cv_.notify_all();
            gate_cv_.wait(l, [&] { return open_; });
        }
        {
            std::lock_guard<std::mutex> l(mu_);
            for (const auto& p : packets) {
                got_.emplace_back(p.begin(), p.end());
                writer_ids_.push_back(std::this_thread::get_id());
            }
        }
        if (slow_.load() && (calls_.fetch_add(1) % 5) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        inside_.store(false);
        return packets.size();
    }
    void Close()
    {
        std::lock_guard<std::mutex> l(gate_mu_);
        open_ = false;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> l(gate_mu_);
            open_ = true;
        }
        gate_cv_.notify_all();
    }
    // Waits (bounded) until `n` writes have come to the gate.
    bool WaitEntered(int n)
    {
        std::unique_lock<std::mutex> l(gate_mu_);
        return entered_cv_.wait_for(l, std::chrono::seconds(10), [&] { return entered_ >= n; });
    }
    std::vector<Packet> got()
    {
        std::lock_guard<std::mutex> l(mu_);
        return got_;
    }
    std::vector<std::thread::id> writer_ids()
    {
        std::lock_guard<std::mutex> l(mu_);
        return writer_ids_;
    }
    int overlaps() const { return overlaps_.load(); }
    std::atomic<bool> slow_{false};

private:
    std::atomic<bool> inside_{false};
    std::atomic<int> overlaps_{0};
    std::atomic<uint64_t> calls_{0};
    std::mutex gate_mu_;
    std::condition_variable gate_cv_, entered_cv_;
    bool open_ = true;
    int entered_ = 0;
    std::mutex mu_;
    std::vector<Packet> got_;
    std::vector<std::thread::id> writer_ids_;
};

size_t WriteAll(VncWriteQueue& q, const std::vector<Packet>& packets)
{
    std::vector<std::span<const uint8_t>> spans;
    for (const auto& p : packets) spans.emplace_back(p.data(), p.size());
    return q.Write(spans);
}

TEST(VncWriteQueue, EveryCallersPacketsKeepTheirOrderThroughHandOversAndLoneWrites)
{
    Device dev;
    dev.slow_ = true;
    // A short queue, so that some batches are dropped while others queue.
    VncWriteQueue q([&](auto packets) { return dev.Write(packets); }, 4);
    q.Start("vnc_writer_t");
    constexpr int kCallers = 4, kCalls = 1500;
    std::atomic<uint64_t> answered{0}, sent{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            uint32_t seq = 0;
            for (int i = 0; i < kCalls; ++i) {
                // Lone packets between batches of up to 64.
                const size_t n = (i % 3 == 0) ? 1 : 1 + static_cast<size_t>((i * 7 + c) % 64);
                std::vector<Packet> batch;
                for (size_t k = 0; k < n; ++k) batch.push_back(Numbered(static_cast<uint8_t>(c), seq++, 40 + k * 23));
                const size_t took = WriteAll(q, batch);
                EXPECT_TRUE(took == 0 || took == n);
                answered += took;
                sent += n;
                if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    for (auto& t : callers) t.join();
    q.Stop();
    EXPECT_FALSE(q.running());

    const std::vector<Packet> got = dev.got();
    const VncWriteQueue::Counters c = q.counters();
    EXPECT_EQ(got.size(), answered.load());
    EXPECT_EQ(c.queued + c.at_once, answered.load());
    EXPECT_EQ(c.dropped + answered.load(), sent.load());
    EXPECT_GT(c.queued, 0u) << "nothing went through the writer";
    EXPECT_GT(c.at_once, 0u) << "no lone packet went at once";
    EXPECT_EQ(dev.overlaps(), 0) << "two writes at once";
    std::vector<int64_t> last(kCallers, -1);
    size_t out_of_order = 0;
    for (const Packet& p : got) {
        ASSERT_LT(p[0], kCallers);
        uint32_t seq;
        std::memcpy(&seq, p.data() + 1, 4);
        if (static_cast<int64_t>(seq) <= last[p[0]]) ++out_of_order;
        last[p[0]] = seq;
        EXPECT_TRUE(std::all_of(p.begin() + 5, p.end(), [](uint8_t b) { return b == 0xAB; }));
    }
    EXPECT_EQ(out_of_order, 0u);
}

TEST(VncWriteQueue, AFullQueueDropsWholeBatchesAndCountsThem)
{
    Device dev;
    VncWriteQueue q([&](auto packets) { return dev.Write(packets); }, 2);
    q.Start("vnc_writer_t");
    dev.Close();
    const std::vector<Packet> a{Numbered(0, 0, 60), Numbered(0, 1, 60)};
    const std::vector<Packet> b{Numbered(0, 2, 60), Numbered(0, 3, 60)};
    const std::vector<Packet> c{Numbered(0, 4, 60), Numbered(0, 5, 60), Numbered(0, 6, 60)};
    const std::vector<Packet> d{Numbered(0, 7, 60), Numbered(0, 8, 60)};
    const std::vector<Packet> lone{Numbered(0, 9, 60)};
    EXPECT_EQ(WriteAll(q, a), 2u);
    ASSERT_TRUE(dev.WaitEntered(1));  // the writer holds a at the gate
    EXPECT_EQ(WriteAll(q, b), 2u);
    EXPECT_EQ(WriteAll(q, c), 3u);
    EXPECT_EQ(WriteAll(q, d), 0u) << "past the bound";
    EXPECT_EQ(q.counters().dropped, 2u);
    // A lone packet while the writer is busy queues behind the others;
    // the queue is full, so it is dropped too.
    EXPECT_EQ(WriteAll(q, lone), 0u);
    EXPECT_EQ(q.counters().dropped, 3u);
    dev.Open();
    q.Stop();
    std::vector<Packet> want{a[0], a[1], b[0], b[1], c[0], c[1], c[2]};
    EXPECT_EQ(dev.got(), want);
}

TEST(VncWriteQueue, StopWritesWhatWasQueuedFirstAndLaterWritesGoAtOnce)
{
    Device dev;
    VncWriteQueue q([&](auto packets) { return dev.Write(packets); });
    // Before Start: at once, on the caller's thread.
    const std::vector<Packet> early{Numbered(1, 0, 50), Numbered(1, 1, 50)};
    EXPECT_EQ(WriteAll(q, early), 2u);
    q.Start("vnc_writer_t");
    dev.Close();
    const std::vector<Packet> a{Numbered(1, 2, 50), Numbered(1, 3, 50)};
    const std::vector<Packet> b{Numbered(1, 4, 50), Numbered(1, 5, 50)};
    EXPECT_EQ(WriteAll(q, a), 2u);
    ASSERT_TRUE(dev.WaitEntered(2));
    EXPECT_EQ(WriteAll(q, b), 2u);
    std::thread stopper([&] { q.Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A write while the stop waits for the writer goes behind what it holds.
    std::thread late([&] { EXPECT_EQ(WriteAll(q, {Numbered(1, 6, 50)}), 1u); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dev.Open();
    stopper.join();
    late.join();
    EXPECT_FALSE(q.running());
    EXPECT_EQ(WriteAll(q, {Numbered(1, 7, 50)}), 1u);
    const std::vector<Packet> got = dev.got();
    ASSERT_EQ(got.size(), 8u);
    for (uint32_t i = 0; i < got.size(); ++i) {
        uint32_t seq;
        std::memcpy(&seq, got[i].data() + 1, 4);
        EXPECT_EQ(seq, i);
    }
    const auto ids = dev.writer_ids();
    EXPECT_EQ(ids.front(), std::this_thread::get_id());
    EXPECT_EQ(ids.back(), std::this_thread::get_id());
    EXPECT_NE(ids[2], std::this_thread::get_id()) << "a batch went through the writer";
}

}  // namespace
