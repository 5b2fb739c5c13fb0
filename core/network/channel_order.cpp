/*
 * Turns a copy of one member's channel fields into an ordered list of steps, each flagged with
 * whether it can carry a frame now. The member copy, the switches and the P2P readiness are
 * gathered first; the frame and probe builders then assemble their lists from the same P2P and
 * forward helpers, and the connect type is read off the finished list. The builders work on their
 * arguments alone, so equal inputs give equal orders.
 */
#include "core/network/channel_order.h"

#include "core/other/global.h"
#include "core/services/p2p_services.h"

namespace {

// UDP is added even without a link, and TCP whenever its function bit is set, because reaching an
// unusable step is what prompts hole punching or a TCP session. KCP is left out unless it can run.
// With tcp_first false, KCP allowed on a weak link, p2p_id 7 and no TCP link, the list is KCP
// usable, UDP usable, TCP unusable.
void AddP2PSteps(ChannelOrder& order, const MemberChannelState& s, bool tcp_first)
{
    const bool kcp = (s.funcs & member_funcs::kKcp) && s.kcp != 0 && s.weak && IsChannelLink(s.p2p_id);
    const bool tcp = (s.funcs & member_funcs::kTcpP2P) != 0;
    if (tcp_first && tcp) order.Add(ChannelStep::kP2PTcp, IsChannelLink(s.p2p_id_tcp));
    if (kcp) order.Add(ChannelStep::kP2PKcp, true);
    order.Add(ChannelStep::kP2PUdp, IsChannelLink(s.p2p_id));
    if (!tcp_first && tcp) order.Add(ChannelStep::kP2PTcp, IsChannelLink(s.p2p_id_tcp));
}

void AddForwardSteps(ChannelOrder& order, const MemberChannelState& s, const P2PReadiness& ready)
{
    // One address family is enough. Forward ids use 0 for none, unlike link ids, which use
    // kNoChannelLink, so IsChannelLink must not be applied here. With udp4 ready but fwd_id 0, and
    // udp6 ready with fwd_id6 9, the step is usable.
    const bool udp = (ready.udp4 && s.fwd_id != 0) || (ready.udp6 && s.fwd_id6 != 0);
    const bool has_tcp = (s.funcs & member_funcs::kTcpForward) != 0;
    const bool tcp = ready.tcp && s.fwd_id_tcp != 0;
    if (s.force_forward == 5 || s.force_forward == 2) {
        if (has_tcp) order.Add(ChannelStep::kForwardTcp, tcp);
        order.Add(ChannelStep::kForwardUdp, udp);
    } else {
        order.Add(ChannelStep::kForwardUdp, udp);
        if (has_tcp) order.Add(ChannelStep::kForwardTcp, tcp);
    }
}

}  // namespace

MemberChannelState MemberChannelState::Of(const MyVPNGrpMbr& m)
{
    MemberChannelState s;
    s.id = m.id;
    s.force_forward = mbr_load(m.force_forward);
    s.kcp = mbr_load(m.kcp);
    s.weak = mbr_load(m.weak);
    s.online = mbr_load(m.online);
    s.funcs = mbr_load(m.funcs);
    s.p2p_id = mbr_load(m.p2p_id);
    s.p2p_id_tcp = mbr_load(m.p2p_id_tcp);
    s.relay_p2p_id = mbr_load(m.relay_p2p_id);
    s.fwd_id = mbr_load(m.fwd_id);
    s.fwd_id6 = mbr_load(m.fwd_id6);
    s.fwd_id_tcp = mbr_load(m.fwd_id_tcp);
    s.direriz_id = mbr_load(m.direriz_id);
    s.direriz_state = mbr_load(m.direriz_state);
    // Only the presence of the name is kept, which spares a string copy for each frame decided.
    s.has_direriz_name = !m.direriz_name.empty();
    return s;
}

ChannelSwitches ChannelSwitches::FromGlobals()
{
    ChannelSwitches s;
    s.p2p_tcp_first = g_bP2PTcpFirst;
    s.no_p2p_fwd = g_bNoP2PFwd;
    s.no_tcp_fwd = g_bNoTCPFwd;
    return s;
}

P2PReadiness P2PReadiness::Of(IVpnP2PManager* p2p, const MemberChannelState& state)
{
    P2PReadiness r;
    if (!p2p) return r;
    r.udp4 = p2p->IsLoginUDP() && p2p->IsSupportFwd();
    r.udp6 = p2p->IsLoginUDP6() && p2p->IsSupportFwd6();
    r.tcp = p2p->IsTcpLogin();
    // The overlay rule lives in ForWalk alone, so the full readiness and the frame walk cannot
    // disagree on it.
    r.overlay = ForWalk(p2p, state).overlay;
    return r;
}

P2PReadiness P2PReadiness::ForWalk(IVpnP2PManager* p2p, const MemberChannelState& state)
{
    P2PReadiness r;
    if (!p2p) return r;
    const bool may_overlay =
        (state.force_forward == 0 || state.force_forward == 5) && (state.funcs & member_funcs::kOverlay);
    // The test order matters: the manager is asked for its name only once the member's mode and
    // function bits allow the overlay.
    r.overlay = may_overlay && !p2p->GetDirerizName().empty();
    return r;
}

const char* ChannelStepName(ChannelStep step)
{
    switch (step) {
    case ChannelStep::kP2PKcp: return "p2p kcp";
    case ChannelStep::kP2PUdp: return "p2p udp";
    case ChannelStep::kP2PTcp: return "p2p tcp";
    case ChannelStep::kOverlay: return "overlay";
    case ChannelStep::kRelayP2P: return "relayed p2p";
    case ChannelStep::kForwardUdp: return "forward udp";
    case ChannelStep::kForwardTcp: return "forward tcp";
    case ChannelStep::kRelay: return "relay";
    }
    return "unknown";
}

