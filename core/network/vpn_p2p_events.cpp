// What the P2P manager does with its engines' events, and the reports and
// records it sends upward.
#include <arpa/inet.h>

#include <cstring>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/network/vpn_p2p_manager.h"
#include "vpn/vpn_public_func.h"

namespace pn = p2p_negotiation;

// An unknown member gives an empty string. The callers below test for that and log the line
// without the serial text, so a failed lookup never stops an event from being handled.
std::string VpnP2PManager::MemberSn(uint32_t member_id)
{
    std::string sn;
    if (!members_.GetSNByID(member_id, sn)) return {};
    return sn;
}

// The lookup's result is ignored on purpose: nat starts as NAT_TYPE_UNKNOWN, so a member that is
// not in the table yields that value as long as the lookup leaves it alone.
uint32_t VpnP2PManager::MemberNat(uint32_t member_id)
{
    nat_type_t nat = NAT_TYPE_UNKNOWN;
    members_.GetNatType(static_cast<int>(member_id), nat);
    return nat;
}

// The single gate for what this class reports to the VPN server. If the server does not support
// mlink the body is dropped silently, and callers get no sign of it, so local state they set
// afterwards must hold either way.
void VpnP2PManager::Report(uint32_t type, const std::vector<uint8_t>& body)
{
    if (!network_->IsServerSupportMlink()) return;
    network_->SendToVPNSvr(type, body.data(), static_cast<uint32_t>(body.size()));
}

// Looks the server string up as a key in the session's p2p_servers and passes on the line and host
// stored there. An empty server, or one the session does not list, changes nothing.
void VpnP2PManager::ReportLineOf(const std::string& server)
{
    if (server.empty()) return;
    const VpnClientSession s = network_->GetSession();
    auto it = s.p2p_servers.find(server);
    if (it != s.p2p_servers.end()) _PutCurrentLine(it->second.line, it->second.host);
}

std::string VpnP2PManager::ServerOf(bool ipv6)
{
    // The engine forgets its server when the session ends; the login's
    // choice is what the network core retries.
    std::string s = ipv6 ? acceptor_->get_host_and_port6() : acceptor_->get_host_and_port();
    if (s.empty()) s = Text(ipv6 ? udp_server6_ : udp_server_);
    return s;
}

// ---- TCP side ----

