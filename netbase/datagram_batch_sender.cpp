/*
 * Sends UDP datagrams over one socket with as few system calls as it can. Send either writes a
 * lone datagram at once on the caller's thread or reserves a ring slot under mu_ and fills it
 * outside the lock. Flush, run by the writer thread, takes the filled slots in order; Write turns
 * them into messages, joining equal-sized neighbours for segmentation offload, and SendMessages
 * passes these to the kernel. WriteGroup skips the ring and sends the caller's own buffers. Stop
 * refuses further work, waits for running groups and joins the writer, which empties the queue
 * first.
 */
#include "netbase/datagram_batch_sender.h"

#include <netinet/udp.h>
#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/burst.h"
#include "base/thread_name.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace talk_base {

namespace {

// The longest SendOne waits for room in a full socket, and so the longest one such datagram holds
// up those behind it.
constexpr int kRoomWaitMs = 5;

// These errors mean that there is no room at the moment, not that the datagram is bad, so callers
// try once more and count them apart from real failures.
bool IsFull(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS;
}

// Only the first `alen` bytes are compared. A mismatch merely costs a joined send, as the datagram
// then starts a message of its own.
bool SameAddress(const sockaddr_storage& a, socklen_t alen, const sockaddr_storage& b, socklen_t blen)
{
    return alen == blen && std::memcmp(&a, &b, alen) == 0;
}

}  // namespace

// A capacity of 0 is raised to 1, since slot positions are taken modulo the capacity.
DatagramBatchSender::DatagramBatchSender(int fd, size_t capacity, bool own_thread)
    : fd_(fd), capacity_(std::max<size_t>(capacity, 1)), own_thread_(own_thread)
{
}

DatagramBatchSender::~DatagramBatchSender()
{
    Stop();
}

DatagramBatchSender::Result DatagramBatchSender::Send(const void* data, size_t length, const SocketAddress& to)
{
    return Send(data, length, nullptr, 0, to);
}

DatagramBatchSender::Result DatagramBatchSender::Send(const void* head, size_t head_length, const void* body,
                                                      size_t body_length, const SocketAddress& to)
{
    const size_t length = head_length + body_length;
    if (length > kMaxDatagram || fd_ < 0) return Result::kRefused;
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (stop_) return Result::kRefused;
        // Next() comes first in the condition so that it runs for each datagram that gets this
        // far, whether or not a burst is open.
        const bool lone = lone_.Next() && !zv::Burst::Open();
        if (own_thread_ && lone && count_ == 0 && !writing_ && !at_once_) {
            // Nothing ahead of it: out now, on this thread. Datagrams sent
            // meanwhile queue behind it and the writer takes them after.
            at_once_ = true;
            queued_.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            sockaddr_storage addr{};
            const auto addr_len = static_cast<socklen_t>(to.ToSockAddrStorage(&addr));
            const iovec parts[2] = {{const_cast<void*>(head), head_length}, {const_cast<void*>(body), body_length}};
            // The result is kQueued even if this write fails; the failure shows only in the
            // counters.
            WriteNow(parts, body_length > 0 ? 2 : 1, addr, addr_len);
            lock.lock();
            at_once_ = false;
            // Senders that queued during the write left the writer asleep because at_once_ was
            // set, so the wake-up falls to this call. A stopping writer also waits for at_once_ to
            // clear.
            wake = (count_ > 0 && !writing_) || stop_;
            lock.unlock();
            if (wake) cv_.notify_one();
            return Result::kQueued;
        }
        // When the ring is full the new datagram is dropped and the queued ones stay.
        if (count_ == capacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return Result::kDropped;
        }
        if (!ring_) {
            ring_.reset(new Slot[capacity_]);  // untouched until used
            ready_.reset(new std::atomic<bool>[capacity_]());
        }
        // The slot is this call's from here on; it is filled outside the
        // lock, and the writer takes it once it is marked ready.
        const size_t at = (head_ + count_) % capacity_;
        // Counting the slot before it is filled is what reserves it. With capacity 8, head_ 6 and
        // count_ 3, the slot is (6 + 3) % 8 = 1 and the next sender gets 2.
        ++count_;
        queued_.fetch_add(1, std::memory_order_relaxed);
        // The thread starts with the first datagram that has to queue. Without an own thread the
        // datagrams stay in the ring until Flush is called.
        if (own_thread_) {
            if (!thread_.joinable()) thread_ = std::thread([this] {
                zv::NameThisThread("udp_batch_send");
                Run();
            });
            // One wake-up call per sleep of the writer.
            wake = !writing_ && !at_once_ && !woken_;
            // Stays set until the writer is awake, so a run of sends costs one notification.
            if (wake) woken_ = true;
        }
        lock.unlock();
        Slot& s = ring_[at];
        s.to_len = static_cast<socklen_t>(to.ToSockAddrStorage(&s.to));
        s.length = static_cast<uint16_t>(length);
        std::memcpy(s.data, head, head_length);
        if (body_length > 0) std::memcpy(s.data + head_length, body, body_length);
        // The release store publishes the slot's contents to Flush, which reads the flag with
        // acquire; it has to stay the last write to the slot.
        ready_[at].store(true, std::memory_order_release);
    }
    if (wake) cv_.notify_one();
    return Result::kQueued;
}