ChannelOrder MakeChannelOrder(bool dll, const MemberChannelState& s, const ChannelSwitches& switches,
                              const P2PReadiness& ready)
{
    // The longest list is seven steps (KCP, UDP, TCP, overlay, two forwards, relay), which fits
    // kMaxSteps of 8. Add drops a step silently when full, so a new kind of step needs that bound
    // checked.
    ChannelOrder order;
    const bool p2p = s.force_forward == 0 || s.force_forward == 5;
    if (dll) {
        // Data-link mode takes the plain UDP link only; KCP, TCP P2P and the overlay are not
        // offered here.
        if (p2p) order.Add(ChannelStep::kP2PUdp, IsChannelLink(s.p2p_id));
        if (!switches.no_p2p_fwd) {
            order.Add(ChannelStep::kRelayP2P, IsChannelLink(s.relay_p2p_id));
            AddForwardSteps(order, s, ready);
        }
        if (!switches.no_tcp_fwd) order.Add(ChannelStep::kRelay, true);
        return order;
    }
    if (p2p) {
        AddP2PSteps(order, s, s.force_forward == 5 || switches.p2p_tcp_first);
        // The function bit and readiness decide whether the overlay is listed at all; the member's
        // overlay name and id decide only whether it is usable.
        if ((s.funcs & member_funcs::kOverlay) && ready.overlay)
            order.Add(ChannelStep::kOverlay, s.has_direriz_name && IsChannelLink(s.direriz_id));
    }
    if (!switches.no_p2p_fwd) AddForwardSteps(order, s, ready);
    // The relay is flagged usable without a check, so unless no_tcp_fwd removes it, the list ends
    // in a usable step.
    if (!switches.no_tcp_fwd) order.Add(ChannelStep::kRelay, true);
    return order;
}

ChannelOrder MakeProbeOrder(const MemberChannelState& s, const ChannelSwitches& switches, const P2PReadiness& ready)
{
    ChannelOrder order;
    if (s.force_forward == 0 || s.force_forward == 5) {
        MemberChannelState no_kcp = s;
        // Clearing weak in a copy makes the KCP condition in AddP2PSteps fail, while the caller's
        // state stays as it was.
        no_kcp.weak = false;
        AddP2PSteps(order, no_kcp, s.force_forward == 5 || switches.p2p_tcp_first);
    }
    if (!switches.no_p2p_fwd) {
        order.Add(ChannelStep::kRelayP2P, IsChannelLink(s.relay_p2p_id));
        P2PReadiness ipv4 = ready;
        // With udp6 off, fwd_id6 cannot make the UDP forward step usable; the step is still
        // listed, flagged by the IPv4 side alone.
        ipv4.udp6 = false;
        AddForwardSteps(order, s, ipv4);
    }
    order.Add(ChannelStep::kRelay, true);
    return order;
}

EConnectType ConnectTypeOf(ChannelStep step, const MemberChannelState& s)
{
    switch (step) {
    case ChannelStep::kP2PKcp:
    case ChannelStep::kP2PUdp:
    case ChannelStep::kRelayP2P: return ECONNECT_P2P;
    case ChannelStep::kP2PTcp: return ECONNECT_TCP_P2P;
    // State 2 is the only one reported as going through the overlay's forwarder; other values
    // count as the plain overlay.
    case ChannelStep::kOverlay: return s.direriz_state == 2 ? ECONNECT_DIRERIZ_FORWARD : ECONNECT_DIRERIZ;
    case ChannelStep::kForwardUdp: return ECONNECT_P2P_FORWARD;
    case ChannelStep::kForwardTcp: return ECONNECT_P2P_TCP;
    case ChannelStep::kRelay: return ECONNECT_TCP_FORWARD;
    }
    return ECONNECT_TCP_FORWARD;
}

EConnectType ChannelOrder::ConnectType(const MemberChannelState& state) const
{
    // Unusable steps ahead of the first usable one are skipped. An order of UDP unusable, then
    // forward UDP usable, gives ECONNECT_P2P_FORWARD.
    for (uint8_t i = 0; i < count; ++i)
        if (usable[i]) return ConnectTypeOf(steps[i], state);
    return ECONNECT_TCP_FORWARD;
}

const char* ConnectTypeName(int type)
{
    switch (type) {
    case ECONNECT_TCP_FORWARD: return "tcp forward";
    case ECONNECT_P2P: return "p2p";
    case ECONNECT_P2P_FORWARD: return "p2p forward";
    case ECONNECT_P2P_TCP: return "p2p tcp";
    case ECONNECT_TCP_P2P: return "tcp p2p";
    case ECONNECT_DIRERIZ: return "direriz";
    case ECONNECT_DIRERIZ_FORWARD: return "direriz forward";
    default: return "unknown";
    }
}

// Declared with the member record; the forward type is the connect type of the
// member's channel order in network-layer mode, the overlay taken as running
// (a member only has an overlay id while it does).
EConnectType MyVPNGrpMbr::getForwardType(bool udpReady, bool tcpReady) const
{
    const MemberChannelState s = MemberChannelState::Of(*this);
    P2PReadiness ready;
    ready.udp4 = udpReady;
    ready.tcp = tcpReady;
    // This only lets the overlay step into the list; without a valid direriz_id and a name it
    // stays unusable and the type comes from a later step.
    ready.overlay = true;
    return MakeChannelOrder(false, s, ChannelSwitches::FromGlobals(), ready).ConnectType(s);
}