void VpnP2PManager::RegisterTcpCallbacks()
{
    // The callbacks capture this as a raw pointer, so the manager has to outlive every call tcp_
    // can still make into them.
    IVpnP2PTcpPaths::Callbacks cb;
    cb.logged_in = [this] {
        // _UploadP2PServerInfo reads this time back as the start of the connection when the TCP
        // server session ends, so it has to be stored at each login.
        tcp_login_time_.store(Now());
        ReportLineOf(Text(tcp_server_));
    };
    cb.disconnected = [this](uint32_t reason) { _UploadP2PServerInfo("tcp", reason); };
    cb.server_lost = [this] {
        LOG_ERROR("[VpnP2PManager] disconnect p2p tcp server");
        // Forward indexes belong to the server session that was lost, so they are cleared before
        // the network core hears of the error and can begin a retry.
        members_.ClearAllFwdIDTCP4();
        const std::string server = Text(tcp_server_);
        if (!server.empty()) network_->OnP2PServerError(server, P2PErrDisconnectTCP);
    };
    cb.fwd_failed = [this](uint32_t index) {
        LOG_ERROR("[VpnP2PManager] no tcp fwd id %u", index);
        members_.ClearFwdIDTCP4(index);
        members_.ClearFwdIDUDP4(index);
    };
    cb.session_up = [this](uint32_t session_id, uint32_t member_id) {
        LOG_INFO("[VpnP2PManager] p2p tcp connect ok, peer=%u", member_id);
        // The session id goes into the member table before OnConnectTypeChanged, so that whoever
        // reacts to the change already finds the new session there.
        members_.SetMbrP2PIDTcp(static_cast<int>(member_id), session_id);
        network_->OnConnectTypeChanged(static_cast<int>(member_id));
        sink_->SetP2PConnect(member_id, true, false, MemberNat(member_id), 1);
    };
    // Ends one TCP session and puts new_id in its place. new_id is kNone when no session is left,
    // and only then is the peer sent a disconnect notice.
    cb.session_down = [this](uint32_t old_id, uint32_t member_id, uint32_t new_id) {
        if (new_id == kNone) LOG_ERROR("[VpnP2PManager] p2p tcp disconnect, peer=%u", member_id);
        unsigned current = kNone;
        // A late event for a session that was already replaced must not wipe its successor. With 9
        // in the table and old_id 7, the event is ignored; with 7 or kNone in the table it goes on
        // and new_id is stored.
        if (members_.GetMbrP2PIDTcp(static_cast<int>(member_id), current) && current != kNone && current != old_id) {
            LOG_WARN("[VpnP2PManager] old p2ptcp id is %u, not %u", current, old_id);
            return;
        }
        members_.SetMbrP2PIDTcp(static_cast<int>(member_id), new_id);
        network_->OnConnectTypeChanged(static_cast<int>(member_id));
        if (new_id == kNone) {
            LOG_INFO("[VpnP2PManager] p2ptcp disconnect and to notify peer");
            SendDisconnectNotice(member_id, true);
        }
    };
    cb.frame = [this](const char* frame, uint32_t length, uint32_t member_id) {
        network_->OnReceiveEthernetFrame(frame, length, nullptr, member_id, 0, 1);
    };
    // Frames that came through the server take the index check in DeliverForwarded, while those of
    // a direct session, in the callback above, go straight to the network core.
    cb.fwd_frame = [this](const char* frame, uint32_t length, uint32_t member_id, uint32_t sender_fwd) {
        DeliverForwarded(frame, length, member_id, sender_fwd, pn::kTcp4);
    };
    cb.pong = [this](uint32_t member_id, uint32_t seq, uint32_t reserved) {
        LOG_INFO("[VpnP2PManager] p2p tcp recv pong, peer=%u", member_id);
        LOG_DEBUG(
            "[VpnP2PManager] link diagnosis : receive p2ptcp pong from member, member id = %u, seq = %u, reserved = "
            "%u",
            member_id, seq, reserved);
        network_->OnLinkDiagnosePong(member_id, seq, reserved);
    };
    tcp_->SetCallbacks(std::move(cb));
}

// ---- UDP engine ----

void VpnP2PManager::on_login_p2p_svr(const std::string& public_ip, uint16_t public_port, uint32_t self_fwd_id)
{
    std::string local, bound;
    uint16_t local_port = 0;
    if (acceptor_->get_local_address(local, bound, local_port) != P2P_OK)
        LOG_ERROR("[VpnP2PManager] can not get local socket info");
    // The bound address stands in when the engine gives no local one. If both are empty,
    // _ReportP2PDescBase fails to parse the text, logs it and sends no report.
    const std::string priv = local.empty() ? bound : local;
    LOG_INFO(
        "[VpnP2PManager] login p2p server(ipv4) success, public address = %s:%u, private address = %s:%u, own id on "
        "the server = %u",
        public_ip.c_str(), public_port, priv.c_str(), local_port, self_fwd_id);
    _ReportP2PDescBase(public_ip, priv, public_port, local_port);
    std::vector<p2p_connection> saved;
    {
        std::lock_guard<std::mutex> g(saved_mu_);
        // Swapping empties saved_ under the lock, so each connection saved by on_sys_error gets
        // its notice once, and the notices themselves are sent with the lock released.
        saved.swap(saved_);
    }
    for (const p2p_connection& c : saved) SendDisconnectNotice(c.member_id, false);
    udp_login_time_.store(Now());
    ReportLineOf(Text(udp_server_));
}

