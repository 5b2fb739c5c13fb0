// Negotiation with members through the relay: requests, answers, hole-punching
// starts, forward-server indexes, overlay node names and disconnect notices.
#include <arpa/inet.h>

#include <cstring>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/network/vpn_p2p_manager.h"
#include "core/other/global.h"

namespace pn = p2p_negotiation;

namespace {

std::string Ipv4Text(uint32_t be)
{
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &be, buf, sizeof(buf));
    return buf;
}

std::string Ipv6Text(const pn::ipv6_bytes& a)
{
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, a.data(), buf, sizeof(buf));
    return buf;
}

// On failure `be` keeps its old value. Empty text counts as a failure, so an address that was not
// gathered simply leaves its flag unset in the message being built.
bool ParseIpv4(const std::string& text, uint32_t& be)
{
    in_addr a{};
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    be = a.s_addr;
    return true;
}

// Same contract as ParseIpv4: `out` is written only on success, with the 16 bytes in network
// order.
bool ParseIpv6(const std::string& text, pn::ipv6_bytes& out)
{
    in6_addr a{};
    if (text.empty() || inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
    std::memcpy(out.data(), &a, 16);
    return true;
}

const uint8_t* U8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

void InvalidPackage() { LOG_ERROR("Invalid Package."); }

}  // namespace

// Gives the key this side announces in requests and answers of the transport. The UDP copy is
// sized by key16 while StartStun's copy back is sized by p2p_key, so both stay within bounds only
// while the two types have the same size.
pn::key16 VpnP2PManager::OwnKey(eP2PType type)
{
    if (type == P2P_TCP) return tcp_->Key();
    pn::key16 k{};
    const p2p_key& own = acceptor_->own_key();
    std::memcpy(k.data(), own.data(), k.size());
    return k;
}

// ---- requests started by the network core ----

bool VpnP2PManager::SendP2PStunRequestEx(uint32_t member_id, bool check)
{
    // One address family logged in to its P2P server is enough; the request then carries whatever
    // addresses GatherUdp finds.
    if (!IsLoginUDP() && !IsLoginUDP6()) return false;
    // With `check`, a member is asked at most once per guard time: after a request at second 100,
    // one at 129 is refused and one at 130 passes. Without `check` the guard is neither tested nor
    // updated.
    if (check && !udp_req_times_.TakeSlot(member_id, Now(), kRequestGuardSeconds)) return false;
    if (!scheduler_) {
        LOG_ERROR("[VpnP2PManager] loop is null when SendP2PStunRequestEx");
        return false;
    }
    // Held across Schedule so that the step cannot erase its entry before the handle is stored.
    // The scheduler must therefore not run the function inside the call, because the steps lock
    // this same non-recursive mutex. True means the step is scheduled, not that a request has gone
    // out.
    std::lock_guard<std::mutex> g(udp_timers_mu_);
    udp_timers_[member_id] = Schedule(1, [this, member_id] { UdpRequestStep(member_id); });
    return true;
}

// One shot: it sends a single request and schedules nothing further. When a session has been
// punched in the meantime it only drops its timer entry; after sending a request it leaves the
// entry in the map.
void VpnP2PManager::UdpRequestStep(uint32_t member_id)
{
    if (acceptor_->is_stun_success(member_id)) {
        std::lock_guard<std::mutex> g(udp_timers_mu_);
        udp_timers_.erase(member_id);
        return;
    }
    _ProcessP2PContext(member_id, CTX_REQUEST);
}

bool VpnP2PManager::SendP2PTcpStunRequestEx(uint32_t member_id)
{
    // Unlike the UDP form this has no login condition and no way round the guard; a missing TCP
    // login is dealt with in _ProcessP2PTcpContext.
    if (!tcp_req_times_.TakeSlot(member_id, Now(), kRequestGuardSeconds)) return false;
    const uint32_t me = own_id();
    {
        std::lock_guard<std::mutex> g(tcp_timers_mu_);
        // An entry in tcp_attempts_ marks a running sequence, so a second one for the same member
        // is refused even after the guard time has passed. A sequence can outlast the 30 seconds
        // by far.
        if (tcp_attempts_.count(member_id)) return false;
        tcp_attempts_[member_id] = 0;
    }
    // The comparison of the IDs chooses the log text and, without a scheduler, the context.
    // _ProcessDetail builds the same request for both request contexts.
    if (me < member_id)
        LOG_INFO(
            "[VpnP2PManager] The other member's ID is large, so initiate p2p tcp process locally, local&peer=%d&%d",
            me, member_id);
    else
        LOG_INFO(
            "[VpnP2PManager] local member's ID is large, so initiate p2p tcp process the other, local&peer=%d&%d", me,
            member_id);
    // Without an event loop there are no later steps: one request is tried at once, and the
    // attempt entry is removed so that a later call can start again.
    if (!scheduler_) {
        _ProcessP2PTcpContext(member_id, me < member_id ? CTX_REQUEST : CTX_REQUEST_LARGER);
        std::lock_guard<std::mutex> g(tcp_timers_mu_);
        tcp_attempts_.erase(member_id);
        return true;
    }
    // The step starts by taking this lock, so it waits until its handle is stored. The scheduler
    // must not call it inline.
    std::lock_guard<std::mutex> g(tcp_timers_mu_);
    tcp_timers_[member_id] = Schedule(kTcpFirstStepMs, [this, member_id] { TcpSequenceStep(member_id); });
    return true;
}

