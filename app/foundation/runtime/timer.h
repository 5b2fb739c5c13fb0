// A timer whose handler runs on a queue, on the runtime's clock. The Parts'
// timers are paused by moving their fire date to the distant future (Pause)
// and woken by moving it to the distant past (Wake: it fires at once, then
// keeps its interval). A repeating timer is re-armed at its fire time plus
// its interval. After Invalidate (or the destructor) returns, no handler run
// starts any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/foundation/runtime/dispatch.h"

class Timer {
public:
    // Not armed until Start, FireAfter or Wake.
    Timer(DispatchQueue queue, int64_t interval_ms, bool repeats, std::function<void()> handler);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Next fire one interval from now.
    void Start();
    // Next fire `delay_ms` from now, then every interval when repeating.
    void FireAfter(int64_t delay_ms);
    // Fire date in the distant future: armed, but never fires until woken.
    void Pause();
    // Fire date in the distant past: fires as soon as its queue gets to it.
    void Wake();
    void Invalidate();

    bool IsValid() const;
    bool IsPaused() const;
    int64_t Interval() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};
