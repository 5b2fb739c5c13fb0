#include "core/network/vpn_stream_handle.h"

#include "base/burst.h"
#include "base/logger/flogger.h"
#include "core/network/vpn_network_base.h"

// The burst's messages, written when it ends; holds the handle till then.
class VpnTcpStreamHandle::BurstFlush : public zv::BurstWork {
public:
    explicit BurstFlush(VpnTcpStreamHandle* h) : handle_(h) {}
    void Flush() override
    {
        {
            std::lock_guard<std::mutex> l(handle_->m_sendMutex);
            handle_->m_bFlushPending = false;
        }
        handle_->Flush();
    }

private:
    CRefObj<VpnTcpStreamHandle> handle_;
};

VpnTcpStreamHandle::VpnTcpStreamHandle(IBaseStream& inner, VpnNetworkBase* owner, CReactor* reactor)
    : CStreamInterfaceProxy(&inner), m_owner(owner), m_reactor(reactor), m_burstKey(zv::Burst::NewKey())
{
    SetGrowth(kGrowth);
    SetBlockRead(kReadBlock);
}

VpnTcpStreamHandle::~VpnTcpStreamHandle() = default;

bool VpnTcpStreamHandle::OnReceive(IBuffer* buf)
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    if (!m_owner || !buf) return false;
    return m_owner->SeparationMessage(buf->GetPointer(), static_cast<unsigned long>(buf->GetSize()), buf);
}

void VpnTcpStreamHandle::OnConnect()
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    if (m_owner) m_owner->OnConnect(false);
}

void VpnTcpStreamHandle::OnDisconnect(uint32_t code)
{
    LOG_INFO("[VpnStreamHandle] OnDisconnect is called, errcode=%d", static_cast<int>(code));
    if (m_bDisconnectPending.exchange(true)) {
        LOG_WARN("[VpnStreamHandle] disconnect task already exists");
        return;
    }
    if (!m_reactor) {
        LOG_ERROR("[VpnStreamHandle] m_pAcTask is NULL");
        return;
    }
    LOG_INFO("[VpnStreamHandle] start DisconnectImpl task");
    // The task holds the handle, and with it the stream, until it has run
    // or the reactor dropped it; the handle does not hold the task.
    CRefObj<VpnTcpStreamHandle> self(this);
    CRefObj<ITask> task(MakeTask([self, code] { self->DeliverDisconnect(code); }));
    m_reactor->SetTimer(task.get(), 0, true);
}

void VpnTcpStreamHandle::DeliverDisconnect(uint32_t code)
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    if (m_owner) m_owner->OnDisconnect(this, code);
}

int64_t VpnTcpStreamHandle::Send(IBuffer* buffer, uint64_t length) { return Queue(buffer, length, false); }

int64_t VpnTcpStreamHandle::SendFrame(IBuffer* buffer, uint64_t length) { return Queue(buffer, length, true); }

int64_t VpnTcpStreamHandle::Queue(IBuffer* buffer, uint64_t length, bool frame)
{
    if (!inner_ || !buffer || !inner_->IsConnect()) return -1;
    if (length > buffer->GetSize()) length = buffer->GetSize();
    if (frame && m_outstanding.load(std::memory_order_relaxed) > kMaxQueuedBytes) {
        // The connection cannot keep up: a lost frame is what the traffic
        // inside recovers from; an ever longer queue delays every frame.
        const uint64_t dropped = m_dropped.fetch_add(1, std::memory_order_relaxed) + 1;
        if (m_dropLog.Allow())
            LOG_WARN("[VpnStreamHandle] relay stream far behind, frames dropped: %llu",
                     static_cast<unsigned long long>(dropped));
        return 0;
    }
    m_outstanding.fetch_add(length, std::memory_order_relaxed);
    bool now = false;
    {
        std::lock_guard<std::mutex> l(m_sendMutex);
        m_queue.emplace_back(CRefObj<IBuffer>(buffer), length);
        // A pending burst flush or a thread writing takes this message along.
        if (!m_bFlushPending && !m_bWriting) {
            if (zv::Burst::Work<BurstFlush>(m_burstKey, [this] { return std::make_unique<BurstFlush>(this); }))
                m_bFlushPending = true;
            else
                now = true;
        }
    }
    if (now) Flush();
    return static_cast<int64_t>(length);
}

void VpnTcpStreamHandle::Flush()
{
    {
        std::lock_guard<std::mutex> l(m_sendMutex);
        if (m_bWriting) return;
        m_bWriting = true;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> l(m_sendMutex);
            if (m_queue.empty()) {
                m_bWriting = false;
                return;
            }
            m_flushing.swap(m_queue);
        }
        m_writeBufs.clear();
        for (auto& [buf, len] : m_flushing) m_writeBufs.push_back({buf.get(), len});
        // The stream takes its own references for what it queues.
        if (!inner_ || inner_->Write(m_writeBufs.data(), static_cast<uint32_t>(m_writeBufs.size()),
                                     IBaseStream::kNoTimeout) < 0) {
            uint64_t lost = 0;
            for (auto& [buf, len] : m_flushing) lost += len;
            m_outstanding.fetch_sub(lost, std::memory_order_relaxed);
        }
        m_writeBufs.clear();
        m_flushing.clear();
    }
}

bool VpnTcpStreamHandle::OnSendOk(IBuffer* buf)
{
    // The stream completes each write with its own buffer, whose bytes were all sent.
    if (buf) {
        const uint64_t n = buf->GetSize();
        uint64_t cur = m_outstanding.load(std::memory_order_relaxed);
        while (!m_outstanding.compare_exchange_weak(cur, cur > n ? cur - n : 0, std::memory_order_relaxed)) {
        }
    }
    return true;
}

bool VpnTcpStreamHandle::DisConnect() { return inner_ ? inner_->Disconnect(0) : false; }

bool VpnTcpStreamHandle::HadConnected() { return inner_ ? inner_->HadConnected() : false; }

std::string VpnTcpStreamHandle::GetPeerName() { return inner_ ? inner_->GetPeerName() : std::string(); }

void VpnTcpStreamHandle::Detach()
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    m_owner = nullptr;
}