// Removes the timer and the attempt count together; the missing count is what tells a step that
// its sequence is over. It takes tcp_timers_mu_ itself, so callers must have released it.
void VpnP2PManager::EndTcpSequence(uint32_t member_id)
{
    std::lock_guard<std::mutex> g(tcp_timers_mu_);
    tcp_timers_.erase(member_id);
    tcp_attempts_.erase(member_id);
}

// Sends a TCP request and schedules the next look, until the member is connected or three requests
// have gone out. With no answer, requests leave about 0.5, 30.5 and 60.5 seconds after the start,
// and the step at 90.5 seconds finds the count at 3 and ends the sequence. Steps that could not
// send are not counted.
void VpnP2PManager::TcpSequenceStep(uint32_t member_id)
{
    int attempts = 0;
    {
        std::lock_guard<std::mutex> g(tcp_timers_mu_);
        auto it = tcp_attempts_.find(member_id);
        if (it == tcp_attempts_.end()) return;  // the sequence ended meanwhile
        attempts = it->second;
    }
    if (attempts >= kTcpMaxRequests || tcp_->IsStunSuccess(member_id)) {
        EndTcpSequence(member_id);
        return;
    }
    // Done without the lock because it calls into the network core and the TCP side. The sequence
    // may end during that time, so the entry is looked up again below rather than reusing the
    // earlier iterator.
    const bool ok = _ProcessP2PTcpContext(member_id, CTX_REQUEST);
    std::lock_guard<std::mutex> g(tcp_timers_mu_);
    auto it = tcp_attempts_.find(member_id);
    if (it == tcp_attempts_.end()) return;
    if (ok) {
        ++it->second;
        tcp_timers_[member_id] = Schedule(kTcpStepMs, [this, member_id] { TcpSequenceStep(member_id); });
    } else {
        // No TCP address was known. The failed call has also asked for a TCP login if there was
        // none, and the 30 seconds give that time to finish before TcpRetryStep tries once more.
        tcp_timers_[member_id] = Schedule(kTcpStepMs, [this, member_id] { TcpRetryStep(member_id); });
    }
}

// The second chance after a step that could not send. Another failure ends the sequence; a success
// counts as a normal request and hands control back to TcpSequenceStep, so the limit of three
// still applies.
void VpnP2PManager::TcpRetryStep(uint32_t member_id)
{
    {
        std::lock_guard<std::mutex> g(tcp_timers_mu_);
        if (!tcp_attempts_.count(member_id)) return;
    }
    const bool ok = _ProcessP2PTcpContext(member_id, CTX_REQUEST);
    if (!ok) {
        EndTcpSequence(member_id);
        return;
    }
    std::lock_guard<std::mutex> g(tcp_timers_mu_);
    auto it = tcp_attempts_.find(member_id);
    if (it == tcp_attempts_.end()) return;
    ++it->second;
    tcp_timers_[member_id] = Schedule(kTcpStepMs, [this, member_id] { TcpSequenceStep(member_id); });
}

// ---- contexts ----

bool VpnP2PManager::_ProcessP2PContext(uint32_t member_id, eP2PContext context)
{
    // Runs before the gathering, so that the message carries the addresses as they stand after
    // this check.
    CheckUpdateP2PIPv6();
    Gathered g;
    GatherUdp(g);
    _ProcessDetail(member_id, context, g, P2P_UDP);
    return true;
}