void VpnP2PManager::on_login_p2p_svr6(const std::string& public_ip, uint16_t public_port, uint32_t self_fwd_id)
{
    talk_base::IPAddress local, bound;
    uint16_t local_port = 0;
    if (acceptor_->get_local_address_v6(local, bound, local_port) != P2P_OK)
        LOG_ERROR("[VpnP2PManager] can not get local ipv6 socket info");
    // Same fallback as for IPv4, but here the address is an object, so "no local address" is
    // tested as the unspecified address instead of an empty string.
    const std::string priv = talk_base::IPIsUnspec(local) ? bound.ToString() : local.ToString();
    LOG_INFO(
        "[VpnP2PManager] login p2p server(ipv6) success, public address = [%s]:%u, private address = [%s]:%u, own id "
        "on the server = %u",
        public_ip.c_str(), public_port, priv.c_str(), local_port, self_fwd_id);
    _ReportP2PDescBase6(public_ip, priv, public_port, local_port);
}

void VpnP2PManager::on_login_error_p2p_svr()
{
    LOG_ERROR("[VpnP2PManager] login p2p server error");
    network_->OnP2PServerError(ServerOf(false), P2PErrLoginFail);
}

void VpnP2PManager::on_login_error_p2p_svr6()
{
    LOG_ERROR("[VpnP2PManager] login p2p-ipv6 server error");
    network_->OnP2PServerError(ServerOf(true), P2PErrLoginFail6);
}

// Drops the UDP IPv4 forward indexes first, then uploads the record of the ended connection, and
// last tells the network core. ServerOf falls back to the server chosen at login, so the core can
// still be told which one failed after the engine has forgotten it.
void VpnP2PManager::on_disconnect_p2p_svr(uint32_t reason)
{
    LOG_ERROR("[VpnP2PManager] disconnect forward server(udp4), reason = %u", reason);
    members_.ClearAllFwdIDUDP4();
    _UploadP2PServerInfo("udp", reason);
    const std::string server = ServerOf(false);
    if (!server.empty()) network_->OnP2PServerError(server, P2PErrDisconnectUDP);
}

// The IPv6 counterpart clears only the IPv6 indexes, so forwarding over UDP IPv4 and TCP keeps its
// own. It uploads no connection record.
void VpnP2PManager::on_disconnect_p2p_svr6(uint32_t reason)
{
    LOG_ERROR("[VpnP2PManager] disconnect forward server(udp6), reason = %u", reason);
    members_.ClearAllFwdIDUDP6();
    const std::string server = ServerOf(true);
    if (!server.empty()) network_->OnP2PServerError(server, P2PErrDisconnectUDP6);
}

void VpnP2PManager::DeliverForwarded(const char* data, uint32_t length, uint32_t member_id, uint32_t sender_fwd_id,
                                     int tunnel_type)
{
    // The member id is what the sender wrote; the index is what the server
    // vouches for. Only a member holding that index as its own may be named.
    uint32_t stored = 0;
    // The index is copied out inside the callback, so the member entry is not used after
    // WithMbrByID returns. A false result means there is no such member, and stored then stays 0.
    const bool known = static_cast<bool>(members_.WithMbrByID(member_id, [&](const MyVPNGrpMbr& m) {
        switch (tunnel_type) {
        case pn::kUdp4: stored = m.fwd_id; break;
        case pn::kUdp6: stored = m.fwd_id6; break;
        case pn::kTcp4: stored = m.fwd_id_tcp; break;
        default: stored = m.fwd_id_tcp6; break;
        }
    }));
    // Index 0 counts as "none known", so a frame carrying 0 cannot match a member without an
    // index. Example: a frame names member 12 with index 7 while the table holds 5; it is counted,
    // logged and dropped.
    if (!known || stored == 0 || stored != sender_fwd_id) {
        dropped_fwd_.fetch_add(1);
        LOG_DEBUG("[VpnP2PManager] forwarded frame names member %u, index %u is not its own (%u), dropped", member_id,
                  sender_fwd_id, stored);
        // The table may simply be behind the server, so the member's index is asked for again and
        // later frames can pass. For an unknown member there is nobody to ask about.
        if (known) SendP2PSvrIndexRequest(member_id, tunnel_type);
        return;
    }
    // The 1 after the member id marks a forwarded frame, where the direct paths pass 0. The last
    // argument is 1 for TCP and 0 for UDP, as in the other calls.
    network_->OnReceiveEthernetFrame(data, length, nullptr, member_id, 1, tunnel_type == pn::kTcp4 ? 1 : 0);
}

