/*
 * Turns a ping request into one outcome for the delegate. The two start calls check their
 * arguments and queue a run stamped with the current cancel count; the run creates a tester,
 * blocks in its ping test, then posts either a converted report or an error. Cancel reaches a run
 * in two ways, both under `_testerMutex`: the count stops one that is still queued, and
 * `_currentTester` lets it close the one in progress. The factory that supplies bridges is
 * process-wide and has a mutex of its own.
 */
#include "app/network/icmp/ruz_icmp_ping_bridge.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

std::mutex& FactoryMutex()
{
    static std::mutex mu;
    return mu;
}

RuzIcmpPingBridge::Factory& InstalledFactory()
{
    static RuzIcmpPingBridge::Factory factory;
    return factory;
}

// Tester arguments are 32-bit; a wider request is held at the largest value,
// and a time-out at the largest a single wait takes.
uint32_t Clamp32(int64_t v, int64_t max = std::numeric_limits<uint32_t>::max())
{
    // Negative input becomes 0, and 5,000,000,000 becomes 4,294,967,295 instead of wrapping to a
    // small number.
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, max));
}

}  // namespace

RuzIcmpPingBridge::RuzIcmpPingBridge() : pingQueue_(SerialQueue(kQueueLabel)) {}

std::shared_ptr<RuzIcmpPingBridge> RuzIcmpPingBridge::Make()
{
    Factory factory;
    {
        std::lock_guard<std::mutex> g(FactoryMutex());
        // Copied out so that the factory runs without the lock; a factory that itself calls `Make`
        // or `InstallFactory` would otherwise deadlock on this non-recursive mutex.
        factory = InstalledFactory();
    }
    if (factory) {
        // A factory that returns null falls through to a real bridge, so callers get a non-null
        // pointer.
        if (auto bridge = factory()) return bridge;
    }
    return std::make_shared<RuzIcmpPingBridge>();
}

RuzIcmpPingBridge::Factory RuzIcmpPingBridge::InstallFactory(Factory factory)
{
    std::lock_guard<std::mutex> g(FactoryMutex());
    // After the swap the parameter holds the previous factory, which the caller can install again
    // later.
    std::swap(InstalledFactory(), factory);
    return factory;
}

void RuzIcmpPingBridge::startPingWithHost(const std::string& host, int64_t testCount, int64_t intervalMillisec,
                                          int64_t timeoutMillisec)
{
    _startPingWithHost(host, testCount, intervalMillisec, timeoutMillisec, false);
}

void RuzIcmpPingBridge::startPing6WithHost(const std::string& host, int64_t testCount, int64_t intervalMillisec,
                                           int64_t timeoutMillisec)
{
    _startPingWithHost(host, testCount, intervalMillisec, timeoutMillisec, true);
}

void RuzIcmpPingBridge::_startPingWithHost(const std::string& host, int64_t testCount, int64_t intervalMillisec,
                                           int64_t timeoutMillisec, bool isV6)
{
    // Refusals take the same asynchronous path as every other outcome.
    if (host.empty()) {
        _notifyError(_errorWithCode(kInvalidCode, "Host cannot be empty"));
        return;
    }
    // An interval of 0 is accepted, while the count and the time-out must be at least 1.
    if (testCount <= 0 || intervalMillisec < 0 || timeoutMillisec <= 0) {
        _notifyError(_errorWithCode(kInvalidCode, "Invalid parameters"));
        return;
    }
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> g(_testerMutex);
        // The ticket is taken at the time of the call, not when the run begins. With two cancels
        // so far it is 2; a third cancel makes the count 3 and voids this run, while a start made
        // after it takes 3 and proceeds.
        ticket = cancels_;
    }
    // The bridge must already be owned by a `shared_ptr`, or this throws. The captured pointer
    // keeps it alive until the queued run has finished, even if the screen lets go of it.
    auto self = shared_from_this();
    pingQueue_.Async([self, host, testCount, intervalMillisec, timeoutMillisec, isV6, ticket] {
        self->_executePingWithHost(host, testCount, intervalMillisec, timeoutMillisec, isV6, ticket);
    });
}

uint32_t RuzIcmpPingBridge::deadlineFor(int64_t count, int64_t intervalMillisec, int64_t timeoutMillisec)
{
    // In 128 bits: the product of three 64-bit values cannot wrap there
    // once each is held to 32 bits first.
    const unsigned __int128 per = static_cast<unsigned __int128>(Clamp32(intervalMillisec)) + Clamp32(timeoutMillisec);
    // The sum can reach nearly 2^33 and the count nearly 2^32, so the product may need 65 bits.
    // Four echoes at 1000 ms interval and 2000 ms time-out give 12,000; 3,000,000 such echoes give
    // 9,000,000,000, which is held to 4,294,967,295.
    const unsigned __int128 total = per * Clamp32(count);
    return total > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(total);
}