// Fills in what the engine knows and lets preset mirror addresses replace it. A source that fails
// is logged and leaves its fields empty; it does not stop the request, since _ProcessDetail sets
// flags just for addresses that parse.
void VpnP2PManager::GatherUdp(Gathered& g)
{
    {
        std::string local, bound;
        uint16_t port = 0;
        const p2p_errcode r = acceptor_->get_local_address(local, bound, port);
        if (r != P2P_OK) {
            LOG_WARN("[VpnP2PManager] get local ipv4 address failed when get udp p2p context, errcode = %u", r);
        } else {
            // The real local address is preferred; the bound one is the fallback when the engine
            // reports none.
            g.local4 = local.empty() ? bound : local;
            g.local_port = port;
        }
    }
    {
        talk_base::IPAddress local, bound;
        uint16_t port = 0;
        const p2p_errcode r = acceptor_->get_local_address_v6(local, bound, port);
        if (r != P2P_OK) {
            LOG_WARN("[VpnP2PManager] get local ipv6 address failed when get udp p2p context, errcode = %u", r);
        } else {
            // An address without a family or the any-address "::" is no use to a peer as a target,
            // so neither is passed on.
            auto usable = [](const talk_base::IPAddress& a) { return !talk_base::IPIsUnspec(a) && !talk_base::IPIsAny(a); };
            if (usable(local))
                g.local6 = local.ToString();
            else if (usable(bound))
                g.local6 = bound.ToString();
            g.local_port = port;
        }
    }
    {
        std::string ip;
        uint16_t port = 0;
        const p2p_errcode r = acceptor_->get_public_address(ip, port);
        if (r != P2P_OK) {
            LOG_WARN("[VpnP2PManager] get public ipv4 address failed when get udp p2p context, errcode = %u", r);
        } else {
            g.public4 = ip;
            g.public_port = port;
        }
    }
    {
        talk_base::IPAddress ip;
        uint16_t port = 0;
        const p2p_errcode r = acceptor_->get_public_address_v6(ip, port);
        if (r != P2P_OK) {
            LOG_WARN("[VpnP2PManager] get public ipv6 address failed when get udp p2p context, errcode = %u", r);
        } else if (!talk_base::IPIsUnspec(ip)) {
            // The lookup can succeed and still give an address without a family. The fields then
            // stay empty and the IPv6 flag stays off.
            g.public6 = ip.ToString();
            g.public_port6 = port;
        }
    }
    std::string ip;
    uint16_t port = 0;
    // The presets come after the engine's values on purpose: read earlier, they would be
    // overwritten. Here slots 0, 1 and 4 are the public IPv4, private IPv4 and public IPv6 of UDP;
    // slots 2 and 3 belong to GatherTcp. Address and port are replaced together, never one alone.
    if (mirrors_.get_mirror_addr(0, ip, port)) {
        g.public4 = ip;
        g.public_port = port;
        LOG_DEBUG("[VpnP2PManager] use preset p2p mirror addres(udp public ip4) to p2p, ip = %s, port = %u",
                  ip.c_str(), port);
    }
    if (mirrors_.get_mirror_addr(1, ip, port)) {
        g.local4 = ip;
        g.local_port = port;
        LOG_DEBUG("[VpnP2PManager] use preset p2p mirror addres(udp private ip4) to p2p, ip = %s, port = %u",
                  ip.c_str(), port);
    }
    if (mirrors_.get_mirror_addr(4, ip, port)) {
        g.public6 = ip;
        g.public_port6 = port;
        LOG_DEBUG("[VpnP2PManager] use preset p2p mirror addres(udp public ip6) to p2p, ip = %s, port = %u",
                  ip.c_str(), port);
    }
    g.udp_index = acceptor_->get_self_fwd_id();
    g.tcp_index = tcp_->SelfFwdIndex();
}

// Returns false when neither a local nor a public TCP address is known, in which case nothing is
// sent or answered. The TCP steps use that result to choose between counting the request and
// retrying.
bool VpnP2PManager::_ProcessP2PTcpContext(uint32_t member_id, eP2PContext context)
{
    Gathered g;
    // Gathered before the login below is started, so a new login does not help this call, only a
    // later one. A missing login alone does not stop the request: a known local address or a
    // preset is enough to go on.
    const bool known = GatherTcp(g);
    if (!tcp_->IsLogin()) {
        LOG_WARN("[VpnP2PManager] _ProcessP2PTcpContext no loginned tcp");
        LoginTcp();
    }
    if (!known) {
        LOG_WARN("[VpnP2PManager] _ProcessP2PTcpContext local ip and mirror ip empty()");
        return false;
    }
    _ProcessDetail(member_id, context, g, P2P_TCP);
    return true;
}

// Only IPv4 is gathered for TCP; the IPv6 fields stay empty, so TCP messages go out without IPv6
// flags. The test at the end runs after the presets, so one preset address is enough for success.
bool VpnP2PManager::GatherTcp(Gathered& g)
{
    tcp_->GetLocalAddress(g.local4, g.local_port);
    tcp_->GetPublicAddress(g.public4, g.public_port);
    std::string ip;
    uint16_t port = 0;
    if (mirrors_.get_mirror_addr(2, ip, port)) {
        g.public4 = ip;
        g.public_port = port;
        LOG_DEBUG("[VpnP2PManager] use preset p2p mirror addres(tcp public ip4) to p2p, ip = %s, port = %u",
                  ip.c_str(), port);
    }
    if (mirrors_.get_mirror_addr(3, ip, port)) {
        g.local4 = ip;
        g.local_port = port;
        LOG_DEBUG("[VpnP2PManager] use preset p2p mirror addres(tcp private ip4) to p2p, ip = %s, port = %u",
                  ip.c_str(), port);
    }
    g.udp_index = acceptor_->get_self_fwd_id();
    g.tcp_index = tcp_->SelfFwdIndex();
    return !(g.local4.empty() && g.public4.empty());
}