void DatagramBatchSender::Stop()
{
    std::thread t;
    {
        std::unique_lock<std::mutex> lock(mu_);
        stop_ = true;
        // Moved out under the lock and joined after it is released, because Run needs mu_ to
        // finish. A second Stop finds no thread to join.
        t = std::move(thread_);
        // A group under way finishes on the socket before the owner closes it.
        group_done_.wait(lock, [this] { return in_group_ == 0; });
    }
    cv_.notify_all();
    if (t.joinable()) t.join();
}

void DatagramBatchSender::Run()
{
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return (stop_ || count_ > 0) && !at_once_; });
        woken_ = false;
        // The count is tested rather than stop_, so datagrams queued before a stop are still
        // written.
        if (count_ == 0) return;  // stopped with nothing left
        writing_ = true;
        lock.unlock();
        Flush();
        lock.lock();
        // A sender that queued after Flush last looked sent no notification, because writing_ was
        // set. The wait condition sees its datagram in count_, and the loop goes on without
        // sleeping.
        writing_ = count_ > 0;
    }
}

void DatagramBatchSender::Flush()
{
    // One flusher at a time: the slots from head_ on are used without mu_ during the write, and a
    // second flusher would send them again.
    std::lock_guard<std::mutex> one(flush_mu_);
    for (;;) {
        size_t first, n;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (count_ == 0) return;
            first = head_;
            // With capacity 8, head_ 6 and 5 queued, this round covers slots 6 and 7 at most; the
            // rest follow from slot 0.
            n = std::min({count_, capacity_ - head_, kRound});  // never past the ring's end
        }
        // The slots whose senders are through filling them; the first one's
        // is about to be (a copy of one datagram), unless it lost its CPU.
        size_t ready = 0;
        for (unsigned spins = 0;; ++spins) {
            while (ready < n && ready_[first + ready].load(std::memory_order_acquire)) ++ready;
            // Only the unbroken run of filled slots is taken, which keeps the order: if slots 0, 1
            // and 3 are ready but 2 is not, 0 and 1 go now.
            if (ready > 0) break;
            if (spins >= kReadySpins) std::this_thread::yield();
        }
        n = ready;
        Write(first, n);
        // Cleared before count_ drops. Once the slots are free a new sender may fill one and mark
        // it, and clearing late would wipe out that mark.
        for (size_t i = first; i < first + n; ++i) ready_[i].store(false, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(mu_);
        head_ = (head_ + n) % capacity_;
        count_ -= n;
    }
}

