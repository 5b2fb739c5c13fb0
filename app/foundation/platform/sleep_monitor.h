// Sleep and wake of the machine for the system-state watcher: a started
// monitor posts NSWorkspaceWillSleepNotification before the machine sleeps
// and NSWorkspaceDidWakeNotification after it woke, on the application's
// notification centre with the monitor as sender. On Linux that is logind's
// PrepareForSleep; the monitor holds a delay inhibitor so that the watcher
// can tell the VPN service first, and gets it back after each wake.
#pragma once

#include <atomic>
#include <memory>

#include "app/foundation/platform/dbus_bus.h"

inline constexpr const char* NSWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
inline constexpr const char* NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";

class SleepMonitor {
public:
    virtual ~SleepMonitor() = default;
    static std::shared_ptr<SleepMonitor> Current();
    static std::shared_ptr<SleepMonitor> Install(std::shared_ptr<SleepMonitor> monitor);

    // Main thread. False when the machine's sleep cannot be watched.
    virtual bool start() = 0;
    // The machine may sleep now: the delay held before a sleep is given
    // back (nothing when none is held).
    virtual void releaseSleepDelay() = 0;
};

class LogindSleepMonitor final : public SleepMonitor {
public:
    explicit LogindSleepMonitor(DbusBus bus = DbusBus::System());
    ~LogindSleepMonitor() override;
    bool start() override;
    void releaseSleepDelay() override;
    // A delay inhibitor is held now.
    bool holdsSleepDelay() const;

    class Receiver;

private:
    friend class Receiver;
    void prepareForSleep(bool sleeping);
    void takeSleepDelay();

    DbusBus bus_;
    std::unique_ptr<Receiver> receiver_;
};

class FakeSleepMonitor final : public SleepMonitor {
public:
    bool start() override { return true; }
    void releaseSleepDelay() override { ++releases; }
    // Post the notifications as a sleeping and a waking machine does.
    void sleep();
    void wake();
    std::atomic<int> releases{0};
};
