// The clock seam: where reactor timers, keep-alive ticks, the Unix-second
// stamps of the VPN core and the local time of day that time-window policies
// judge get their time. Production runs on the system clocks and the
// machine's time zone; tests install a ManualClock (base/manual_clock.h),
// step it and fix its zone.
//
// Threads and ownership:
// - An IClock is read from any thread; TickMs and UnixSeconds never block.
// - The process clock is what every reactor binds to when it starts (unless
//   given its own with SetClock) and what ClockTickMs / ClockUnixSeconds read.
//   Install it before the components that use it start, and keep it alive
//   until they have stopped: nothing takes ownership of an installed clock.
// - A reactor's timer store registers itself (IClockTimers) with the clock it
//   bound to while it runs, so a clock that does not follow real time can wake
//   it and wait for its due timers; the system clock ignores registration.
#pragma once

#include <cstdint>
#include <ctime>

class ITask;

// What a clock that is stepped by hand needs of a reactor's timer store. The
// store implements it; every call comes from the thread stepping the clock.
class IClockTimers {
public:
    virtual ~IClockTimers() = default;
    // Tick of the earliest queued timer or post, IClock::kNoDeadline when none.
    virtual uint64_t NextDeadline() = 0;
    // The clock moved: the worker looks at its timers again.
    virtual void OnClockAdvanced() = 0;
    // Queues `task` to run on the worker after everything due at the current
    // tick; false (and the task is released) when the store is not running.
    virtual bool PostAfterDue(ITask* task) = 0;
    // Timer and post tasks the worker has taken to run so far, counted before
    // each runs. Read on the worker, it tells a stepping clock whether anything
    // ran between two of its queued tasks.
    virtual uint64_t RunCount() = 0;
};

class IClock {
public:
    static constexpr uint64_t kNoDeadline = ~uint64_t{0};

    virtual ~IClock() = default;
    // Milliseconds on a monotonic clock: deadlines and intervals.
    virtual uint64_t TickMs() = 0;
    // Seconds since the Unix epoch on the wall clock: stamps shown or sent.
    virtual int64_t UnixSeconds() = 0;
    // How long a worker may sleep in real time until `clock_ms` of this
    // clock have passed (0 for 0); kNoDeadline when only the wake-up of a
    // clock that is stepped by hand ends the wait.
    virtual uint64_t RealWaitMs(uint64_t clock_ms) { return clock_ms; }
    // `unix_seconds` as broken-down local time of this clock's time zone (the
    // machine's for the system clock, as localtime_r gives it). Never blocks
    // for long, but the system form takes the C library's zone lock: callers
    // on a per-frame path keep the answer for the rest of its second.
    virtual void LocalTime(int64_t unix_seconds, std::tm& out);
    // Called by a timer store when it starts on this clock and when it stops.
    virtual void Attach(IClockTimers*) {}
    virtual void Detach(IClockTimers*) {}
};

// CLOCK_MONOTONIC milliseconds (the same as gettickcount) and time().
IClock& GetSystemClock();

// The process clock: the system clock unless a test installed another one.
IClock& GetProcessClock();
// Installs `clock` (nullptr: the system clock) and answers the previous one.
IClock* SetProcessClock(IClock* clock);

inline uint64_t ClockTickMs() { return GetProcessClock().TickMs(); }
inline int64_t ClockUnixSeconds() { return GetProcessClock().UnixSeconds(); }
inline void ClockLocalTime(int64_t unix_seconds, std::tm& out) { GetProcessClock().LocalTime(unix_seconds, out); }

// Installs a clock for one scope and puts the previous one back.
class CScopedProcessClock {
public:
    explicit CScopedProcessClock(IClock& clock) : previous_(SetProcessClock(&clock)) {}
    ~CScopedProcessClock() { SetProcessClock(previous_); }
    CScopedProcessClock(const CScopedProcessClock&) = delete;
    CScopedProcessClock& operator=(const CScopedProcessClock&) = delete;

private:
    IClock* previous_;
};
