// The network core's part of the daemon's state dump: members with their
// links and traffic, the P2P module's sessions, preset mirror addresses,
// traffic totals, what the frame paths dropped, the forward server and the
// driver.
#include <ostream>

#include "base/p2p_mirror_addr_type.h"
#include "core/network/link_diagnosis.h"
#include "core/network/vpn_network_base.h"
#include "core/network/vpn_stream_handle.h"

namespace {

const char* const kSeparator = "------------------------";

void TrafficLines(std::ostream& os, const char* direction, uint64_t id, const VpnTrafficData& t)
{
    os << direction << " traffic for member " << id << ": " << std::endl;
    os << "p2p流量udp :" << t.p2p_udp << std::endl;
    os << "p2p流量tcp :" << t.p2p_tcp << std::endl;
    os << "p2p服务器转发流量tcp :" << t.fwd_tcp << std::endl;
    os << "p2p服务器转发流量udp :" << t.fwd_udp << std::endl;
    os << "direriz 转发流量 :" << t.direriz_fwd << std::endl;
    os << "direriz p2p流量 :" << t.direriz_p2p << std::endl;
    os << "vpn服务器转发流量 :" << t.relay << std::endl;
    // The total is added up here from the seven counters printed above, so a new counter has to be
    // added both as a line and to this sum.
    os << "流量总和 :" << (t.p2p_udp + t.p2p_tcp + t.fwd_tcp + t.fwd_udp + t.direriz_fwd + t.direriz_p2p + t.relay)
       << std::endl;
}

}  // namespace

