// Keep-alive decorators: close a connection on which nothing has arrived for
// a timeout and, when given a payload, answer incoming traffic with it at most
// once per check interval.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/task.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/reactor/select_tracker.h"

class CKeepAliveHandler : public CDecoratorBase, public ITask {
public:
    using PayloadFactory = CRefObj<IBuffer> (*)(void* arg);

    // The check never runs less often than this.
    static constexpr uint64_t kMaxCheckPeriod = 300000;

    explicit CKeepAliveHandler(IBaseStream& inner) : CDecoratorBase(inner) {}

    using IBaseStream::IBaseHandler::Handle;
    bool Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number) override;

    void MarkedForDeletion() override {}
    // Tasks and streams of this stack share the inner stream's ownership marker.
    IThreadSafty* ThreadSaftyImpl() override { return CStreamInterfaceProxy::ThreadSaftyImpl(); }

    virtual bool SetTimer(ITimer* timer, uint64_t timeout, IBuffer* payload) = 0;
    virtual bool SetTimer2(ITimer* timer, uint64_t timeout, int divisor, PayloadFactory factory, void* arg) = 0;
    virtual CRefObj<IBuffer> GetKeepAliveData();

    uint64_t CheckInterval() const { return m_interval.load(std::memory_order_relaxed); }
    uint64_t Timeout() const { return m_timeout.load(std::memory_order_relaxed); }
    // The period of the repeating check timer.
    uint64_t CheckPeriod() const
    {
        uint64_t i = CheckInterval();
        return i < kMaxCheckPeriod ? i : kMaxCheckPeriod;
    }
    void SetName(const std::string& name) { m_name = name; }

protected:
    ITimer* m_pTimer = nullptr;
    std::atomic<uint64_t> m_interval{0};
    std::atomic<uint64_t> m_timeout{0};
    std::atomic<uint64_t> m_lastSend{0};
    std::atomic<uint64_t> m_lastRecv{0};
    std::string m_name;
    CRefObj<IBuffer> m_payload;
    PayloadFactory m_factory = nullptr;
    void* m_factoryArg = nullptr;
};

class CPassiveKeepAliveHandler : public CKeepAliveHandler {
public:
    explicit CPassiveKeepAliveHandler(IBaseStream& inner) : CKeepAliveHandler(inner) {}

    // Decorates `stream` and arms it; null for a null stream.
    static CPassiveKeepAliveHandler* Decorate(IBaseStream* stream, ITimer* timer, uint64_t timeout,
                                              IBuffer* payload);

    bool SetTimer(ITimer* timer, uint64_t timeout, IBuffer* payload) override;
    bool SetTimer2(ITimer* timer, uint64_t timeout, int divisor, PayloadFactory factory, void* arg) override;

    using CKeepAliveHandler::Handle;
    bool Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number) override;
    void Done() override;
};
