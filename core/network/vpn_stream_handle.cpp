#include "core/network/vpn_stream_handle.h"

#include "base/logger/flogger.h"
#include "core/network/vpn_network_base.h"

VpnTcpStreamHandle::VpnTcpStreamHandle(IBaseStream& inner, VpnNetworkBase* owner, CReactor* reactor)
    : CStreamInterfaceProxy(&inner), m_owner(owner), m_reactor(reactor)
{
    SetGrowth(kGrowth);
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

int64_t VpnTcpStreamHandle::Send(IBuffer* buffer, uint64_t length)
{
    if (!inner_ || !buffer) return -1;
    return inner_->Write(buffer, length, IBaseStream::kNoTimeout);
}

bool VpnTcpStreamHandle::DisConnect() { return inner_ ? inner_->Disconnect(0) : false; }

bool VpnTcpStreamHandle::HadConnected() { return inner_ ? inner_->HadConnected() : false; }

std::string VpnTcpStreamHandle::GetPeerName() { return inner_ ? inner_->GetPeerName() : std::string(); }

void VpnTcpStreamHandle::Detach()
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    m_owner = nullptr;
}
