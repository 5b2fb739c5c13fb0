/*
 * Joins the one interface the P2P manager uses to the TCP relay network and the TCP P2P manager
 * inside it. Calls go down as plain forwards with small type conversions. Events come up through
 * lambdas set in the constructor, which share one Reports object and pass through its Run. Run
 * holds `running` shared while a callback executes and Set takes it exclusively; a thread-local
 * mark tells both that their own thread is already inside a report.
 */
#include "core/network/vpn_p2p_tcp_side.h"

#include <utility>
#include <vector>

namespace {
// The reports this thread is running one of, if any.
thread_local const VpnP2PTcpSide::Reports* t_reporting = nullptr;
}  // namespace

template <class F>
void VpnP2PTcpSide::Reports::Run(F&& f)
{
    // A report can start inside another on the same thread. That thread already holds `running`
    // shared, and locking a std::shared_mutex again from its owner is undefined, so the nested run
    // goes without.
    std::shared_lock<std::shared_mutex> lock(running, std::defer_lock);
    if (t_reporting != this) lock.lock();
    std::shared_ptr<const Callbacks> cb;
    {
        // `mu` covers just the copy of the pointer. The copy keeps the callbacks alive while f
        // runs, even if f itself replaces them through Set, which takes `mu` too.
        std::lock_guard<std::mutex> g(mu);
        cb = callbacks;
    }
    if (!cb) return;
    // Putting back the former value instead of null keeps the thread marked as inside the outer
    // report once a nested one ends.
    const Reports* outer = t_reporting;
    t_reporting = this;
    f(*cb);
    t_reporting = outer;
}

void VpnP2PTcpSide::Reports::Set(std::shared_ptr<const Callbacks> next)
{
    // Reports on other threads finish with the old callbacks first; one of
    // them replacing the callbacks from inside cannot wait for itself.
    std::unique_lock<std::shared_mutex> lock(running, std::defer_lock);
    // Inside a report this thread holds `running` shared, so waiting for it exclusively would
    // never end. `mu` alone then guards the swap, and reports on other threads may still use the
    // old callbacks when Set returns.
    if (t_reporting != this) lock.lock();
    std::lock_guard<std::mutex> g(mu);
    callbacks = std::move(next);
}

VpnP2PTcpSide::VpnP2PTcpSide(CReactor& reactor, INetworkInterface* network)
    : network_(std::make_unique<VpnP2PTcpNetwork>(reactor, network))
{
    // The lambdas capture this pointer by value and not the VpnP2PTcpSide, so a late report still
    // has a valid Reports to look in.
    std::shared_ptr<Reports> r = reports_;
    VpnP2PTcpNetwork& n = *network_;
    n.m_funcConnected = [r] {
        r->Run([](const Callbacks& c) {
            if (c.logged_in) c.logged_in();
        });
    };
    n.m_funcDisconnectReason = [r](uint32_t reason) {
        r->Run([reason](const Callbacks& c) {
            if (c.disconnected) c.disconnected(reason);
        });
    };
    n.m_funcDisconnect = [r] {
        r->Run([](const Callbacks& c) {
            if (c.server_lost) c.server_lost();
        });
    };
    n.m_funcFwdIndexMissing = [r](uint32_t index) {
        r->Run([index](const Callbacks& c) {
            if (c.fwd_failed) c.fwd_failed(index);
        });
    };
    n.m_funcRecvFwd = [r](const void* frame, uint32_t length, uint32_t member_id, uint32_t sender_index) {
        r->Run([&](const Callbacks& c) {
            if (c.fwd_frame) c.fwd_frame(static_cast<const char*>(frame), length, member_id, sender_index);
        });
    };
    VpnP2PTcpManager& m = n.GetTcpP2PManager();
    m.SetTcpLoginCallback([r](uint32_t session_id, uint32_t member_id) {
        r->Run([&](const Callbacks& c) {
            if (c.session_up) c.session_up(session_id, member_id);
        });
    });
    m.SetTcpDisconnectCallback([r](uint32_t session_id, uint32_t member_id, uint32_t next) {
        r->Run([&](const Callbacks& c) {
            if (c.session_down) c.session_down(session_id, member_id, next);
        });
    });
    m.SetTcpFrameCallback([r](const void* frame, uint32_t length, uint32_t member_id) {
        r->Run([&](const Callbacks& c) {
            if (c.frame) c.frame(static_cast<const char*>(frame), length, member_id);
        });
    });
    m.SetTcpPongCallback([r](uint32_t, uint32_t member_id, uint32_t seq, uint32_t reserved) {
        r->Run([&](const Callbacks& c) {
            if (c.pong) c.pong(member_id, seq, reserved);
        });
    });
}