void VpnP2PManager::_ProcessDetail(uint32_t member_id, eP2PContext context, const Gathered& g, eP2PType type)
{
    // Answers and responses work on the queues: these two contexts ignore member_id and handle
    // every item waiting, whichever member it came from.
    if (context == CTX_ANSWER) return AnswerRequests(g, type);
    if (context == CTX_RESPONSES) return ActOnResponses(type);
    pn::p2p_req req;
    // A flag is set exactly when its address parsed, so flags and address fields agree. An address
    // that is empty or malformed keeps the default value of its field.
    if (ParseIpv4(g.public4, req.public_ipv4_be)) req.flags |= pn::kPublicIpv4;
    if (ParseIpv4(g.local4, req.local_ipv4_be)) req.flags |= pn::kLocalIpv4;
    if (ParseIpv6(g.public6, req.public_ipv6)) req.flags |= pn::kPublicIpv6;
    if (ParseIpv6(g.local6, req.local_ipv6)) req.flags |= pn::kLocalIpv6;
    req.public_port = g.public_port;
    req.local_port = g.local_port;
    req.public_port6 = g.public_port6;
    req.fwd_index = g.udp_index;
    const uint32_t rtt = rtt_ms_.load();
    // Tells the peer this side's delay to the VPN server, for timing its start. 1 to 999 ms are
    // passed on, for example 40 as 40; an unknown 0 or a value such as 1500 becomes 0, which the
    // peer takes as "start without delay".
    req.delay_hint = rtt >= 1 && rtt <= 999 ? rtt : 0;
    req.key = OwnKey(type);
    // Requests do not announce a TCP index. Zero means none to the receiver, which then leaves its
    // stored value alone; the index travels in the answers and in the index messages.
    req.tcp_fwd_index = 0;
    const std::vector<uint8_t> body = pn::encode_p2p_req(req);
    // The transport is told by the message type, not by the body, which is built the same way for
    // both.
    const long r = network_->SendForwardRequest(member_id, type == P2P_TCP ? pn::kReqTcp : pn::kReqUdp, body.data(),
                                                static_cast<uint32_t>(body.size()));
    LOG_INFO(
        "[VpnP2PManager] Send VPNMSG_P2P_REQ return(%lu), ipv6 support(%x), my p2p index %d, peer_mbr_id is %d, type "
        "%d",
        static_cast<unsigned long>(r), req.flags, g.udp_index, member_id, static_cast<int>(type));
}

void VpnP2PManager::_SendP2PRespond(uint32_t member_id, uint32_t result, const Gathered& g, eP2PType type)
{
    LOG_DEBUG("[VpnP2PManager] send P2P respond %d %d", member_id, result);
    unsigned funcs = 0;
    // Bit 0x400 of the member's function word selects the IPv6 form of the answer. `funcs` starts
    // at 0, so a lookup that leaves it untouched gives the form without IPv6.
    members_.GetMbrFunction(static_cast<int>(member_id), funcs);
    const bool v6 = (funcs & 0x400) != 0;
    pn::p2p_res res;
    res.result = result;
    res.key = OwnKey(type);
    if (ParseIpv4(g.public4, res.public_ipv4_be)) res.flags |= pn::kPublicIpv4;
    if (ParseIpv4(g.local4, res.local_ipv4_be)) res.flags |= pn::kLocalIpv4;
    if (ParseIpv6(g.public6, res.public_ipv6)) res.flags |= pn::kPublicIpv6;
    if (ParseIpv6(g.local6, res.local_ipv6)) res.flags |= pn::kLocalIpv6;
    res.public_port = g.public_port;
    res.local_port = g.local_port;
    res.public_port6 = g.public_port6;
    res.fwd_index = g.udp_index;
    // Unlike a request, an answer carries both forward indexes, whichever transport it is for.
    res.tcp_fwd_index = g.tcp_index;
    const std::vector<uint8_t> body = pn::encode_p2p_res(res, v6);
    network_->SendForwardRequest(member_id, type == P2P_TCP ? pn::kResTcp : pn::kResUdp, body.data(),
                                 static_cast<uint32_t>(body.size()));
    if (v6)
        LOG_INFO("[VpnP2PManager] SendP2PRespond support ipv6(%x), my p2p index %d, memberid(%d) res(%d)", res.flags,
                 g.udp_index, member_id, result);
    else
        LOG_INFO("[VpnP2PManager] SendP2PRespond, my p2p index %d, memberid(%d) res(%d)", g.udp_index, member_id,
                 result);
}

// The common start of hole punching for both roles: AnswerRequests passes the received request,
// ActOnResponses the response copied into the same struct. It reads the addresses, ports, flags
// and key of `peer`, not its indexes or delay hint; the delay comes as a separate argument.
void VpnP2PManager::StartStun(uint32_t member_id, eP2PType type, const pn::p2p_req& peer, int delay_ms,
                              const char* what)
{
    if (type == P2P_UDP) {
        members_.SetP2PPort(static_cast<int>(member_id), peer.public_port, peer.local_port);
        // Both NAT types are set before stun() below, so that the engine has them when punching
        // starts. The engine may have no stun object, hence the test.
        if (std::shared_ptr<p2p_stun> stun = acceptor_->stun_engine()) {
            stun->set_local_nat_type(nat_type_.load());
            stun->set_peer_nat_type(member_id, MemberNat(member_id));
        }
    }
    const std::string public4 = peer.public_ipv4_be ? Ipv4Text(peer.public_ipv4_be) : std::string();
    const std::string local4 = peer.local_ipv4_be ? Ipv4Text(peer.local_ipv4_be) : std::string();
    const std::string local6 = (peer.flags & pn::kLocalIpv6) ? Ipv6Text(peer.local_ipv6) : std::string();
    const std::string public6 = (peer.flags & pn::kPublicIpv6) ? Ipv6Text(peer.public_ipv6) : std::string();
    LOG_INFO(
        "[VpnP2PManager] receive P2P %s, start %s stun (public %s:%d local %s:%d public_v6 %s:%d local_v6 %s), ipv6 "
        "support(%x), local nat type is %s, peer mbr(%d) nat type is  %s",
        what, type == P2P_TCP ? "TCP" : "UDP", Ipv4Text(peer.public_ipv4_be).c_str(), peer.public_port,
        Ipv4Text(peer.local_ipv4_be).c_str(), peer.local_port, public6.c_str(), peer.public_port6, local6.c_str(),
        peer.flags, NatTypeName(nat_type_.load()), member_id, NatTypeName(MemberNat(member_id)));
    uint32_t r = 0;
    if (type == P2P_TCP) {
        r = tcp_->Stun(public4, peer.public_port, public6, peer.public_port6, local4, local6, peer.local_port,
                       peer.key, member_id, delay_ms);
    } else {
        p2p_key key{};
        std::memcpy(key.data(), peer.key.data(), key.size());
        r = acceptor_->stun(public4, peer.public_port, public6, peer.public_port6, local4, local6, peer.local_port,
                            key, member_id, delay_ms);
    }
    if (r != 0) {
        LOG_ERROR("[VpnP2PManager] stun error(recv %s) : %s", what, get_p2p_errcode_desc(r).c_str());
        return;
    }
    // `what` is more than log text: the value "response" selects this report, so the callers'
    // literals must not be changed alone. It adds to the report OnPassP2pCntResponse made with
    // `false`, and is made only when the punching started and the peer gave a public IPv6 address.
    if (std::strcmp(what, "response") == 0 && !public6.empty())
        sink_->SetP2PResponse(member_id, 0, true, static_cast<uint8_t>(type));
}

