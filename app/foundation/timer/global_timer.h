// One process-wide tick a second on the main queue for the long-lived objects
// that poll (proxy and DNS checks, the VPN facade, the QR-code login screen):
// the timer runs while at least one observer is registered, is paused (not
// ended) when the last one leaves, and wakes with a tick at once.
// GlobalTimer_mqtt is a second instance of the same class for the status
// socket's heartbeat, so that a socket's open does not tick the others.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/foundation/runtime/timer.h"

class GlobalTimerDelegate {
public:
    virtual ~GlobalTimerDelegate() = default;
    // Once a second on the main thread; the default does nothing.
    virtual void globalTimerPassed() {}
};

class GlobalTimer {
public:
    GlobalTimer() = default;
    GlobalTimer(const GlobalTimer&) = delete;
    GlobalTimer& operator=(const GlobalTimer&) = delete;

    // The shared instance, made once.
    static GlobalTimer& defaultObj();

    // Register or unregister with the shared instance on the main queue and
    // return at once; observers are held weakly, an observer that goes away
    // drops out by itself.
    static void addObserver(const std::shared_ptr<GlobalTimerDelegate>& observer);
    static void removeObserver(const std::shared_ptr<GlobalTimerDelegate>& observer);

    // The same with this instance (which must live for the process, as the
    // shared ones do). A registration wakes only this instance's timer.
    void add(const std::shared_ptr<GlobalTimerDelegate>& observer);
    void remove(const std::shared_ptr<GlobalTimerDelegate>& observer);

    // The timer's action: each live observer's globalTimerPassed, in the order
    // they registered.
    void timerPassed();

    // The repeating timer, once made (tests check that a resume keeps it).
    Timer* timer() const { return timer_.get(); }
    size_t observerCount() const;

    // Tests: ends both shared instances' timers (this one's and
    // GlobalTimer_mqtt's) and forgets their observers, so the next test starts
    // with no timer under its own runtime.
    static void resetForTesting();

private:
    void reset();
    void registerObserver(const std::shared_ptr<GlobalTimerDelegate>& observer);
    void unregisterObserver(const std::shared_ptr<GlobalTimerDelegate>& observer);
    void purge();
    bool holds(const std::shared_ptr<GlobalTimerDelegate>& observer) const;

    // Touched on the main queue only.
    std::vector<std::weak_ptr<GlobalTimerDelegate>> observers_;
    std::unique_ptr<Timer> timer_;
};

// The status socket's one-second timer: a second shared instance of GlobalTimer.
using GlobalTimerDelegate_mqtt = GlobalTimerDelegate;
struct GlobalTimer_mqtt {
    static GlobalTimer& defaultObj();
    static void addObserver(const std::shared_ptr<GlobalTimerDelegate_mqtt>& observer)
    {
        defaultObj().add(observer);
    }
    static void removeObserver(const std::shared_ptr<GlobalTimerDelegate_mqtt>& observer)
    {
        defaultObj().remove(observer);
    }
};

// A timer on the main queue that calls `block` with itself each time it fires
// (once, or every `interval` seconds when `repeats`). The block lives as long
// as the timer; keep the returned timer, dropping it ends the timer.
std::shared_ptr<Timer> _scheduledTimerWithTimeInterval(double interval, std::function<void(Timer&)> block,
                                                       bool repeats);
// The fired timer's action: runs the block it carries, nothing when it has none.
void zovoExcuseBlock(Timer& timer, const std::function<void(Timer&)>& block);