void VpnP2PManager::on_recv_p2p_svr_fwd(const char* data, uint32_t length, uint32_t sender_member_id,
                                        uint32_t sender_fwd_id)
{
    DeliverForwarded(data, length, sender_member_id, sender_fwd_id, pn::kUdp4);
}

void VpnP2PManager::on_send_p2p_fwd_error(uint32_t fwd_index)
{
    LOG_ERROR("[VpnP2PManager] no fwd id %u", fwd_index);
    members_.ClearFwdIDUDP4(fwd_index);
}

void VpnP2PManager::on_send_p2p_fwd_error6(uint32_t fwd_index)
{
    LOG_ERROR("[VpnP2PManager] no fwd id %u", fwd_index);
    members_.ClearFwdIDUDP6(fwd_index);
}

void VpnP2PManager::on_login_client_ex(uint32_t session_id, uint32_t member_id, bool relay, const std::string& ip,
                                       uint16_t port, uint16_t)
{
    const std::string sn = MemberSn(member_id);
    const int m = static_cast<int>(member_id);
    if (relay) {
        if (!sn.empty())
            LOG_INFO("[VpnP2PManager] on relay connect member id = %u, sn = %s, p2p id = %u", member_id, sn.c_str(),
                     session_id);
        else
            LOG_INFO("[VpnP2PManager] on relay connect member id = %u, p2p id = %u", member_id, session_id);
        // A relay session has its own id in the member table. It is neither reported to the server
        // nor announced as a change of connection type, and the direct session id stays untouched.
        members_.SetMbrRelayP2PID(m, session_id);
        return;
    }
    if (!sn.empty())
        LOG_INFO("[VpnP2PManager] on p2p connect member id = %u, sn = %s, p2p id = %u", member_id, sn.c_str(),
                 session_id);
    else
        LOG_INFO("[VpnP2PManager] on p2p connect member id = %u, p2p id = %u", member_id, session_id);
    // An old id that is still set only causes a warning; the newer session wins. When the old one
    // ends later, on_disconnect_client_ex sees that its id is no longer current and ignores it.
    unsigned old = kNone;
    if (members_.GetMbrP2PID(m, old) && old != kNone)
        LOG_WARN("[VpnP2PManager] old p2p id is %u, not invalid p2p id", old);
    members_.SetMbrP2PID(m, session_id);
    network_->OnConnectTypeChanged(m);
    // A colon occurs in IPv6 text but not in IPv4 text with the port held apart. IPv6 sessions are
    // skipped here because on_login_client_ex6 tells the sink about them, with the third argument
    // true.
    if (ip.find(':') == std::string::npos) sink_->SetP2PConnect(member_id, true, false, MemberNat(member_id), 0);
    _ReportP2PConnected(member_id, ip, port);
}

void VpnP2PManager::on_login_client_ex6(uint32_t, uint32_t member_id, bool, const std::string&, uint16_t)
{
    sink_->SetP2PConnect(member_id, true, true, 0, 0);
}