void VpnP2PManager::MaybeMultiLink(uint32_t member_id)
{
    // Of two members only the one with the smaller ID asks, so a pair does not ask twice: between
    // 5 and 9, member 5 sends the request and 9 returns here.
    if (!(own_id() < member_id) || !g_bMLink) return;
    unsigned relay = kNone;
    // A member that already has a relay P2P session needs no other. `relay` starts as kNone, so a
    // lookup that fills in nothing lets the request through.
    if (members_.GetMbrRelayP2PID(static_cast<int>(member_id), relay) && relay != kNone) return;
    LOG_INFO("[VpnP2PManager] mlink request to %u", member_id);
    _RequestFindRelayP2P(member_id);
}

// Each request is answered with the addresses of its own transport: a
// request of the other transport that arrived meanwhile is answered with
// that transport's, gathered here once. A TCP request while no TCP address
// is known cannot be answered and is dropped (the member asks again).
void VpnP2PManager::AnswerRequests(const Gathered& g, eP2PType type)
{
    std::vector<PENDING_P2P_REQUEST_ITEM> items;
    {
        // The queue is emptied in one swap, so each request is handled once and the lock is free
        // again before the network core and member table are called.
        std::lock_guard<std::mutex> lock(req_mu_);
        items.swap(pending_reqs_);
    }
    Gathered other;
    bool other_gathered = false, other_known = false;
    for (const PENDING_P2P_REQUEST_ITEM& item : items) {
        const uint32_t m = item.member_id;
        const Gathered* own = &g;
        if (item.type != type) {
            // There are just two transports, so one extra set of addresses serves all items that
            // differ from `type`. The flag also keeps a failed TCP gathering from being repeated
            // for each such item.
            if (!other_gathered) {
                other_gathered = true;
                if (item.type == P2P_TCP) {
                    other_known = GatherTcp(other);
                } else {
                    GatherUdp(other);
                    other_known = true;
                }
            }
            if (!other_known) {
                LOG_WARN("[VpnP2PManager] no tcp address to answer the p2p request of member(%u)", m);
                continue;
            }
            own = &other;
        }
        // The answer goes out before this side's own punching is set up, as the requester starts
        // its part when the answer arrives.
        _SendP2PRespond(m, 0, *own, item.type);
        // Zero means the peer has no index and must not overwrite a known one. `stored` joins both
        // updates into one change notice, sent after the table holds the new values.
        bool stored = false;
        if (item.req.fwd_index) {
            LOG_DEBUG("[VpnP2PManager] OnAcceptorLogResult OnPassP2pCntRequest, add p2p index %d/%d", m,
                      item.req.fwd_index);
            members_.SetMbrFwdID(static_cast<int>(m), item.req.fwd_index);
            stored = true;
        }
        if (item.req.tcp_fwd_index) {
            LOG_DEBUG("[VpnP2PManager] OnAcceptorLogResult OnPassP2pCntRequest, add p2p tcp index %d/%d", m,
                      item.req.tcp_fwd_index);
            members_.SetMbrFwdIDTcp(static_cast<int>(m), item.req.tcp_fwd_index);
            stored = true;
        }
        if (stored) network_->OnConnectTypeChanged(static_cast<int>(m));
        LOG_DEBUG("[VpnP2PManager] start stun when recv request");
        // Members in this set still get their answer, and their indexes are kept; only the hole
        // punching is left out.
        if (g_noStunMbrs.count(m)) {
            LOG_INFO("[VpnP2PManager] stun disable : member id(%u)", m);
        } else {
            // The hint is the requester's delay to the VPN server; adding this side's own
            // approximates the answer's way back through the relay. A hint of 40 with an own delay
            // of 25 starts punching after 65 ms, while the requester starts at once on the answer.
            // Without a hint this side does not wait either.
            const int delay = item.req.delay_hint == 0 ? 0 : static_cast<int>(item.req.delay_hint + rtt_ms_.load());
            StartStun(m, item.type, item.req, delay, "request");
        }
        MaybeMultiLink(m);
    }
}

