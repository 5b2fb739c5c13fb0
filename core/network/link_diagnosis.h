// The probe ring of one member's link diagnosis: the last probes sent to the
// member, their answers, and the loss and delay figures drawn from them.
// Shared by the threads that send probes, those that deliver answers and the
// RPC queries; every operation takes the ring's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/lock.h"

class link_diagnosis {
public:
    // A ring never has fewer slots than this...
    static constexpr uint32_t kMinRingSize = 10;
    // ...nor more: the size comes from the server's settings, and one ring is made per member.
    static constexpr uint32_t kMaxRingSize = 1024;
    static constexpr uint32_t kNoDelay = 0xFFFFFFFF;

    link_diagnosis(uint32_t ring_size, uint32_t seq_base, uint32_t timeout_ms);
    link_diagnosis(const link_diagnosis&) = delete;
    link_diagnosis& operator=(const link_diagnosis&) = delete;

    // A new, empty ring of `size` slots (within the bounds above).
    void reset(uint32_t size);
    // Takes the next slot for a probe: its sequence number and the process-wide extra sequence.
    bool ping(unsigned& seq, unsigned& seq_ex);
    // Records the answer to a pending probe; seq_ex 0 matches any.
    bool pong(unsigned seq, unsigned seq_ex);
    void get_lose(unsigned& total, unsigned& lost, unsigned& answered) const;
    // Milliseconds over the answered probes; kNoDelay when none was answered.
    uint32_t get_avg_delay() const;
    uint32_t get_min_delay() const;
    uint32_t get_max_delay() const;

    uint32_t ring_size() const;
    // Monotonic nanoseconds of the newest probe; 0 before the first.
    int64_t last_probe_time() const;

    static std::atomic<uint32_t> s_cur_ping_seq_;

private:
    struct probe {
        int64_t send_ns = 0;    // 0: slot never used
        int64_t answer_ns = 0;  // 0: not answered
        uint32_t seq_ex = 0;
    };
    template <class F>
    void for_each_answered(F&& f) const;

    std::vector<probe> ring_;
    uint32_t ring_size_ = 0;
    int64_t last_probe_ns_ = 0;
    uint32_t next_slot_ = 0;
    uint32_t timeout_ms_;
    uint32_t seq_base_;
    mutable CMutexLock lock_{"link diagnosis"};
};
