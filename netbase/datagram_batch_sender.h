// Datagrams written on a thread of their own, in batches. Send copies one
// datagram into a bounded queue and returns; the writer thread takes what
// has queued meanwhile and hands it to the kernel in few system calls: runs
// of equal-sized datagrams to one address as one UDP segmentation-offload
// send (the kernel cuts it into the same datagrams), the rest through
// sendmmsg. The caller never waits for the kernel's whole path of a
// datagram in a run, and the more it sends while the writer is busy the
// larger the batches get. A lone datagram (sent outside a burst,
// zv::LoneGap after the one before, with nothing queued and no write under
// way) is written at once on the caller's thread instead: waking the writer
// would only delay it. Datagrams leave in the order they were sent.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "base/lone_gap.h"
#include "netbase/socketaddress.h"

namespace talk_base {

class DatagramBatchSender {
public:
    static constexpr size_t kMaxDatagram = 1472;
    static constexpr size_t kDefaultCapacity = 2048;
    // Per send call, and segments per offload send.
    static constexpr size_t kBatch = 64;
    static constexpr size_t kMaxSegments = 48;
    static constexpr size_t kMaxOffloadBytes = 65000;
    // Slots written per round; the rest of the queue stays open meanwhile.
    static constexpr size_t kRound = 256;

    // `fd`: a datagram socket that outlives Stop (not owned). Without its
    // own thread, Flush writes what queued (tests).
    explicit DatagramBatchSender(int fd, size_t capacity = kDefaultCapacity, bool own_thread = true);
    ~DatagramBatchSender();
    DatagramBatchSender(const DatagramBatchSender&) = delete;
    DatagramBatchSender& operator=(const DatagramBatchSender&) = delete;

    enum class Result { kQueued, kDropped, kRefused };
    // Queues one datagram, or writes a lone one at once (kQueued too; a
    // kernel refusal is counted as for a queued one). kDropped: the queue is
    // full (counted, as a full socket buffer would drop it); kRefused: too
    // long, or stopped.
    Result Send(const void* data, size_t length, const SocketAddress& to);
    // The same for a datagram in two parts (a header and its payload, say),
    // joined on their way into the queue.
    Result Send(const void* head, size_t head_length, const void* body, size_t body_length, const SocketAddress& to);
    // One datagram of a group written at once.
    struct Outgoing {
        const void* data;
        size_t length;
        const sockaddr_storage* to;
        socklen_t to_len;
    };
    // Writes `count` datagrams now, on the calling thread, in order and in
    // as few sendmmsg calls as the kernel takes (kBatch a call): the group's
    // datagrams are all there, so nothing waits for company. Beside the
    // queue, not behind it, as a plain write to the socket would be; the
    // counters take the group as sent at once. Answers the datagrams the
    // kernel accepted, -1 once stopped (the socket may be gone: nothing
    // written).
    int WriteGroup(const Outgoing* datagrams, size_t count);
    // Writes everything queued now, on the calling thread.
    void Flush();
    // Ends the writer thread after it wrote what was queued; Send refuses
    // from then on.
    void Stop();

    // A write failed with an error other than a full socket buffer since the
    // last datagram that went out: the caller may want to know.
    bool failing() const { return failing_.load(std::memory_order_relaxed); }
    int last_error() const { return last_error_.load(std::memory_order_relaxed); }
    // Segmentation offload in use (off after the kernel refused it once).
    bool offload() const { return offload_.load(std::memory_order_relaxed); }
    void set_offload(bool on) { offload_.store(on, std::memory_order_relaxed); }

    struct Counters {
        uint64_t queued = 0;      // taken by Send
        uint64_t sent = 0;        // accepted by the kernel
        uint64_t dropped = 0;     // refused by a full queue (never queued)
        uint64_t full = 0;        // queued, then refused by a full socket buffer
        uint64_t failed = 0;      // queued, then refused by the kernel otherwise
        uint64_t calls = 0;       // system calls that sent
        uint64_t offloaded = 0;   // datagrams that went in offload sends
        uint64_t at_once = 0;     // lone datagrams written on the caller's thread
        uint64_t grouped = 0;     // datagrams taken by WriteGroup
    };
    Counters counters() const;

private:
    struct Slot {
        sockaddr_storage to;
        socklen_t to_len;
        uint16_t length;
        alignas(16) uint8_t data[kMaxDatagram];
    };

    void Run();
    // Writes one datagram on the calling thread (mu_ not held).
    void WriteNow(const iovec* parts, size_t count, const sockaddr_storage& to, socklen_t to_len);
    // Writes slots [first, first + count) of the ring (not wrapping).
    void Write(size_t first, size_t count);
    // Hands msgs[0, count) to the kernel in order, in as few sendmmsg calls
    // as it takes; message j carries `segments[j]` datagrams (one each
    // without `segments`). A message the kernel does not take is sent alone
    // once more after a short wait for room when the buffer was full (an
    // offload message the kernel refuses otherwise: apart, offload off from
    // then on), then counted, and the rest go on. Answers the datagrams the
    // kernel accepted.
    size_t SendMessages(mmsghdr* msgs, size_t count, const size_t* segments);
    // Sends one message; on a full socket buffer waits a little for room once.
    int SendOne(msghdr* m);
    void NoteError(int err, size_t datagrams);

    const int fd_;
    const size_t capacity_;
    std::unique_ptr<Slot[]> ring_;
    std::unique_ptr<std::atomic<bool>[]> ready_;  // slot i filled, not yet written
    static constexpr unsigned kReadySpins = 64;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable group_done_;
    size_t head_ = 0;   // first queued slot
    size_t count_ = 0;  // queued slots, the writer's included
    bool writing_ = false;
    bool at_once_ = false;  // a caller writes a lone datagram: the writer waits
    bool woken_ = false;    // a sender called the waiting writer up
    int in_group_ = 0;      // WriteGroup calls under way: Stop waits for them
    zv::LoneGap lone_;      // Send calls
    bool stop_ = false;
    bool own_thread_;
    std::thread thread_;
    std::mutex flush_mu_;  // one writer at a time
    std::atomic<bool> failing_{false};
    std::atomic<int> last_error_{0};
    std::atomic<bool> offload_{true};
    // Once stopped: queued == sent + full + failed.
    std::atomic<uint64_t> queued_{0}, sent_{0}, dropped_{0}, full_{0}, failed_{0}, calls_{0}, offloaded_{0},
        at_once_count_{0}, grouped_{0};
};

}  // namespace talk_base