// Handles the end of a UDP session, relay or direct. For a direct one the server is told of the
// loss, then the engine is asked for another session to the member; if there is one it takes over
// and is reported as connected, otherwise the peer is to be notified.
void VpnP2PManager::on_disconnect_client_ex(uint32_t session_id, uint32_t member_id, bool relay)
{
    const std::string sn = MemberSn(member_id);
    const int m = static_cast<int>(member_id);
    if (relay) {
        if (!sn.empty())
            LOG_INFO("[VpnP2PManager] on relay disconnect member id = %u, sn = %s, p2p id = %u", member_id,
                     sn.c_str(), session_id);
        else
            LOG_INFO("[VpnP2PManager] on relay disconnect member id = %u, p2p id = %u", member_id, session_id);
        members_.SetMbrRelayP2PID(m, kNone);
        return;
    }
    if (!sn.empty())
        LOG_INFO("[VpnP2PManager] on p2p disconnect member id = %u, sn = %s, p2p id = %u", member_id, sn.c_str(),
                 session_id);
    else
        LOG_INFO("[VpnP2PManager] on p2p disconnect member id = %u, p2p id = %u", member_id, session_id);
    unsigned current = kNone;
    // Only the session in the table may take the member down. If 4 has replaced 3, the end of 3
    // returns here, before any report, and 4 stays in use.
    if (members_.GetMbrP2PID(m, current) && current != kNone && current != session_id) {
        LOG_WARN("[VpnP2PManager] old p2p id is %u, not %u", current, session_id);
        return;
    }
    _ReportP2PDisconnected(member_id);
    const int next = acceptor_->find_mbr_p2p_id(member_id);
    // The engine answers with a negative number when it has no session left, which must become
    // kNone before it is stored as an unsigned id.
    const unsigned next_id = next < 0 ? kNone : static_cast<unsigned>(next);
    members_.SetMbrP2PID(m, next_id);
    network_->OnConnectTypeChanged(m);
    if (next_id == kNone) {
        NoticeStep(member_id, 0);
        return;
    }
    std::string ip;
    uint16_t port = 0;
    if (GetP2PProps(next_id, ip, port))
        _ReportP2PConnected(member_id, ip, port);
    else
        LOG_ERROR("[VpnP2PManager] get p2p props failed in on_disconnect_client_ex");
}

// Sends the disconnect notice, or puts it off while a login to the same member is under way. Round
// 0 comes straight from on_disconnect_client_ex, later rounds from the timer. With kNoticeRounds
// at 3, say, rounds 0 to 2 may wait kNoticeWaitMs each, and round 3 sends the notice even if the
// login is still running.
void VpnP2PManager::NoticeStep(uint32_t member_id, int round)
{
    {
        std::lock_guard<std::mutex> g(notice_timers_mu_);
        // The entry is either this round's own fired timer or one left from an earlier disconnect.
        // Removing it keeps at most one entry for a member.
        notice_timers_.erase(member_id);
    }
    if (round > 0 && acceptor_->find_mbr_p2p_id(member_id) >= 0) return;  // that login brought a session
    if (round < kNoticeRounds && acceptor_->dialling(member_id) && scheduler_) {
        if (round == 0)
            LOG_INFO("[VpnP2PManager] p2p disconnect while a login to member(%u) is under way: the notice waits for it",
                     member_id);
        // Held across both Schedule and the assignment: a timer that fires at once on another
        // thread waits at the erase above until its entry is stored, and so does not leave a stale
        // one behind.
        std::lock_guard<std::mutex> g(notice_timers_mu_);
        notice_timers_[member_id] =
            Schedule(kNoticeWaitMs, [this, member_id, round] { NoticeStep(member_id, round + 1); });
        return;
    }
    LOG_INFO("[VpnP2PManager] p2p disconnect and to notify peer");
    SendDisconnectNotice(member_id, false);
}

void VpnP2PManager::on_recv_client(const char* data, uint32_t length, uint32_t, uint32_t member_id)
{
    network_->OnReceiveEthernetFrame(data, length, nullptr, member_id, 0, 0);
}

void VpnP2PManager::on_pong(uint32_t session_id, uint32_t member_id, uint32_t delay)
{
    unsigned last = kNone;
    const bool known = members_.GetMbrDelay(static_cast<int>(member_id), last) && last != kNone;
    if (known) {
        // Both values are unsigned, so the smaller is taken from the larger to avoid wrapping
        // around.
        const uint32_t diff = last > delay ? last - delay : delay - last;
        // Small jitter is not worth a report: after 50, a delay of 53 is skipped and 54 is sent.
        // The stored value changes only with a report, so slow drift still adds up: 50, 52, 54 is
        // reported at 54, measured against 50.
        if (diff < 4) {
            LOG_INFO(
                "[VpnP2PManager] receive pong from member(%u), session id(%u), delay(%u), last delay(%u), %s, no need "
                "to report vpn server",
                member_id, session_id, delay, last, "p2p connection");
            return;
        }
    }
    _ReportP2pConnectionDelay(member_id, delay);
    members_.SetMbrDelay(static_cast<int>(member_id), delay);
    LOG_INFO("[VpnP2PManager] receive pong from member(%u), session id(%u), delay(%u), last delay(%u), %s", member_id,
             session_id, delay, known ? last : 0u, "p2p connection");
}

