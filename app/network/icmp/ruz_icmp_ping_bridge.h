// The screens' front of the echo tester: checks a test request, runs the
// blocking test on a serial queue of its own, turns the tester's report into
// a RuzIcmpPingResult, wraps failures in errors of the domain
// "com.zovo.icmp.ping", and hands the outcome to a weak delegate on the main
// queue. Start and cancel come from the main thread; the run meets cancel
// only under _testerMutex.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/foundation/runtime/dispatch.h"
#include "app/network/icmp/ruz_icmp_ping_result.h"
#include "netbase/icmp/net_icmp_tester.h"

// An error of the bridge: its domain, code, and the text held as both the
// localized description and the failure reason.
struct RuzIcmpPingError {
    std::string domain;
    uint32_t code = 0;
    std::string localizedDescription;
    std::string localizedFailureReason;
};

class RuzIcmpPingBridge;

class RuzIcmpPingBridgeDelegate {
public:
    virtual ~RuzIcmpPingBridgeDelegate() = default;
    // Exactly one of result and error is set.
    virtual void icmpPingBridge(RuzIcmpPingBridge* bridge, const std::shared_ptr<RuzIcmpPingResult>& result,
                                const std::shared_ptr<RuzIcmpPingError>& error) = 0;
};

class RuzIcmpPingBridge : public std::enable_shared_from_this<RuzIcmpPingBridge> {
public:
    static constexpr const char* kErrorDomain = "com.zovo.icmp.ping";
    static constexpr const char* kQueueLabel = "com.zovo.icmp.ping.queue";
    static constexpr size_t kPayloadBytes = 32;
    static constexpr uint32_t kInvalidCode = 0x7DE001;
    static constexpr uint32_t kCreateFailedCode = 0x7DE007;

    using Factory = std::function<std::shared_ptr<RuzIcmpPingBridge>()>;
    using TesterFactory = std::function<std::shared_ptr<net_icmp_tester>()>;

    RuzIcmpPingBridge();
    virtual ~RuzIcmpPingBridge() = default;
    // A new bridge from the installed factory (a real one by default).
    static std::shared_ptr<RuzIcmpPingBridge> Make();
    // Tests: the screens' bridges come from `factory` (empty: real ones);
    // returns the previous factory.
    static Factory InstallFactory(Factory factory);

    virtual void startPingWithHost(const std::string& host, int64_t testCount, int64_t intervalMillisec,
                                   int64_t timeoutMillisec);
    virtual void startPing6WithHost(const std::string& host, int64_t testCount, int64_t intervalMillisec,
                                    int64_t timeoutMillisec);
    // The running test ends with 0x7DE001 at its next step; runs queued
    // before this call end so at once, without a socket; later starts run.
    virtual void cancel();

    // Held weakly; an object that is no RuzIcmpPingBridgeDelegate gets nothing.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegate() const { return delegate_; }
    const DispatchQueue& pingQueue() const { return pingQueue_; }
    void setPingQueue(DispatchQueue queue) { pingQueue_ = std::move(queue); }
    // Tests: the testers of this bridge's runs (real ones by default).
    void setTesterFactory(TesterFactory factory) { testerFactory_ = std::move(factory); }
    // The tester of the running test, or none.
    std::shared_ptr<net_icmp_tester> currentTester();

    // The overall limit of a test, (interval + time-out) x count ms, held
    // to 32 bits.
    static uint32_t deadlineFor(int64_t count, int64_t intervalMillisec, int64_t timeoutMillisec);
    static RuzIcmpPingResult _convertReport(const net_icmp_ping_test_report& report);
    static std::shared_ptr<RuzIcmpPingError> _errorWithCode(uint32_t code, const std::string& description);

    // For scripted bridges: the outcome to the delegate on the main queue.
    void _notifySuccess(const std::shared_ptr<RuzIcmpPingResult>& result);
    void _notifyError(const std::shared_ptr<RuzIcmpPingError>& error);

private:
    void _startPingWithHost(const std::string& host, int64_t testCount, int64_t intervalMillisec,
                            int64_t timeoutMillisec, bool isV6);
    void _executePingWithHost(const std::string& host, int64_t testCount, int64_t intervalMillisec,
                              int64_t timeoutMillisec, bool isV6, uint64_t ticket);

    std::shared_ptr<net_icmp_tester> _currentTester;
    std::mutex _testerMutex;
    // Cancels so far, under _testerMutex: a run queued before the last
    // cancel (its ticket below the count) does not start.
    uint64_t cancels_ = 0;
    QPointer<QObject> delegate_;
    DispatchQueue pingQueue_;
    TesterFactory testerFactory_;
};