// Starts punching towards each member whose accepted response is queued. Every item carries its
// own transport, so responses of both kinds are handled in one pass. The indexes were already
// stored by OnPassP2pCntResponse.
void VpnP2PManager::ActOnResponses(eP2PType type)
{
    std::vector<PENDING_P2P_RESPONSE_ITEM> items;
    {
        std::lock_guard<std::mutex> lock(res_mu_);
        items.swap(pending_res_);
    }
    for (const PENDING_P2P_RESPONSE_ITEM& item : items) {
        const uint32_t m = item.member_id;
        LOG_DEBUG("[VpnP2PManager] start stun when recv response");
        if (g_noStunMbrs.count(m)) {
            LOG_INFO("[VpnP2PManager] stun disable : member id(%u)", m);
        } else {
            // The response is put into a request struct so that StartStun serves both roles. The
            // delay is 0 because the peer has already answered and times its own start.
            pn::p2p_req peer;
            peer.public_ipv4_be = item.res.public_ipv4_be;
            peer.local_ipv4_be = item.res.local_ipv4_be;
            peer.public_port = item.res.public_port;
            peer.local_port = item.res.local_port;
            peer.key = item.res.key;
            peer.flags = item.res.flags;
            peer.public_ipv6 = item.res.public_ipv6;
            peer.local_ipv6 = item.res.local_ipv6;
            peer.public_port6 = item.res.public_port6;
            StartStun(m, item.type, peer, 0, "response");
        }
        MaybeMultiLink(m);
    }
    (void)type;
}

// ---- receive handlers ----

bool VpnP2PManager::OnPassP2pCntRequest(uint32_t member_id, const char* data, uint32_t length, int kind)
{
    PENDING_P2P_REQUEST_ITEM item;
    if (!data || !pn::decode_p2p_req(U8(data), length, item.req)) {
        InvalidPackage();
        return false;
    }
    item.member_id = member_id;
    // Every kind other than P2P_TCP is handled as UDP.
    item.type = kind == P2P_TCP ? P2P_TCP : P2P_UDP;
    // The lengths here only choose log lines; decode_p2p_req has already dealt with the different
    // message sizes.
    if (length >= 20)
        LOG_DEBUG("[VpnP2PManager] received VPNMSG_P2P_REQ_STRUCT2 peer p2p index %d", item.req.fwd_index);
    if (length >= 36) LOG_DEBUG("[VpnP2PManager] received VPNMSG_P2P_REQ_STRUCT3");
    if (length >= 80) LOG_DEBUG("[VpnP2PManager] received VPNMSG_P2P_REQ_STRUCT4");
    LOG_INFO(
        "[VpnP2PManager] recv P2P request from member(%d), received VPNMSG_P2P_REQ_STRUCT%d, peer p2p index %u, peer "
        "tcp fwd index=%u, type=%d",
        member_id, item.req.version, item.req.fwd_index, item.req.tcp_fwd_index, static_cast<int>(item.type));
    const eP2PType type = item.type;
    {
        // Queued before the context call, which takes its work from the queue and not from its
        // arguments. The lock must be released by then, because AnswerRequests takes it again.
        std::lock_guard<std::mutex> g(req_mu_);
        pending_reqs_.push_back(item);
    }
    if (type == P2P_TCP)
        _ProcessP2PTcpContext(member_id, CTX_ANSWER);
    else
        _ProcessP2PContext(member_id, CTX_ANSWER);
    return true;
}

// Stores the indexes of an accepted answer, reports it and queues it for punching. The result is
// false for a malformed or denied answer; true says that it was taken in, not that punching has
// succeeded.
bool VpnP2PManager::OnPassP2pCntResponse(uint32_t member_id, const char* data, uint32_t length, int kind)
{
    PENDING_P2P_RESPONSE_ITEM item;
    if (!data || !pn::decode_p2p_res(U8(data), length, item.res)) {
        InvalidPackage();
        return false;
    }
    item.member_id = member_id;
    item.type = kind == P2P_TCP ? P2P_TCP : P2P_UDP;
    if (length >= 40)
        LOG_DEBUG("[VpnP2PManager] received VPNMSG_P2P_RES_STRUCT2 peer p2p index %d", item.res.fwd_index);
    // A denied answer ends here, before anything is stored, reported or queued, so the member
    // table keeps its earlier values.
    if (!item.res.accepted()) {
        LOG_WARN("[VpnP2PManager] p2p request denied.\n");
        return false;
    }
    bool stored = false;
    // The UDP index is taken only from messages of at least 40 bytes, and a zero is not stored.
    if (length >= 40 && item.res.fwd_index) {
        LOG_DEBUG("[VpnP2PManager] OnPassP2pCntResponse, add p2p index %d/%d", member_id, item.res.fwd_index);
        members_.SetMbrFwdID(static_cast<int>(member_id), item.res.fwd_index);
        stored = true;
    }
    // The first report, made before punching, carries the peer's NAT type and `false`. StartStun
    // may follow with a second one for IPv6.
    sink_->SetP2PResponse(member_id, MemberNat(member_id), false, static_cast<uint8_t>(item.type));
    if (length >= 84) LOG_DEBUG("[VpnP2PManager] received VPNMSG_P2P_RES_STRUCT3");
    LOG_INFO("[VpnP2PManager] recv P2P response from member(%d), received VPNMSG_P2P_RES_STRUCT%d,  add p2p index(%d)",
             member_id, item.res.version, item.res.fwd_index);
    if (item.res.tcp_fwd_index) {
        members_.SetMbrFwdIDTcp(static_cast<int>(member_id), item.res.tcp_fwd_index);
        stored = true;
    }
    if (stored) network_->OnConnectTypeChanged(static_cast<int>(member_id));
    const eP2PType type = item.type;
    {
        std::lock_guard<std::mutex> g(res_mu_);
        pending_res_.push_back(item);
    }
    if (type == P2P_TCP)
        _ProcessP2PTcpContext(member_id, CTX_RESPONSES);
    else
        _ProcessP2PContext(member_id, CTX_RESPONSES);
    return true;
}