void VpnP2PManager::on_p2p_pong(uint32_t, uint32_t member_id, uint32_t seq, uint32_t reserved)
{
    LOG_DEBUG("[VpnP2PManager] link diagnosis : receive p2p pong from member, member id = %u, seq = %u, reserved = %u",
              member_id, seq, reserved);
    network_->OnLinkDiagnosePong(member_id, seq, reserved);
}

void VpnP2PManager::on_p2p_fwd_pong(uint32_t, uint32_t member_id, uint32_t seq, uint32_t reserved)
{
    LOG_DEBUG(
        "[VpnP2PManager] link diagnosis : receive p2p forward pong from member, member id = %u, seq = %u, reserved = "
        "%u",
        member_id, seq, reserved);
    network_->OnLinkDiagnosePong(member_id, seq, reserved);
}

// Keeps the list of live connections so that on_login_p2p_svr can notify those peers after the
// next login. The list replaces an earlier one, and is empty if there is no engine.
void VpnP2PManager::on_sys_error()
{
    LOG_ERROR("[VpnP2PManager] on_sys_error occur");
    std::vector<p2p_connection> live;
    if (std::shared_ptr<p2p_stun> stun = acceptor_->stun_engine()) stun->get_p2p_connections(live);
    {
        std::lock_guard<std::mutex> g(saved_mu_);
        saved_ = std::move(live);
    }
    // Set last, so that code which sees the flag finds the connections already saved.
    sys_err_.store(true);
}

// ---- overlay link ----

int VpnP2PManager::on_direriz_connect(uint32_t connection_id, int kind, uint32_t member_id, const std::string&)
{
    LOG_DEBUG("[VpnP2PManager] direriz connect: mbr= %u, conn_id = %u, type = %d", member_id, connection_id, kind);
    members_.SetDirerizID(static_cast<int>(member_id), connection_id, kind);
    network_->OnConnectTypeChanged(static_cast<int>(member_id));
    return 0;
}

void VpnP2PManager::on_direriz_disconnect(uint32_t connection_id, uint32_t member_id)
{
    LOG_DEBUG("[VpnP2PManager] direriz disconnect: mbr= %u, conn_id = %u", member_id, connection_id);
    // kNone with kind 0 marks the member as having no overlay link. It is stored before the change
    // is announced, as on connect.
    members_.SetDirerizID(static_cast<int>(member_id), kNone, 0);
    network_->OnConnectTypeChanged(static_cast<int>(member_id));
}

// ---- reports to the VPN server ----

void VpnP2PManager::_ReportP2PDescBase(const std::string& public_ip, const std::string& private_ip,
                                       uint16_t public_port, uint16_t private_port)
{
    in_addr pub{}, priv{};
    // inet_pton returns 1 only for well-formed text, so an empty or malformed address ends here
    // and no half-filled report goes out. The s_addr values are handed to the encoder in network
    // byte order.
    if (inet_pton(AF_INET, public_ip.c_str(), &pub) != 1 || inet_pton(AF_INET, private_ip.c_str(), &priv) != 1) {
        LOG_ERROR(
            "[VpnP2PManager] can not inet_pton public ip(%s) or private ip(%s) when report p2p base info",
            public_ip.c_str(), private_ip.c_str());
        return;
    }
    Report(pn::kBaseInfo4,
           pn::encode_base_info4(own_id(), pub.s_addr, priv.s_addr, public_port, private_port, OwnKey(P2P_UDP)));
}

void VpnP2PManager::_ReportP2PDescBase6(const std::string& public_ip, const std::string& private_ip,
                                        uint16_t public_port, uint16_t private_port)
{
    pn::ipv6_bytes pub{}, priv{};
    if (inet_pton(AF_INET6, public_ip.c_str(), pub.data()) != 1 ||
        inet_pton(AF_INET6, private_ip.c_str(), priv.data()) != 1) {
        LOG_ERROR(
            "[VpnP2PManager] can not inet_pton ipv6 public ip(%s) or private ip(%s) when report p2p base info",
            public_ip.c_str(), private_ip.c_str());
        return;
    }
    Report(pn::kBaseInfo6, pn::encode_base_info6(own_id(), pub, priv, public_port, private_port));
}

