// A count of unfinished work that callers enter before they start a piece of
// it and leave when it is done; when the count falls to zero the tasks handed
// to Notify are queued, each on its own queue, and the group can be used
// again. A handle is cheap to copy; copies share one count.
#pragma once

#include <cstdint>
#include <memory>

#include "app/foundation/runtime/dispatch.h"

class DispatchGroup {
public:
    DispatchGroup();

    void Enter() const;
    // A leave without its enter is a caller's fault: it is reported on stderr
    // and ignored, so the count never goes below zero and no notification
    // fires early for work that has not finished.
    void Leave() const;
    // Queues `task` on `queue` once the count is zero: at once when it is zero
    // now, else when the last leave comes. Tasks handed in while the group is
    // busy are queued in the order they were handed in.
    void Notify(const DispatchQueue& queue, DispatchTask task) const;
    // Enters, queues `task` on `queue` and leaves when it has run.
    void Async(const DispatchQueue& queue, DispatchTask task) const;
    // Waits until the count is zero; false when `timeout_ms` (real time)
    // passed first. On the driving thread of a manual runtime the wait runs
    // the runtime's ready work, so work that leaves the group makes progress.
    bool Wait(int64_t timeout_ms) const;
    // The number of enters not yet left.
    int64_t Pending() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