// Returns 0 or the errno. A socket found full on the first try is polled for room and tried again;
// a later try that finds it full gives up.
int DatagramBatchSender::SendOne(msghdr* m)
{
    for (int attempt = 0;; ++attempt) {
        if (::sendmsg(fd_, m, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return 0;
        const int err = errno;
        if (err == EINTR) continue;
        if (!IsFull(err) || attempt > 0) return err;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, kRoomWaitMs);
    }
}

void DatagramBatchSender::WriteNow(const iovec* parts, size_t count, const sockaddr_storage& to, socklen_t to_len)
{
    msghdr m{};
    m.msg_name = const_cast<sockaddr_storage*>(&to);
    m.msg_namelen = to_len;
    m.msg_iov = const_cast<iovec*>(parts);
    m.msg_iovlen = count;
    const int e = SendOne(&m);
    if (e != 0) {
        NoteError(e, 1);
        return;
    }
    sent_.fetch_add(1, std::memory_order_relaxed);
    calls_.fetch_add(1, std::memory_order_relaxed);
    at_once_count_.fetch_add(1, std::memory_order_relaxed);
    failing_.store(false, std::memory_order_relaxed);
}

// Writes on the calling thread straight from the caller's buffers, which must stay valid until it
// returns. The result is how many the kernel accepted, or -1 once stopped or without a socket.
int DatagramBatchSender::WriteGroup(const Outgoing* datagrams, size_t count)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_ || fd_ < 0) return -1;
        // Raised under the same lock that tests stop_, so Stop either sees this group and waits
        // for it or the group is refused.
        ++in_group_;
    }
    size_t accepted = 0;
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    for (size_t first = 0; first < count;) {
        const size_t m = std::min(kBatch, count - first);
        for (size_t j = 0; j < m; ++j) {
            const Outgoing& d = datagrams[first + j];
            iov[j].iov_base = const_cast<void*>(d.data);
            iov[j].iov_len = d.length;
            msghdr& h = msgs[j].msg_hdr;
            h = msghdr{};
            h.msg_name = const_cast<sockaddr_storage*>(d.to);
            h.msg_namelen = d.to_len;
            h.msg_iov = &iov[j];
            h.msg_iovlen = 1;
            msgs[j].msg_len = 0;
        }
        // Each message has been sent or given up on by the time this returns, so the arrays can be
        // reused for the next chunk.
        accepted += SendMessages(msgs, m, nullptr);
        first += m;
    }
    queued_.fetch_add(count, std::memory_order_relaxed);
    grouped_.fetch_add(count, std::memory_order_relaxed);
    bool last;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Only Stop waits on group_done_, so the last group signals only when a stop is pending.
        last = --in_group_ == 0 && stop_;
    }
    if (last) group_done_.notify_all();
    return static_cast<int>(accepted);
}

void DatagramBatchSender::NoteError(int err, size_t datagrams)
{
    // A full socket is passing congestion: it leaves last_error_ and failing_ alone.
    if (IsFull(err)) {
        full_.fetch_add(datagrams, std::memory_order_relaxed);
        return;
    }
    failed_.fetch_add(datagrams, std::memory_order_relaxed);
    last_error_.store(err, std::memory_order_relaxed);
    failing_.store(true, std::memory_order_relaxed);
}

void DatagramBatchSender::Write(size_t first, size_t count)
{
    mmsghdr msgs[kBatch];
    size_t segments[kBatch];  // slots in each message
    iovec iov[kBatch * kMaxSegments];
    // The cmsghdr member gives the byte buffer the alignment that a control header needs.
    union Control {
        char buf[CMSG_SPACE(sizeof(uint16_t))];
        cmsghdr align;
    } control[kBatch];

    size_t i = first;
    const size_t end = first + count;
    while (i < end) {
        // Build up to kBatch messages.
        size_t m = 0, v = 0;
        // Read again for each batch, so once SendMessages has switched offload off the next batch
        // is built from single datagrams.
        const bool offload = offload_.load(std::memory_order_relaxed);
        while (i < end && m < kBatch) {
            const Slot& s = ring_[i];
            size_t segs = 1;
            size_t bytes = s.length;
            if (offload && s.length > 0) {
                // Equal sizes to one address; the last one may be shorter.
                while (i + segs < end && segs < kMaxSegments) {
                    const Slot& next = ring_[i + segs];
                    if (next.length == 0 || next.length > s.length || bytes + next.length > kMaxOffloadBytes ||
                        !SameAddress(s.to, s.to_len, next.to, next.to_len))
                        break;
                    bytes += next.length;
                    ++segs;
                    // The kernel cuts the joined bytes at a fixed size, so only the last piece may
                    // be shorter. Within the limits, lengths 1200, 1200, 700, 1200 give one
                    // message of the first three and start another with the fourth.
                    if (next.length < s.length) break;
                }
            }
            msghdr& h = msgs[m].msg_hdr;
            h = msghdr{};
            h.msg_name = const_cast<sockaddr_storage*>(&s.to);
            h.msg_namelen = s.to_len;
            h.msg_iov = &iov[v];
            h.msg_iovlen = segs;
            for (size_t k = 0; k < segs; ++k) {
                iov[v + k].iov_base = const_cast<uint8_t*>(ring_[i + k].data);
                iov[v + k].iov_len = ring_[i + k].length;
            }
            v += segs;
            // A message with one datagram carries no control data; the reset of the header above
            // left those fields empty.
            if (segs > 1) {
                std::memset(control[m].buf, 0, sizeof control[m].buf);
                h.msg_control = control[m].buf;
                h.msg_controllen = sizeof control[m].buf;
                cmsghdr* c = CMSG_FIRSTHDR(&h);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                // The first datagram's length is the cut size: 3100 joined bytes at 1200 leave as
                // 1200, 1200 and 700.
                const uint16_t size = s.length;
                std::memcpy(CMSG_DATA(c), &size, sizeof size);
            }
            msgs[m].msg_len = 0;
            segments[m] = segs;
            ++m;
            i += segs;
        }

        SendMessages(msgs, m, segments);
    }
}