VpnP2PTcpSide::~VpnP2PTcpSide()
{
    // Clearing first waits out running reports, so whatever Close sets off below finds no
    // callbacks.
    SetCallbacks({});
    network_->Close();
    network_.reset();
}

bool VpnP2PTcpSide::Init(uint32_t own_member_id) { return Manager().Init(own_member_id); }

void VpnP2PTcpSide::Close() { Manager().Close(); }

IVpnP2PTcpPaths::key16 VpnP2PTcpSide::Key() { return Manager().OwnKey(); }

bool VpnP2PTcpSide::IsStunSuccess(uint32_t member_id) { return Manager().IsStunSuccess(member_id); }

uint32_t VpnP2PTcpSide::Stun(const std::string& public_ip, uint16_t public_port, const std::string& public_ip6,
                             uint16_t public_port6, const std::string& local_ip, const std::string& local_ip6,
                             uint16_t local_port, const key16& peer_key, uint32_t member_id, int delay_ms)
{
    const bytes_t key(peer_key.begin(), peer_key.end());
    // A negative delay counts as none: -1 becomes 0, where a bare cast would make it 4294967295.
    return Manager().Stun(public_ip, public_port, public_ip6, public_port6, local_ip, local_ip6, local_port, key,
                          member_id, delay_ms > 0 ? static_cast<uint32_t>(delay_ms) : 0u);
}

void VpnP2PTcpSide::CloseMbrP2P(uint32_t member_id) { Manager().CloseMbrP2P(member_id); }

uint32_t VpnP2PTcpSide::SendP2P(uint32_t session_id, const char* frame, uint32_t length)
{
    return Manager().SendP2P(session_id, frame, length);
}

uint32_t VpnP2PTcpSide::SendP2PPing(uint32_t session_id, uint32_t seq, uint32_t reserved)
{
    return Manager().SendP2PPing(session_id, seq, reserved);
}

// What the P2P-TCP server saw at the last login; empty again once that
// connection ended, so no stale address goes into a negotiation.
bool VpnP2PTcpSide::GetPublicAddress(std::string& ip, uint16_t& port)
{
    ip = Manager().GetPublicIp();
    port = Manager().GetPublicPort();
    // The address alone decides the result; ip and port are overwritten even when it is false.
    return !ip.empty();
}

void VpnP2PTcpSide::GetConnections(std::list<p2p_connection>& out)
{
    out.clear();
    Manager().GetP2PConnections(out);
}

int VpnP2PTcpSide::ConnectServer(const std::string& server, const std::string& key, const std::string& local_ip,
                                 uint16_t local_port, uint16_t p2p_local_port, bool tls)
{
    // 0 still means under way, and kErrBusy, 0xFFFFFFFF, reaches the caller as -1.
    return static_cast<int>(network_->ConnectServer(server, key, local_ip, local_port, p2p_local_port, tls));
}

void VpnP2PTcpSide::CloseNetwork() { network_->Close(); }

bool VpnP2PTcpSide::IsLogin() { return network_->IsLogin(); }

uint32_t VpnP2PTcpSide::SelfFwdIndex() { return network_->GetFwdIndex(); }

// The local end members punch toward: the server connection's address and
// the port the TCP P2P manager listens on.
bool VpnP2PTcpSide::GetLocalAddress(std::string& ip, uint16_t& port)
{
    ip = Manager().GetLocalIp();
    port = Manager().GetListenPort();
    return !ip.empty();
}

uint32_t VpnP2PTcpSide::SendFwdTcp(uint32_t fwd_index, const char* frame, uint32_t length)
{
    return network_->SendFwdTcp(fwd_index, frame, length);
}

uint32_t VpnP2PTcpSide::SendFwdPingTcp(uint32_t fwd_index, uint32_t seq, uint32_t reserved)
{
    return network_->SendFwdPingTcp(fwd_index, seq, reserved);
}

void VpnP2PTcpSide::SetCallbacks(Callbacks callbacks)
{
    // Worked out before the move below empties the functions. A set without a single function is
    // stored as null, so Run returns early; the destructor clears the callbacks this way.
    const bool any = callbacks.logged_in || callbacks.disconnected || callbacks.server_lost || callbacks.fwd_failed ||
                     callbacks.session_up || callbacks.session_down || callbacks.frame || callbacks.fwd_frame ||
                     callbacks.pong;
    reports_->Set(any ? std::make_shared<const Callbacks>(std::move(callbacks)) : nullptr);
}