void RuzIcmpPingBridge::_executePingWithHost(const std::string& host, int64_t testCount, int64_t intervalMillisec,
                                             int64_t timeoutMillisec, bool isV6, uint64_t ticket)
{
    std::shared_ptr<net_icmp_tester> tester =
        testerFactory_ ? testerFactory_() : std::make_shared<net_icmp_tester>();
    {
        std::lock_guard<std::mutex> g(_testerMutex);
        // Cancelled while it waited in the queue: no socket, no echo.
        if (ticket < cancels_ || !tester) {
            // A tester factory that yields null ends here too, with the same error as a cancelled
            // run.
            _notifyError(_errorWithCode(kInvalidCode, "Ping failed with error code: 0x7de001"));
            return;
        }
        // Published before the context is opened, so a cancel from here on finds this tester. One
        // that comes too early for its close to work is caught by the second ticket check below.
        _currentTester = tester;
    }
    const bool opened = isV6 ? tester->create6() : tester->create();
    bool cancelled_meanwhile = false;
    {
        std::lock_guard<std::mutex> g(_testerMutex);
        if (!opened) {
            _currentTester.reset();
        } else if (ticket < cancels_) {
            // A cancel that met the tester before its context existed
            // found nothing to close: close it now.
            tester->close();
            cancelled_meanwhile = true;
        }
    }
    if (!opened) {
        _notifyError(_errorWithCode(kCreateFailedCode, "Failed to create ICMP context"));
        return;
    }
    net_icmp_ping_test_report report;
    // A run cancelled during opening skips the ping test and goes through the common failure path
    // with the no-context code.
    const int code = cancelled_meanwhile
                         ? kIcmpTestNoContext
                         : tester->ping_test(host, static_cast<uint64_t>(testCount), kPayloadBytes,
                                             Clamp32(intervalMillisec), Clamp32(timeoutMillisec, INT32_MAX),
                                             deadlineFor(testCount, intervalMillisec, timeoutMillisec), &report);
    {
        std::lock_guard<std::mutex> g(_testerMutex);
        // Clears the slot only if it still holds this run's own tester.
        if (_currentTester == tester) _currentTester.reset();
    }
    // Running into the overall deadline still counts as success: the report covers the echoes sent
    // up to then, and its sent count may be below the requested one.
    if (code == kIcmpTestOk || code == kIcmpTestDeadline) {
        _notifySuccess(std::make_shared<RuzIcmpPingResult>(_convertReport(report)));
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Ping failed with error code: 0x%llx", static_cast<unsigned long long>(code));
    _notifyError(_errorWithCode(static_cast<uint32_t>(code), text));
}

void RuzIcmpPingBridge::cancel()
{
    std::lock_guard<std::mutex> g(_testerMutex);
    // Counted even when no tester is running, since that is what stops the runs still waiting in
    // the queue.
    ++cancels_;
    if (_currentTester) _currentTester->close();
}

std::shared_ptr<net_icmp_tester> RuzIcmpPingBridge::currentTester()
{
    std::lock_guard<std::mutex> g(_testerMutex);
    return _currentTester;
}

RuzIcmpPingResult RuzIcmpPingBridge::_convertReport(const net_icmp_ping_test_report& report)
{
    RuzIcmpPingResult r;
    // Only raw figures are copied; loss and average are worked out by the result on reading. With
    // 4 sent, 3 received and a delay sum of 100, it reports 25 percent loss and an average of 33
    // ms.
    r.domain = report.host;
    r.ip = report.ip;
    r.testCount = static_cast<int64_t>(report.count);
    r.actualCount = static_cast<int64_t>(report.sent);
    r.successCount = static_cast<int64_t>(report.received);
    r.totalDelay = report.rtt_sum;
    r.maxDelay = report.rtt_max;
    r.minDelay = report.rtt_min;
    return r;
}

std::shared_ptr<RuzIcmpPingError> RuzIcmpPingBridge::_errorWithCode(uint32_t code, const std::string& description)
{
    auto e = std::make_shared<RuzIcmpPingError>();
    e->domain = kErrorDomain;
    e->code = code;
    e->localizedDescription = description;
    e->localizedFailureReason = description;
    return e;
}

void RuzIcmpPingBridge::_notifySuccess(const std::shared_ptr<RuzIcmpPingResult>& result)
{
    auto self = shared_from_this();
    MainQueue::Async([self, result] {
        // The delegate is looked up at delivery, not when the outcome was posted: one destroyed in
        // between reads as null and is skipped, and one replaced in between means the new one is
        // told.
        if (auto* d = dynamic_cast<RuzIcmpPingBridgeDelegate*>(self->delegate_.data()))
            d->icmpPingBridge(self.get(), result, nullptr);
    });
}

void RuzIcmpPingBridge::_notifyError(const std::shared_ptr<RuzIcmpPingError>& error)
{
    auto self = shared_from_this();
    MainQueue::Async([self, error] {
        if (auto* d = dynamic_cast<RuzIcmpPingBridgeDelegate*>(self->delegate_.data()))
            d->icmpPingBridge(self.get(), nullptr, error);
    });
}
