// A clock that moves only when a test steps it, so timer-driven behaviour
// (retries, keep-alives, expiry checks) is tested without waiting and without
// depending on how fast the machine is.
//
// Use: construct it, then either install it for the process
// (CScopedProcessClock scope(clock);) before the components start, or hand it
// to one reactor with SetClock(&clock) before Run. Reactors bound to it wait
// for it instead of real time. Advance(ms) walks the timers' deadlines in
// order: it sets the tick to each next deadline, lets every bound reactor run
// what is due there on its own worker (equal deadlines in arming order, tasks
// those timers post included), and returns once all of it has run. A repeating
// timer re-arms at its deadline + interval.
//
// Threads: TickMs and UnixSeconds from any thread. Advance, Set* from one
// test thread at a time and never from a worker of a bound reactor (it waits
// for those workers). Bound reactors have one worker each, as the daemon's do:
// with more, a due timer may still be running on a second worker when Advance
// returns. The clock must outlive every reactor bound to it:
// destroying it while one still runs aborts the test.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/clock.h"

class ManualClock final : public IClock {
public:
    // Starts at a non-zero tick, since callers read a tick of 0 as "never".
    static constexpr uint64_t kStartTick = 1000000;
    static constexpr int64_t kStartUnixSeconds = 1700000000;  // 2023-11-14

    explicit ManualClock(uint64_t start_tick = kStartTick, int64_t start_unix_seconds = kStartUnixSeconds);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    uint64_t TickMs() override { return tick_.load(std::memory_order_acquire); }
    // Moves with Advance, one second per 1000 ms.
    int64_t UnixSeconds() override { return wall_ms_.load(std::memory_order_acquire) / 1000; }
    // Due work is run at once; anything later waits for Advance's wake-up.
    uint64_t RealWaitMs(uint64_t clock_ms) override { return clock_ms == 0 ? 0 : kNoDeadline; }
    void Attach(IClockTimers* timers) override;
    void Detach(IClockTimers* timers) override;

    // Moves the tick forward by `ms`, running every timer that falls due on the
    // way at its own deadline. False when a bound reactor did not finish its
    // due work within a generous real-time bound (a stuck or stopped worker, or
    // work that keeps posting itself for ever); the tick still ends at the target.
    bool Advance(uint64_t ms);
    // Runs what is due at the current tick (posts from other threads, say).
    bool Settle() { return Advance(0); }
    // Sets the wall clock alone, as a user or NTP would; the tick is untouched.
    void SetUnixSeconds(int64_t seconds) { wall_ms_.store(seconds * 1000, std::memory_order_release); }
    // The time zone LocalTime answers in: a fixed offset east of UTC, in
    // seconds (UTC until set), so a test's "Monday 23:30" does not depend on
    // the machine it runs on.
    void SetUtcOffsetSeconds(int32_t offset) { utc_offset_.store(offset, std::memory_order_release); }
    void LocalTime(int64_t unix_seconds, std::tm& out) override;
    size_t BoundTimerStores();

private:
    uint64_t EarliestDeadline();
    bool RunDueWork();

    std::atomic<uint64_t> tick_;
    std::atomic<int64_t> wall_ms_;
    std::atomic<int32_t> utc_offset_{0};
    std::mutex advance_mu_;  // one Advance at a time
    std::mutex attach_mu_;   // the bound stores; held while calling into them
    std::vector<IClockTimers*> timers_;
};
