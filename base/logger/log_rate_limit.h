// Lets a line that a hot path may write for every packet through at most once
// per interval, so a flood of one fault cannot fill the log; the caller keeps
// exact counts elsewhere.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/tickcount.h"

class CLogRateLimit {
public:
    explicit CLogRateLimit(uint64_t interval_ms = 1000) : interval_ms_(interval_ms) {}

    // True for the first call and then for the first call after each interval;
    // safe from any thread.
    bool Allow()
    {
        const uint64_t now = gettickcount();
        uint64_t next = next_.load(std::memory_order_relaxed);
        if (now < next) return false;
        return next_.compare_exchange_strong(next, now + interval_ms_, std::memory_order_relaxed);
    }

private:
    const uint64_t interval_ms_;
    std::atomic<uint64_t> next_{0};
};