// ---- forward-server indexes ----

uint32_t VpnP2PManager::OwnIndex(int tunnel_type, const char** name)
{
    switch (tunnel_type) {
    case pn::kUdp4:
        if (name) *name = "udp4";
        return acceptor_->get_self_fwd_id();
    case pn::kTcp4:
        if (name) *name = "tcp4";
        return tcp_->SelfFwdIndex();
    case pn::kUdp6:
        if (name) *name = "udp6";
        return acceptor_->get_self_fwd_id6();
    case pn::kTcp6:
        if (name) *name = "tcp6";
        return 0;
    default:
        if (name) *name = "unknown";
        return 0;
    }
}

// False means an unknown tunnel type with nothing stored; callers then skip the change notice. An
// IPv6 TCP index is stored when a peer sends one, although OwnIndex has none to offer in return.
bool VpnP2PManager::StoreIndex(uint32_t member_id, int tunnel_type, uint32_t index)
{
    const int m = static_cast<int>(member_id);
    switch (tunnel_type) {
    case pn::kUdp4: members_.SetMbrFwdID(m, index); return true;
    case pn::kTcp4: members_.SetMbrFwdIDTcp(m, index); return true;
    case pn::kUdp6: members_.SetMbrFwdID6(m, index); return true;
    case pn::kTcp6: members_.SetMbrFwdIDTcp6(m, index); return true;
    default: return false;
    }
}

// Sends this side's index and thereby asks for the member's. The result is true even when the
// guard holds the request back, so it does not prove that a message went out.
bool VpnP2PManager::SendP2PSvrIndexRequest(uint32_t member_id, int tunnel_type)
{
    // The slot belongs to the member, not to the tunnel: a UDP request at second 100 also holds
    // back a TCP index request to the same member until second 110.
    if (!idx_req_times_.TakeSlot(member_id, Now(), kIndexGuardSeconds)) return true;
    pn::fwd_index_msg msg;
    msg.tunnel = static_cast<uint8_t>(tunnel_type);
    if (tunnel_type == pn::kUdp4 || tunnel_type == pn::kUdp6 || tunnel_type == pn::kTcp4) {
        msg.index = OwnIndex(tunnel_type, nullptr);
    } else {
        LOG_WARN("[VpnP2PManager] no process type(%d) when send p2pserver idx", tunnel_type);
        msg.index = 0;
    }
    const std::vector<uint8_t> body = pn::encode_fwd_index(msg);
    network_->SendForwardRequest(member_id, pn::kIndexReq, body.data(), static_cast<uint32_t>(body.size()));
    return true;
}

// One message serves both directions: the sender's index is stored and this side's own is returned
// for the same tunnel. The two parts are independent, so a request with index 0 is still answered,
// and a sender's index is kept even if there is none to return.
bool VpnP2PManager::OnPassP2PSvrIdxReq(uint32_t member_id, const char* data, uint32_t length)
{
    pn::fwd_index_msg msg;
    if (!data || !pn::decode_fwd_index(U8(data), length, msg)) {
        InvalidPackage();
        return false;
    }
    const char* name = "unknown";
    const uint32_t own = OwnIndex(msg.tunnel, &name);
    LOG_INFO("[VpnP2PManager] recv P2PServer index request from member(%d), forward tunnel type = %s", member_id,
             name);
    if (own != 0) {
        pn::fwd_index_msg answer;
        answer.index = own;
        answer.tunnel = msg.tunnel;
        const std::vector<uint8_t> body = pn::encode_fwd_index(answer);
        network_->SendForwardRequest(member_id, pn::kIndexRes, body.data(), static_cast<uint32_t>(body.size()));
    } else {
        LOG_WARN("[VpnP2PManager] recv P2PServer index request, own index on p2p server is 0, type = %d",
                 static_cast<int>(msg.tunnel));
    }
    if (msg.index != 0 && StoreIndex(member_id, msg.tunnel, msg.index))
        network_->OnConnectTypeChanged(static_cast<int>(member_id));
    return true;
}

