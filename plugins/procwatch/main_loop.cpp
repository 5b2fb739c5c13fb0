/*
 * Runs named handlers one at a time on the thread that calls run(), fed by a queue of signals that
 * other threads fill. A sender appends a name under signalLock and wakes the loop, which looks up
 * the handler and calls it with the lock released. init() belongs before a new run, since it is
 * what clears an earlier stop.
 */
#include "plugins/procwatch/main_loop.h"

namespace procwatch {

MainLoop::MainLoop(int seconds) : lastTimeout(std::chrono::steady_clock::now()), timeoutSeconds(seconds) {}

void MainLoop::init()
{
    stopRequested = false;
    lastTimeout = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> l(signalLock);
        handlers.clear();
    }
    notifications.clear();
}

void MainLoop::registerEvent(const std::string& name, std::function<void()> callback)
{
    std::lock_guard<std::mutex> l(signalLock);
    handlers[name] = std::move(callback);
}

void MainLoop::sendEventSignal(const std::string& name)
{
    {
        std::lock_guard<std::mutex> l(signalLock);
        signals.push_back(name);
    }
    wakeup.notify_all();
}

int MainLoop::notify(const char* text)
{
    if (text) notifications.push(text);
    sendEventSignal("nofity");
    return 0;
}

void MainLoop::onNotification()
{
    ++notificationRuns_;
    // One run empties the queue, so after three quick notify() calls the first run may deliver all
    // three texts and the next two none.
    std::string text;
    while (notifications.take(text)) notifyCallback(text);
}

void MainLoop::requestStop()
{
    {
        std::lock_guard<std::mutex> l(signalLock);
        stopRequested = true;
    }
    wakeup.notify_all();
}

void MainLoop::run()
{
    registerEvent("timeout", [this] {
        ++timeoutRuns_;
        onTimeout();
    });
    registerEvent("nofity", [this] { onNotification(); });
    lastTimeout = std::chrono::steady_clock::now();
    // Makes the first timeout run at once; with a period of 5 seconds the next falls due 5 seconds
    // after the lastTimeout set above.
    sendEventSignal("timeout");
    if (stopRequested) return;

    std::lock_guard<std::mutex> held(waitLock);
    std::unique_lock<std::mutex> l(signalLock);
    const auto period = std::chrono::seconds(timeoutSeconds);
    auto signalled = [this] { return stopRequested.load() || !signals.empty(); };
    while (!stopRequested) {
        if (timeoutSeconds > 0 && std::chrono::steady_clock::now() - lastTimeout >= period) {
            lastTimeout = std::chrono::steady_clock::now();
            l.unlock();
            ++timeoutRuns_;
            onTimeout();
            l.lock();
            // Goes back to the loop's test, as a stop may have come while the lock was released.
            continue;
        }
        if (timeoutSeconds > 0) {
            wakeup.wait_until(l, lastTimeout + period, signalled);
        } else {
            wakeup.wait(l, signalled);
        }
        while (!signals.empty()) {
            std::string name = std::move(signals.front());
            signals.pop_front();
            auto it = handlers.find(name);
            if (it == handlers.end()) continue;  // nobody asked for it
            // Copied because the map may change once the lock is released: registerEvent() can
            // replace this very entry.
            std::function<void()> handler = it->second;
            l.unlock();
            handler();
            l.lock();
        }
    }
}

}  // namespace procwatch