void VpnNetworkBase::Debug(std::ostream& os)
{
    // Each dump flips the forward printing switch as a side effect, so asking for a second dump
    // puts it back.
    g_print_forward = !g_print_forward.load();

    const uint32_t own = GetMemberID();
    std::list<MyVPNGrpMbr> members;
    m_memberMgr->GetMbrs(members);
    // Sorting touches only the local list and keeps the order of members stable between dumps,
    // which makes two of them easier to compare.
    members.sort([](const MyVPNGrpMbr& a, const MyVPNGrpMbr& b) { return a.id < b.id; });
    std::map<uint64_t, VpnTrafficData> sent, received;
    // The filter accepts each id, so the maps hold whatever was counted. A member absent from a
    // map simply gets no traffic lines for that direction.
    m_traffic.GetTrafficInfo(sent, received, [](uint64_t, std::string&) { return true; });
    IVpnP2PManager* p2p = m_vpnP2PManger.get();

    os << "*****group debug*****" << std::endl;
    os << "my id : " << own << std::endl;
    os << "member info -> " << std::endl;
    for (const MyVPNGrpMbr& m : members) {
        os << kSeparator << std::endl;
        // The +++ prefix marks this node's own entry.
        os << (m.id == own ? "+++id : " : "id : ") << m.id << std::endl;
        os << "user : " << m.name << std::endl;
        os << "online status : " << (m.online ? 1 : 0) << std::endl;
        os << "ip : " << m.ip << std::endl;
        os << "sn/machine: " << m.sn << std::endl;
        os << "lan ip : " << m.lan_ip << std::endl;
        os << "lan mask : " << m.lan_mask << std::endl;
        os << "connect type : " << ConnectTypeName(m.connect_type) << std::endl;
        os << "is force forward : " << (m.force_forward ? "yes" : "no") << std::endl;
        os << "public port : " << m.p2p_port << std::endl;
        os << "local port : " << m.p2p_port2 << std::endl;
        os << "is kcp : " << (m.kcp ? "yes" : "no") << std::endl;
        if (auto it = sent.find(m.id); it != sent.end()) TrafficLines(os, "upload", m.id, it->second);
        if (auto it = received.find(m.id); it != received.end()) TrafficLines(os, "download", m.id, it->second);
        // An id equal to kNoChannelLink means the member has no such link, so its line is left out
        // instead of printing the marker value.
        if (m.p2p_id != kNoChannelLink) os << "p2p id : " << m.p2p_id << std::endl;
        if (m.relay_p2p_id != kNoChannelLink) os << "relay p2p id : " << m.relay_p2p_id << std::endl;
        if (m.p2p_id_tcp != kNoChannelLink) os << "tcp p2p id : " << m.p2p_id_tcp << std::endl;
        std::string ip;
        uint16_t port = 0;
        // The address is printed only when the lookup succeeds, and the checks before it keep a
        // missing module or link id from being queried.
        if (p2p && m.p2p_id != kNoChannelLink && p2p->GetP2PProps(m.p2p_id, ip, port))
            os << "public ip : " << ip << " port : " << port << std::endl;
        if (m.id != own && m.link_diag) {
            const uint32_t avg = m.link_diag->get_avg_delay();
            const uint32_t max = m.link_diag->get_max_delay();
            unsigned total = 0, lost = 0, answered = 0;
            m.link_diag->get_lose(total, lost, answered);
            // kNoDelay is a marker for nothing measured, not a time, so it is printed as "no
            // check". The delays and the counts are read in separate calls, and a probe in between
            // may show in one but not the other.
            if (avg == link_diagnosis::kNoDelay)
                os << "avg delay : no check" << std::endl;
            else
                os << "avg delay : " << avg << std::endl;
            if (max == link_diagnosis::kNoDelay)
                os << "max delay : no check" << std::endl;
            else
                os << "max_delay : " << max << std::endl;
            os << "total ping count : " << total << std::endl;
            os << "lose ping count : " << lost << std::endl;
        }
    }

    os << kSeparator << std::endl;
    {
        std::string ip;
        uint16_t port = 0;
        // Without a P2P module the line still appears, with an empty address and port 0.
        if (p2p) p2p->GetPublicAddress(ip, port);
        os << "my public address:" << ip << " port:" << port << std::endl;
    }
    os << kSeparator << std::endl;

    // The lists stay empty when there is no P2P module, so the section headings below are printed
    // either way and the layout of the dump does not change.
    std::list<std::pair<std::string, uint32_t>> connecting, connected;
    std::list<p2p_connection> udp_links, tcp_links;
    if (p2p) {
        p2p->GetBaseConnections(connecting, connected);
        p2p->GetP2PConnections(udp_links);
        p2p->GetTcpP2PConnections(tcp_links);
    }
    os << "connecting sessions" << std::endl;
    for (const auto& [address, id] : connecting) os << "ip port=" << address << " session id=" << id << std::endl;
    os << kSeparator << std::endl;
    os << "connected sessions" << std::endl;
    for (const auto& [address, id] : connected) os << "ip port=" << address << " session id=" << id << std::endl;
    os << kSeparator << std::endl;
    os << "p2p server session id = " << (p2p ? p2p->GetSvrSessionId() : 0) << std::endl;
    os << kSeparator << std::endl;
    os << "p2p info" << std::endl;
    for (const p2p_connection& c : udp_links)
        os << "member id=" << c.member_id << " ip=" << c.address << " port=" << c.port << std::endl;
    os << kSeparator << std::endl;
    os << "tcp p2p info" << std::endl;
    for (const p2p_connection& c : tcp_links)
        os << "member id=" << c.member_id << " peer=" << c.address << ":" << c.port << std::endl;
    os << kSeparator << std::endl;

    os << "p2p mirror preset info" << std::endl;
    // The bound is written out here, covering types 0 to 7, so a further address type would not
    // show up until it is raised.
    for (int type = 0; type < 8; ++type) {
        std::string address;
        uint16_t port = 0;
        // The label goes out before the lookup, so a type without an address still gets a line,
        // ending in "none".
        os << get_p2p_mirror_preset_addr_type_desc(type) << " : ";
        if (m_services.mirror_addrs && m_services.mirror_addrs->get_mirror_addr(type, address, port))
            os << "ip = " << address << ", port = " << port << std::endl;
        else
            os << "none" << std::endl;
    }
    os << kSeparator << std::endl;

    uint64_t total_received = 0, total_sent = 0;
    // The received total comes first in this call, although the sent one is printed first. Both
    // are uint64_t, so the compiler would not notice a swap.
    GetTotalTraffic(total_received, total_sent);
    os << "traffic info" << std::endl;
    os << "send traffic=" << total_sent << std::endl;
    os << "recv traffic=" << total_received << std::endl;
    os << kSeparator << std::endl;

    // Every frame a path gave up on is counted somewhere; the dump is where
    // a user's report shows them while the daemon runs.
    os << "drop info" << std::endl;
    // The reference is held while both counters are read, and without a relay stream they are
    // shown as 0.
    const CRefObj<VpnStreamHandle> relay = StreamHandle();
    os << "relay frames dropped : " << (relay ? relay->DroppedFrames() : 0) << std::endl;
    os << "relay received frames dropped : " << (relay ? relay->DroppedInboundFrames() : 0) << std::endl;
    // The loop runs over the verdicts up to kCount and skips kPass, which is no drop. A new
    // verdict placed before kCount is listed without a change here, though InboundVerdictName has
    // to know it.
    for (size_t v = 0; v < static_cast<size_t>(InboundVerdict::kCount); ++v) {
        const auto why = static_cast<InboundVerdict>(v);
        if (why == InboundVerdict::kPass) continue;
        os << "inbound frames dropped (" << InboundVerdictName(why) << ") : " << GetInboundDrops(why) << std::endl;
    }
    if (p2p) p2p->DebugDrops(os);
    os << kSeparator << std::endl;

    const VpnClientSession session = GetSession();
    // The id is read once, so the number, the +++ mark and the online state on the line below
    // refer to the same host. An id of 0 never gets the mark.
    const uint32_t fwd_host = m_nFwdHostId;
    os << "current forward server(p2pserver) info" << std::endl;
    os << "address(ipv4) = " << session.p2p_address << std::endl;
    os << "address(ipv6) = " << session.p2p_address6 << std::endl;
    os << "supporter host id = " << fwd_host << (fwd_host != 0 && fwd_host == own ? "+++" : "")
       << (m_memberMgr->MemberIsOnline(fwd_host) ? "(online)" : "(offline)") << std::endl;
    os << kSeparator << std::endl;

    // The shared pointer keeps the driver alive until its own dump has finished, even if the
    // network lets go of it meanwhile.
    if (std::shared_ptr<IVpnEthernetDriver> driver = GetDriver())
        driver->Debug(os);
    else
        os << "vpn ethernet driver is not initialized" << std::endl;
    os << kSeparator << std::endl;
}
