#include "vpn/utun/vnc_write_queue.h"

#include <cstring>
#include <utility>

#include "base/thread_name.h"

VncWriteQueue::VncWriteQueue(WriteFn write, size_t max_batches)
    : write_(std::move(write)), max_batches_(max_batches > 0 ? max_batches : 1)
{
}

VncWriteQueue::~VncWriteQueue() { Stop(); }

void VncWriteQueue::Start(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) return;
    running_ = true;
    stop_ = false;
    thread_ = std::thread([this, name] {
        zv::NameThisThread(name);
        Run();
    });
}

void VncWriteQueue::Stop()
{
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!running_) return;
        stop_ = true;
        t = std::move(thread_);
    }
    work_.notify_one();
    if (t.joinable()) t.join();
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
}

bool VncWriteQueue::running() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return running_ && !stop_;
}

size_t VncWriteQueue::WriteAtOnce(std::unique_lock<std::mutex>& lock, std::span<const std::span<const uint8_t>> packets)
{
    // Behind whatever was queued or is being written.
    idle_.wait(lock, [this] { return !writing_ && queue_.empty(); });
    writing_ = true;
    lock.unlock();
    const size_t n = write_(packets);
    at_once_.fetch_add(packets.size(), std::memory_order_relaxed);
    lock.lock();
    writing_ = false;
    // Another caller's batch may have queued meanwhile, or a stop come
    // that waits for the writer to see it.
    if (!queue_.empty() || stop_) work_.notify_one();
    idle_.notify_all();
    return n;
}

size_t VncWriteQueue::Write(std::span<const std::span<const uint8_t>> packets, std::span<const bool> kept,
                            std::span<const std::shared_ptr<const void>> keepers)
{
    if (packets.empty()) return 0;
    std::unique_lock<std::mutex> lock(mu_);
    if (!running_) {
        // No writer and nothing queued: as a plain write to the device.
        lock.unlock();
        at_once_.fetch_add(packets.size(), std::memory_order_relaxed);
        return write_(packets);
    }
    if (stop_ || (packets.size() == 1 && queue_.empty() && !writing_)) return WriteAtOnce(lock, packets);
    if (queue_.size() >= max_batches_) {
        dropped_.fetch_add(packets.size(), std::memory_order_relaxed);
        return 0;
    }
    std::unique_ptr<Batch> b;
    if (!spare_.empty()) {
        b = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    // Filled outside the lock: the writer takes the queue meanwhile. Only
    // another thread's batch can get in ahead, whose order against this
    // one's no caller can tell.
    if (!b) b = std::make_unique<Batch>();
    const auto is_kept = [&](size_t i) { return i < kept.size() && kept[i]; };
    size_t total = 0;
    for (size_t i = 0; i < packets.size(); ++i)
        if (!is_kept(i)) total += packets[i].size();
    if (b->room < total) {
        b->bytes.reset(new uint8_t[total]);
        b->room = total;
    }
    b->packets.clear();
    size_t at = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::span<const uint8_t> p = packets[i];
        if (is_kept(i)) {
            b->packets.push_back(p);
            continue;
        }
        if (!p.empty()) std::memcpy(b->bytes.get() + at, p.data(), p.size());
        b->packets.emplace_back(b->bytes.get() + at, p.size());
        at += p.size();
    }
    b->keepers.assign(keepers.begin(), keepers.end());
    lock.lock();
    if (stop_ || !running_ || queue_.size() >= max_batches_) {
        // Stopped meanwhile (the writer may be gone), or full.
        std::vector<std::shared_ptr<const void>> let_go;
        let_go.swap(b->keepers);
        spare_.push_back(std::move(b));
        if (stop_ || !running_) return WriteAtOnce(lock, packets);
        dropped_.fetch_add(packets.size(), std::memory_order_relaxed);
        lock.unlock();
        return 0;
    }
    queue_.push_back(std::move(b));
    queued_.fetch_add(packets.size(), std::memory_order_relaxed);
    const bool wake = queue_.size() == 1 && !writing_;
    lock.unlock();
    // The writer is woken once for what queues while it is asleep or
    // writing; it looks at the queue again before it sleeps.
    if (wake) work_.notify_one();
    return packets.size();
}

void VncWriteQueue::Run()
{
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        work_.wait(lock, [this] { return (!queue_.empty() || stop_) && !writing_; });
        if (queue_.empty()) break;  // stopped, and everything written
        size_t packets = 0;
        while (!queue_.empty() && (taken_.empty() || packets + queue_.front()->packets.size() <= kMaxPerWrite)) {
            packets += queue_.front()->packets.size();
            taken_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        writing_ = true;
        lock.unlock();
        spans_.clear();
        for (const auto& b : taken_) spans_.insert(spans_.end(), b->packets.begin(), b->packets.end());
        write_(spans_);
        writes_.fetch_add(1, std::memory_order_relaxed);
        // Written: what kept the bytes is let go (outside the lock: it may
        // hand them back to their owner).
        for (const auto& b : taken_) b->keepers.clear();
        lock.lock();
        writing_ = false;
        // Every batch there is comes back: at most the bound, the writer's
        // and one per caller filling one.
        for (auto& b : taken_) spare_.push_back(std::move(b));
        taken_.clear();
        if (queue_.empty()) idle_.notify_all();
    }
    lock.unlock();
    idle_.notify_all();
}

VncWriteQueue::Counters VncWriteQueue::counters() const
{
    Counters c;
    c.queued = queued_.load(std::memory_order_relaxed);
    c.at_once = at_once_.load(std::memory_order_relaxed);
    c.dropped = dropped_.load(std::memory_order_relaxed);
    c.writes = writes_.load(std::memory_order_relaxed);
    return c;
}