// Stores and sends nothing back, which ends the exchange after one request and one answer.
bool VpnP2PManager::OnPassP2PSvrIdxRes(uint32_t member_id, const char* data, uint32_t length)
{
    pn::fwd_index_msg msg;
    if (!data || !pn::decode_fwd_index(U8(data), length, msg)) {
        InvalidPackage();
        return false;
    }
    LOG_INFO("[VpnP2PManager recv P2PServer index resposne from member(%d), [%s] p2psvr index(%d)", member_id,
             msg.tunnel == pn::kUdp4 || msg.tunnel == pn::kUdp6 ? "UDP" : "TCP", msg.index);
    if (msg.index != 0 && StoreIndex(member_id, msg.tunnel, msg.index))
        network_->OnConnectTypeChanged(static_cast<int>(member_id));
    return true;
}

// ---- overlay node names ----

bool VpnP2PManager::SendDirerizNameRequest(uint32_t member_id)
{
    if (!name_req_times_.TakeSlot(member_id, Now(), kIndexGuardSeconds)) return true;
    const std::vector<uint8_t> body = pn::encode_node_name(direriz_->GetNodeName());
    network_->SendForwardRequest(member_id, pn::kNodeNameReq, body.data(), static_cast<uint32_t>(body.size()));
    return true;
}

bool VpnP2PManager::OnPassDirerizNameReq(uint32_t member_id, const char* data, uint32_t length)
{
    std::string name;
    if (!data || !pn::decode_node_name(U8(data), length, name)) {
        InvalidPackage();
        return false;
    }
    LOG_INFO("[VpnP2PManager] recv direriz name request from member(%d), direriz name (%s)", member_id, name.c_str());
    // An empty name does not erase a known one. The reply below is sent in either case.
    if (!name.empty()) members_.SetDirerizName(static_cast<int>(member_id), name);
    const std::vector<uint8_t> body = pn::encode_node_name(direriz_->GetNodeName());
    network_->SendForwardRequest(member_id, pn::kNodeNameRes, body.data(), static_cast<uint32_t>(body.size()));
    return true;
}

bool VpnP2PManager::OnPassDirerizNameRes(uint32_t member_id, const char* data, uint32_t length)
{
    std::string name;
    if (!data || !pn::decode_node_name(U8(data), length, name)) {
        InvalidPackage();
        return false;
    }
    LOG_INFO("[VpnP2PManager] recv direriz name response from member(%d), direriz name (%s)", member_id,
             name.c_str());
    // Takes the name and sends no reply, so names do not go back and forth.
    if (!name.empty()) members_.SetDirerizName(static_cast<int>(member_id), name);
    return true;
}

// ---- disconnect notices and closing ----

void VpnP2PManager::SendDisconnectNotice(uint32_t member_id, bool tcp)
{
    const std::vector<uint8_t> body = pn::encode_disconnect(tcp);
    network_->SendForwardRequest(member_id, pn::kDisconnect, body.data(), static_cast<uint32_t>(body.size()));
}

// Ends the member's sessions of the transport the notice names and leaves the other transport
// alone. The session is closed and the table cleared before the network core is told, so the core
// finds kNone there when it looks for a path. For UDP the ports that StartStun stored are reset
// too.
bool VpnP2PManager::OnPassP2PDisconnectNotify(uint32_t member_id, const char* data, uint32_t length)
{
    bool tcp = false;
    if (!data || !pn::decode_disconnect(U8(data), length, tcp)) {
        InvalidPackage();
        return false;
    }
    LOG_INFO("[VpnP2PManager] recv P2P disconnect from member(%d)", member_id);
    const int m = static_cast<int>(member_id);
    if (tcp) {
        tcp_->CloseMbrP2P(member_id);
        members_.SetMbrP2PIDTcp(m, kNone);
    } else {
        acceptor_->close_mbr_p2p(member_id);
        members_.SetMbrP2PID(m, kNone);
        members_.SetP2PPort(m, 0, 0);
    }
    network_->OnConnectTypeChanged(m);
    return true;
}

// Called on this side's decision, in contrast to the notice handler: it sends nothing to the
// member and does not itself change the member table. The inner block releases the timer lock
// before the sink and the engine are called.
void VpnP2PManager::CloseMbrP2P(uint32_t member_id)
{
    {
        std::lock_guard<std::mutex> g(udp_timers_mu_);
        udp_timers_.erase(member_id);
    }
    sink_->EraseP2PInfoImpl(member_id, false);
    acceptor_->close_mbr_p2p(member_id);
}

// The TCP counterpart of CloseMbrP2P; the `true` given to the sink selects the TCP entry, where
// the UDP form passes `false`.
void VpnP2PManager::CloseMbrP2PTcp(uint32_t member_id)
{
    {
        std::lock_guard<std::mutex> g(tcp_timers_mu_);
        tcp_timers_.erase(member_id);
    }
    sink_->EraseP2PInfoImpl(member_id, true);
    tcp_->CloseMbrP2P(member_id);
}

// Changes no session and no table entry: the call only yields the not-supported code, which this
// form drops.
void VpnP2PManager::CloseMbrRelayP2P(uint32_t member_id) { (void)CloseMbrRelayP2PResult(member_id); }

uint32_t VpnP2PManager::CloseMbrRelayP2PResult(uint32_t) { return P2P_ERR_NOT_SUPPORT; }