void VpnP2PManager::_ReportP2PConnected(uint32_t member_id, const std::string& ip, uint16_t port)
{
    std::vector<uint8_t> body;
    // Encoding fails on an address that cannot be parsed. Then nothing is sent and the stored
    // delay keeps its old value.
    if (!pn::encode_session_up(own_id(), member_id, ip, port, static_cast<uint8_t>(MemberNat(member_id)), body)) {
        LOG_ERROR("[VpnP2PManager] can not inet_pton ip(%s) when report p2p connected", ip.c_str());
        return;
    }
    Report(pn::kSessionUp, body);
    // Gives on_pong a starting value: the first pong of the new session is compared with
    // kSessionUpDelay and not with the delay of an earlier session. This happens even when Report
    // dropped the message.
    members_.SetMbrDelay(static_cast<int>(member_id), pn::kSessionUpDelay);
}

void VpnP2PManager::_ReportP2PDisconnected(uint32_t member_id)
{
    Report(pn::kSessionDown, pn::encode_session_down(own_id(), member_id));
}

void VpnP2PManager::_ReportP2pConnectionDelay(uint32_t member_id, uint32_t delay)
{
    Report(pn::kDelay, pn::encode_delay(own_id(), member_id, delay));
}

void VpnP2PManager::_RequestFindRelayP2P(uint32_t member_id)
{
    Report(pn::kMultiLink, pn::encode_multi_link(own_id(), member_id));
}

// ---- records for the P2P information upload ----

void VpnP2PManager::_UploadP2PServerInfo(const std::string& protocol, uint32_t reason)
{
    auto info = std::make_shared<VpnP2PServerConnectInfo>();
    info->guid = CreateGuid();
    // Only "tcp" selects the TCP server and its login time; any other protocol text is recorded
    // with the UDP IPv4 server and the UDP login time.
    info->serverip = protocol == "tcp" ? Text(tcp_server_) : ServerOf(false);
    info->protocol = protocol;
    info->connect = static_cast<uint64_t>(protocol == "tcp" ? tcp_login_time_.load() : udp_login_time_.load());
    info->disconnect = static_cast<uint64_t>(Now());
    info->reason = reason;
    info->servertype = 0;
    sink_->UploadP2PServerInfo(std::move(info));
}

void VpnP2PManager::_PutCurrentLine(const std::string& line, const std::string& address)
{
    if (network_->GetSession().p2p_servers.empty()) return;
    {
        std::lock_guard<std::mutex> g(text_mu_);
        // TCP and UDP logins both end up here, often with the same line, so a repeat stops before
        // the sink. The lock covers only the compare and store, not the call upward.
        if (line == current_line_) return;
        current_line_ = line;
    }
    std::string host;
    uint16_t port = 0;
    if (!GetHostPort(address.c_str(), host, port)) {
        LOG_ERROR("[VpnP2PManager] _PutCurrentLine wrong format address port %s", address.c_str());
        return;
    }
    sink_->PutCurrentLine(line, host);
}

void VpnP2PManager::PushMemberP2PInfo(const MyVPNGrpMbr& member)
{
    // m_nNatType is a static member shared by all records, not a field of this one, so it is
    // refreshed from the manager's current NAT type before a record is pushed.
    VpnP2PInfo::m_nNatType.store(nat_type_.load());
    auto info = std::make_shared<VpnP2PInfo>();
    info->guid = CreateGuid();
    info->target = member.name;
    info->targetid = member.id;
    info->targetos = std::to_string(member.platform_type);
    info->targetclienttype = std::to_string(member.client_type);
    info->targetclientversion = member.version;
    info->targetnattype = mbr_load(member.nat);
    info->timestamp = static_cast<uint64_t>(Now());
    info->forward.channel = 1;
    sink_->PushP2PInfo(std::move(info));
}

void VpnP2PManager::PushMemberForwardInfo(uint32_t member_id, const VpnForwardInfo& info)
{
    sink_->PushForwardInfo(member_id, info);
}
