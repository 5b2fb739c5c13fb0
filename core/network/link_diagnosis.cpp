/*
 * Keeps recent probes in a fixed ring and computes loss and delay from it on demand. A ping claims
 * a slot and hands out its sequence number, a pong maps that number back to the slot, and the
 * queries scan the ring. Each figure takes the lock separately, so two successive queries may see
 * different probes.
 */
#include "core/network/link_diagnosis.h"

#include <algorithm>

#include "base/clock.h"

std::atomic<uint32_t> link_diagnosis::s_cur_ping_seq_{0};

namespace {

constexpr int64_t kNsPerMs = 1000000;

// Monotonic nanoseconds at the resolution of the process clock's tick, so a
// test's manual clock drives the ring.
int64_t now_ns() { return static_cast<int64_t>(ClockTickMs()) * kNsPerMs; }

}  // namespace

link_diagnosis::link_diagnosis(uint32_t ring_size, uint32_t seq_base, uint32_t timeout_ms)
    : timeout_ms_(timeout_ms), seq_base_(seq_base)
{
    reset(ring_size);
}

void link_diagnosis::reset(uint32_t size)
{
    size = std::clamp(size, kMinRingSize, kMaxRingSize);
    CAutoLock guard(lock_);
    // Pending probes are forgotten too: a late answer finds send_ns 0 and is refused until its
    // slot is used again.
    ring_.assign(size, probe{});
    ring_size_ = size;
    last_probe_ns_ = 0;
    next_slot_ = 0;
}

bool link_diagnosis::ping(unsigned& seq, unsigned& seq_ex)
{
    CAutoLock guard(lock_);
    if (ring_.empty()) return false;
    uint32_t slot = next_slot_;
    next_slot_ = slot + 1 >= ring_size_ ? 0 : slot + 1;
    probe& p = ring_[slot];
    // Reusing a slot discards its old result, so the figures cover at most the last ring_size_
    // probes.
    p.send_ns = now_ns();
    p.answer_ns = 0;
    // The counter is shared by all rings, so an answer to an earlier probe in a reused slot
    // carries a different number. Only distinct values matter, hence relaxed ordering.
    p.seq_ex = s_cur_ping_seq_.fetch_add(1, std::memory_order_relaxed);
    seq = slot + seq_base_;
    seq_ex = p.seq_ex;
    last_probe_ns_ = p.send_ns;
    return true;
}

bool link_diagnosis::pong(unsigned seq, unsigned seq_ex)
{
    CAutoLock guard(lock_);
    // Tested before the subtraction, which would otherwise wrap. With base 100, seq 103 means slot
    // 3.
    if (seq < seq_base_) return false;
    uint32_t i = seq - seq_base_;
    if (i >= ring_.size()) return false;
    probe& p = ring_[i];
    // Refuses unused slots and duplicate answers, so the first answer's delay stands.
    if (p.send_ns <= 0 || p.answer_ns != 0) return false;
    if (seq_ex != 0 && seq_ex != p.seq_ex) return false;
    // An answer within the clock's resolution still reads as answered.
    p.answer_ns = std::max(now_ns(), p.send_ns);
    return true;
}

void link_diagnosis::get_lose(unsigned& total, unsigned& lost, unsigned& answered) const
{
    total = lost = answered = 0;
    const int64_t now = now_ns();
    const int64_t timeout = static_cast<int64_t>(timeout_ms_) * kNsPerMs;
    CAutoLock guard(lock_);
    for (const probe& p : ring_) {
        if (p.send_ns <= 0) continue;
        ++total;
        // An answer counts even if it came after the timeout. Pending probes add to total only: 10
        // sent, 7 answered and 2 timed out leaves 1 pending.
        if (p.answer_ns != 0) {
            ++answered;
        } else if (now - p.send_ns > timeout) {
            ++lost;
        }
    }
}

template <class F>
void link_diagnosis::for_each_answered(F&& f) const
{
    // The lock is held while f runs, so callbacks should stay short.
    CAutoLock guard(lock_);
    for (const probe& p : ring_)
        if (p.send_ns > 0 && p.answer_ns != 0) f(static_cast<uint64_t>((p.answer_ns - p.send_ns) / kNsPerMs));
}

uint32_t link_diagnosis::get_avg_delay() const
{
    uint64_t sum = 0, count = 0;
    for_each_answered([&](uint64_t ms) {
        sum += ms;
        ++count;
    });
    return count == 0 ? kNoDelay : static_cast<uint32_t>(sum / count);
}

uint32_t link_diagnosis::get_min_delay() const
{
    uint64_t best = kNoDelay;
    for_each_answered([&](uint64_t ms) { best = std::min(best, ms); });
    return static_cast<uint32_t>(best);
}

uint32_t link_diagnosis::get_max_delay() const
{
    bool any = false;
    uint64_t worst = 0;
    for_each_answered([&](uint64_t ms) {
        any = true;
        worst = std::max(worst, ms);
    });
    // The flag separates a real worst delay of 0 ms from no answers at all.
    return any ? static_cast<uint32_t>(std::min<uint64_t>(worst, kNoDelay)) : kNoDelay;
}

uint32_t link_diagnosis::ring_size() const
{
    CAutoLock guard(lock_);
    return ring_size_;
}

int64_t link_diagnosis::last_probe_time() const
{
    CAutoLock guard(lock_);
    return last_probe_ns_;
}