// Without `segments` each message counts as one datagram. The result counts datagrams, not
// messages.
size_t DatagramBatchSender::SendMessages(mmsghdr* msgs, size_t count, const size_t* segments)
{
    auto datagrams = [segments](size_t j) { return segments ? segments[j] : size_t{1}; };
    size_t accepted = 0;
    size_t k = 0;
    while (k < count) {
        const int n = ::sendmmsg(fd_, msgs + k, static_cast<unsigned>(count - k), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            calls_.fetch_add(1, std::memory_order_relaxed);
            for (size_t j = k; j < k + static_cast<size_t>(n); ++j) {
                const size_t d = datagrams(j);
                sent_.fetch_add(d, std::memory_order_relaxed);
                if (d > 1) offloaded_.fetch_add(d, std::memory_order_relaxed);
                accepted += d;
            }
            failing_.store(false, std::memory_order_relaxed);
            // sendmmsg may stop early and report only how many went out. The next call starts at
            // the message that stopped it, so an error always concerns msgs[k].
            k += static_cast<size_t>(n);
            continue;
        }
        // A result of 0 sets no errno and is handled like a full socket.
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        const size_t d = datagrams(k);
        msghdr& h = msgs[k].msg_hdr;
        if (d > 1 && !IsFull(err)) {
            // The kernel or the route refuses segmentation offload: one
            // datagram at a time from now on.
            offload_.store(false, std::memory_order_relaxed);
            for (size_t s = 0; s < d; ++s) {
                msghdr one{};
                one.msg_name = h.msg_name;
                one.msg_namelen = h.msg_namelen;
                // Each iovec entry of a joined message holds one whole datagram, so the parts can
                // go out separately without copying.
                one.msg_iov = &h.msg_iov[s];
                one.msg_iovlen = 1;
                const int e = SendOne(&one);
                if (e == 0) {
                    sent_.fetch_add(1, std::memory_order_relaxed);
                    calls_.fetch_add(1, std::memory_order_relaxed);
                    failing_.store(false, std::memory_order_relaxed);
                    ++accepted;
                } else {
                    NoteError(e, 1);
                }
            }
        } else {
            // The first one left: once more after a short wait for room,
            // then counted and the rest go on.
            const int e = IsFull(err) ? SendOne(&h) : err;
            if (e == 0) {
                sent_.fetch_add(d, std::memory_order_relaxed);
                calls_.fetch_add(1, std::memory_order_relaxed);
                failing_.store(false, std::memory_order_relaxed);
                accepted += d;
            } else {
                NoteError(e, d);
            }
        }
        // Moves on even after a failure, so one unreachable address does not hold back the
        // datagrams behind it.
        ++k;
    }
    return accepted;
}

// The values are loaded one by one without a lock, so they need not add up while sends are
// running. WriteGroup, for one, raises queued_ only after its datagrams were counted as sent.
DatagramBatchSender::Counters DatagramBatchSender::counters() const
{
    Counters c;
    c.queued = queued_.load(std::memory_order_relaxed);
    c.sent = sent_.load(std::memory_order_relaxed);
    c.dropped = dropped_.load(std::memory_order_relaxed);
    c.full = full_.load(std::memory_order_relaxed);
    c.failed = failed_.load(std::memory_order_relaxed);
    c.calls = calls_.load(std::memory_order_relaxed);
    c.offloaded = offloaded_.load(std::memory_order_relaxed);
    c.at_once = at_once_count_.load(std::memory_order_relaxed);
    c.grouped = grouped_.load(std::memory_order_relaxed);
    return c;
}

}  // namespace talk_base
