// A wake-up for a thread that sleeps in poll(): an event counter that any
// thread, or a signal handler, makes readable. The waiter polls Fd() beside
// its other descriptors and drains the event when it has seen it.
#pragma once

#include <atomic>

class WakeEvent {
public:
    WakeEvent() = default;
    ~WakeEvent() { Close(); }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Makes the descriptor unless there is one. False when it could not be made.
    bool Open();
    // Makes the descriptor readable until drained; nothing while closed.
    // Async-signal-safe. Must not race Close, whose descriptor number the
    // system may give to another file at once.
    void Signal();
    // Makes it unreadable again.
    void Drain();
    // -1 while closed.
    int Fd() const { return fd_.load(std::memory_order_acquire); }
    void Close();

private:
    std::atomic<int> fd_{-1};
};
