/*
 * Closes a connection that has been silent too long and answers incoming data with a payload at
 * most once per interval. Handle stamps the receive time, starts or stops the timer, and passes
 * each notification up; Done, the timer's task, compares that stamp with the current tick.
 * SetTimer and SetTimer2 only store settings, so they must run before the Connected notification
 * that starts the timer.
 */
#include "netlibs/kwstream/keepalive.h"

#include "base/logger/flogger.h"
#include "base/tickcount.h"

namespace {
constexpr uint32_t kKeepAliveTimeout = 0xE007;
}

bool CKeepAliveHandler::Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number)
{
    (void)stream;
    switch (type) {
    case NotifyType_Connected: {
        uint64_t now = gettickcount();
        m_lastRecv.store(now);
        m_lastSend.store(now);
        uint64_t period = CheckPeriod();
        // An interval of 0, which a timeout below 4 gives with the default divisor, starts no
        // timer, and silence is then not checked.
        if (m_pTimer && period > 0) m_pTimer->SetTimer(this, period, false);
        break;
    }
    case NotifyType_Disconnected:
        if (m_pTimer) m_pTimer->KillTimer(this);
        break;
    case NotifyType_ReadStep:
        m_lastRecv.store(gettickcount());
        break;
    default:
        break;
    }
    return NotifyUp(type, buf, number);
}

CRefObj<IBuffer> CKeepAliveHandler::GetKeepAliveData()
{
    if (m_payload) return m_payload;
    if (m_factory) return m_factory(m_factoryArg);
    return {};
}

CPassiveKeepAliveHandler* CPassiveKeepAliveHandler::Decorate(IBaseStream* stream, ITimer* timer, uint64_t timeout,
                                                             IBuffer* payload)
{
    if (!stream) return nullptr;
    CPassiveKeepAliveHandler* h = StreamDecorator<CPassiveKeepAliveHandler>(stream);
    if (h) h->SetTimer(timer, timeout, payload);
    return h;
}

bool CPassiveKeepAliveHandler::SetTimer(ITimer* timer, uint64_t timeout, IBuffer* payload)
{
    m_pTimer = timer;
    m_timeout.store(timeout);
    // A timeout of 60000 gives an interval of 15000, so silence is noticed up to about one such
    // period after the timeout has passed.
    m_interval.store(timeout / 4);
    m_payload = payload;
    return true;
}

bool CPassiveKeepAliveHandler::SetTimer2(ITimer* timer, uint64_t timeout, int divisor, PayloadFactory factory,
                                         void* arg)
{
    m_pTimer = timer;
    m_timeout.store(timeout);
    // A divisor below 1 falls back to 4, which rules out a division by zero and a negative value
    // turning into a huge unsigned one.
    m_interval.store(timeout / static_cast<uint64_t>(divisor < 1 ? 4 : divisor));
    // GetKeepAliveData prefers a stored payload, so an old one would keep the factory from being
    // called.
    m_payload = nullptr;
    m_factory = factory;
    m_factoryArg = arg;
    return true;
}

bool CPassiveKeepAliveHandler::Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number)
{
    if (type == NotifyType_ReadStep) {
        CRefObj<IBuffer> payload = GetKeepAliveData();
        uint64_t now = gettickcount();
        // m_lastSend starts at the connect time, so the first answer waits a whole interval too.
        if (payload && now >= m_lastSend.load() + CheckInterval()) {
            m_lastSend.store(now);
            if (IBaseStream* inner = InnerStream()) inner->Write(payload.get(), payload->GetSize(), kNoTimeout);
        }
    }
    return CKeepAliveHandler::Handle(stream, type, buf, number);
}

void CPassiveKeepAliveHandler::Done()
{
    uint64_t now = gettickcount();
    uint64_t last = m_lastRecv.load();
    uint64_t timeout = Timeout();
    // A timeout of all ones never expires; the sum must not wrap.
    if (timeout == kNoTimeout || now < last + timeout || last + timeout < last) return;
    IBaseStream* inner = InnerStream();
    LOG_WARN("[passive:keepalive:%s] %s disconnect by keepalive timeout(%llu>=%llu+%llu)", m_name.c_str(),
             inner ? inner->GetPeerName().c_str() : "", static_cast<unsigned long long>(now),
             static_cast<unsigned long long>(last), static_cast<unsigned long long>(timeout));
    // The check repeats, so it is stopped before the disconnect to avoid firing again for this
    // connection.
    if (m_pTimer) m_pTimer->KillTimer(this);
    if (inner) inner->Disconnect(kKeepAliveTimeout);
}
