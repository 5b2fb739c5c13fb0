// The virtual interface's writes on a thread of their own. A burst's packets
// are copied into a bounded queue and the caller goes on while the writer
// hands them to the device: in tun mode the device's write runs the kernel's
// receive path of every packet, and the plan that merges a connection's
// segments checks their checksums, so the thread that handles the peers'
// datagrams no longer waits for either. Batches are written one at a time,
// in the order they were handed over; the writer takes what queued meanwhile
// in one write, so the device can merge across them. A lone packet (nothing
// queued, no write under way) is written at once on the caller's thread, as
// waking the writer would only delay it; so is everything before Start and
// after Stop, behind what was queued. A full queue drops the batch
// (counted), as a full device queue would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

class VncWriteQueue {
public:
    // Writes packets to the device in order; answers how many went whole.
    using WriteFn = std::function<size_t(std::span<const std::span<const uint8_t>>)>;
    // Batches queued at most (a burst holds up to 64 packets: some 4,000
    // full-sized packets, milliseconds of a fast link).
    static constexpr size_t kMaxBatches = 64;
    // Packets the writer hands to one write at most.
    static constexpr size_t kMaxPerWrite = 256;

    explicit VncWriteQueue(WriteFn write, size_t max_batches = kMaxBatches);
    ~VncWriteQueue();
    VncWriteQueue(const VncWriteQueue&) = delete;
    VncWriteQueue& operator=(const VncWriteQueue&) = delete;

    // Starts the writer thread under `name` (once; again after Stop).
    void Start(const std::string& name);
    // Ends the writer once it has written what was queued; writes go at
    // once from then on.
    void Stop();
    bool running() const;

    // Queues the packets, or writes them at once (see above). Answers the
    // packets written or queued: 0 when the queue was full (they were
    // dropped and counted). A queued packet is copied, unless `kept` says
    // its bytes stay where they are while `keepers` are held: those go with
    // the batch and are let go once it was written.
    size_t Write(std::span<const std::span<const uint8_t>> packets, std::span<const bool> kept = {},
                 std::span<const std::shared_ptr<const void>> keepers = {});

    struct Counters {
        uint64_t queued = 0;   // packets handed to the writer
        uint64_t at_once = 0;  // packets written on the caller's thread
        uint64_t dropped = 0;  // packets refused by a full queue
        uint64_t writes = 0;   // the writer's writes
    };
    Counters counters() const;

private:
    struct Batch {
        // Kept with their room from one use to the next: fresh memory
        // would be faulted in and cleared for every batch.
        std::unique_ptr<uint8_t[]> bytes;  // the copied packets
        size_t room = 0;
        std::vector<std::span<const uint8_t>> packets;  // in bytes, or where they are kept
        std::vector<std::shared_ptr<const void>> keepers;
    };

    void Run();
    size_t WriteAtOnce(std::unique_lock<std::mutex>& lock, std::span<const std::span<const uint8_t>> packets);

    const WriteFn write_;
    const size_t max_batches_;
    mutable std::mutex mu_;
    std::condition_variable work_;  // the writer waits for batches
    std::condition_variable idle_;  // at-once writes wait for the writer to be through
    std::deque<std::unique_ptr<Batch>> queue_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool writing_ = false;  // a write under way, the writer's or a caller's
    bool running_ = false;
    bool stop_ = false;
    std::thread thread_;
    std::vector<std::span<const uint8_t>> spans_;  // the writer's
    std::vector<std::unique_ptr<Batch>> taken_;    // the writer's
    std::atomic<uint64_t> queued_{0}, at_once_{0}, dropped_{0}, writes_{0};
};
