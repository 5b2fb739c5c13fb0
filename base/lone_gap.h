// Tells a lone packet from one of a run by the time since the one before.
// A stage that hands a lone packet on at once on the caller's thread (no
// wake-up of another thread to wait for) leaves runs to its own thread, so
// that reading, handling and writing a stream of packets stay spread over
// several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zv {

class LoneGap {
public:
    // Packets closer than this belong to a run: 4,000 a second and more.
    static constexpr std::chrono::nanoseconds kGap = std::chrono::microseconds(250);

    // Whether this call comes kGap or more after the previous one (the first
    // call does); notes the call.
    bool Next()
    {
        const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        const int64_t prev = last_.exchange(now, std::memory_order_relaxed);
        return now - prev >= std::chrono::duration_cast<std::chrono::steady_clock::duration>(kGap).count();
    }

private:
    std::atomic<int64_t> last_{INT64_MIN / 2};
};

}  // namespace zv
