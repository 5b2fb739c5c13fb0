/*
 * Decides which Ethernet frames may leave for other members and remembers flows, so that one let
 * through keeps passing. An outgoing frame is tied to a member by its destination MAC, then passes
 * on a live reply or connection record, or else on the verdict of the first strategy entry that
 * fits; readable frames that arrive leave the reply records. A rebuild turns strategies and
 * resources into entries and bypass routes without holding the filter's locks, swaps the entries
 * in while clearing the flow tables, then installs the routes. Only the swap holds several locks
 * at once: connection, entry, reply.
 */
#include "core/network/vpn_filter_mgr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/clock.h"
#include "base/weekly_windows.h"
#include "core/network/vpn_member_mgr.h"
#include "vpn/vpn_public_func.h"

namespace {

constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr size_t kEthHeader = 14;
constexpr uint16_t kEtherArp = 0x0806;
constexpr size_t kMinIpHeader = 20;
constexpr int kDataConnectionScheme = 3;
constexpr uint32_t kHostMask = 0xFFFFFFFFu;

using Guard = CAutoLockEx<CMutexLock>;

// Packs a flow into one integer: protocol from bit 48, port in bits 32 to 47, address in the low
// 32. TCP (6) to port 443 (0x01BB) gives 0x000601BB followed by the address. GetConnections
// unpacks this layout, so the two must change together.
uint64_t FlowKey(uint8_t protocol, uint32_t address, uint16_t port)
{
    return uint64_t{protocol} << 48 | uint64_t{port} << 32 | address;
}

// Leaves out the port because later fragments carry none. These keys have a different layout from
// FlowKey and belong only in m_fragmentPeers.
uint64_t PeerKey(uint8_t protocol, uint32_t address) { return uint64_t{protocol} << 32 | address; }

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The address is already in network byte order, as inet_ntop expects, so it must not be swapped
// first.
std::string Dotted(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace

// What the hooks read of an Ethernet frame carrying IPv4.
struct VpnFilterMgr::Frame {
    // JudgeOutgoing drops a frame with any result but kOk, while OnWriteVNCFrame lets it pass
    // without a record.
    enum Kind { kOk, kNotIpv4, kShort, kOtherProtocol };
    uint8_t protocol = 0;
    uint32_t src = 0, dst = 0;  // network byte order
    uint16_t sport = 0, dport = 0;
    bool later_fragment = false;  // no transport header in it

    // Ports come after the header's own length (IHL x 4), so options do not
    // shift them; every read is inside `len`.
    Kind Parse(const uint8_t* d, size_t len)
    {
        // The EtherType sits at byte 12, after the two MAC addresses.
        if (len < kEthHeader || Be16(d + 12) != 0x0800) return kNotIpv4;
        if (len < kEthHeader + kMinIpHeader) return kShort;
        const uint8_t* ip = d + kEthHeader;
        const size_t ihl = size_t{ip[0] & 0x0Fu} * 4;
        // A first byte of 0x46 means version 4 and a 24-byte header, which puts the ports at frame
        // offset 14 + 24 = 38. Anything under 20 bytes is malformed.
        if ((ip[0] >> 4) != 4 || ihl < kMinIpHeader || len < kEthHeader + ihl) return kShort;
        protocol = ip[9];
        std::memcpy(&src, ip + 12, 4);
        std::memcpy(&dst, ip + 16, 4);
        if (protocol != kIcmp && protocol != kTcp && protocol != kUdp) return kOtherProtocol;
        // The low 13 bits are the fragment offset. A first fragment has offset 0 even with its
        // more-fragments flag set, so its ports are still read below.
        later_fragment = (Be16(ip + 6) & 0x1FFF) != 0;
        // Both ports stay 0 here, and ICMP flows are therefore keyed with port 0.
        if (later_fragment || protocol == kIcmp) return kOk;
        if (len < kEthHeader + ihl + 4) return kShort;
        sport = Be16(ip + ihl);
        dport = Be16(ip + ihl + 2);
        return kOk;
    }
};

// The result of a rebuild, put together before any packet can see it. by_member holds raw pointers
// to objects that entries owns; growing the vector moves only the owning pointers, so they stay
// valid, but both containers must be swapped and destroyed together.
struct VpnFilterMgr::Built {
    std::vector<std::unique_ptr<VpnFilterResource>> entries;
    std::unordered_map<uint32_t, std::vector<const VpnFilterResource*>> by_member;
    std::vector<BYPASS_ROUTE> routes;
    void Append(std::unique_ptr<VpnFilterResource> e)
    {
        // Must come before the move, which leaves e empty.
        by_member[e->host_id].push_back(e.get());
        entries.push_back(std::move(e));
    }
};

// ---- matchers ---------------------------------------------------------------------------

bool VpnFilterPacketBase::MatchResouce(uint8_t proto, uint32_t, uint16_t, uint32_t dst, uint16_t dport,
                                       const char*) const
{
    // Protocol 0 is a wildcard that also skips the address and port checks. Otherwise ICMP arrives
    // with port 0, so an ICMP rule matches only if its range includes 0.
    if (protocol == 0) return true;
    return protocol == proto && address == dst && lowest <= dport && dport <= highest;
}

// Judges by protocol, address and port range alone; the URL is passed on, but the base matcher
// does not read it.
bool VpnFilterPacketHttp::MatchResouce(uint8_t proto, uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport,
                                       const char* url) const
{
    return VpnFilterPacketBase::MatchResouce(proto, src, sport, dst, dport, url);
}

// ---- flow tables --------------------------------------------------------------------------

bool VpnFilterMgr::FlowTable::Touch(uint64_t key, uint64_t now)
{
    // order_ lists records from least to most recently seen, and index_ maps each key to its list
    // node. Every change must keep the two in step. An expired record counts as absent and is
    // removed on the spot.
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    if (Expired(it->second->second, now)) {
        order_.erase(it->second);
        index_.erase(it);
        return false;
    }
    it->second->second = now;
    // Splicing relinks the node without copying it, so the iterator held in index_ stays valid.
    order_.splice(order_.end(), order_, it->second);
    return true;
}

void VpnFilterMgr::FlowTable::Put(uint64_t key, uint64_t now)
{
    if (auto it = index_.find(key); it != index_.end()) {
        it->second->second = now;
        order_.splice(order_.end(), order_, it->second);
        return;
    }
    // Makes room by dropping the least recently seen records. The check for an empty list ends the
    // loop even if the capacity is 0.
    while (index_.size() >= cap_ && !order_.empty()) {
        index_.erase(order_.front().first);
        order_.pop_front();
    }
    order_.emplace_back(key, now);
    index_.emplace(key, std::prev(order_.end()));
}

// Moves a live record to another key and refreshes it; returns false when the source is absent or
// expired.
bool VpnFilterMgr::FlowTable::Rekey(uint64_t from, uint64_t to, uint64_t now)
{
    if (!Touch(from, now)) return false;
    auto it = index_.find(from);
    Order::iterator node = it->second;
    index_.erase(it);
    // A record already under the target key has to go first, since emplace would not replace it
    // and its list node would be left without an index entry.
    if (auto existing = index_.find(to); existing != index_.end()) {
        order_.erase(existing->second);
        index_.erase(existing);
    }
    // The node carries its key because eviction and sweeping use it to find the index entry.
    node->first = to;
    index_.emplace(to, node);
    return true;
}

void VpnFilterMgr::FlowTable::MaybeSweep(uint64_t now)
{
    // At most one sweep per kSweepMs, unless the tick has gone backwards, which starts one at
    // once.
    if (now >= last_sweep_ && now - last_sweep_ < kSweepMs) return;
    last_sweep_ = now;
    // Least recently seen first: the sweep stops at the first fresh record.
    while (!order_.empty() && now >= order_.front().second && now - order_.front().second > kTrackMs) {
        index_.erase(order_.front().first);
        order_.pop_front();
    }
}

void VpnFilterMgr::FlowTable::Clear()
{
    order_.clear();
    index_.clear();
    last_sweep_ = 0;
}

// ---- the manager ------------------------------------------------------------------------------

VpnFilterMgr::VpnFilterMgr(IBypassInterface* bypass, VpnMemberMgr& members) : m_members(members), m_bypass(bypass)
{
}

VpnFilterMgr::~VpnFilterMgr() = default;

// AddRoute reads the member id during a rebuild, so set it beforehand; changing it later does not
// recompute routes already built.
void VpnFilterMgr::SetNetworkType(uint32_t group_type, uint32_t member_id)
{
    m_networkType.store(static_cast<int32_t>(group_type), std::memory_order_relaxed);
    m_memberId.store(static_cast<int32_t>(member_id), std::memory_order_relaxed);
}

bool VpnFilterMgr::OnReadVNCFrame(IBuffer* frame)
{
    if (!Active()) return true;
    if (!frame || !frame->GetPointer()) return false;
    return JudgeOutgoing(reinterpret_cast<const uint8_t*>(frame->GetPointer()), frame->GetSize());
}

bool VpnFilterMgr::JudgeOutgoing(const uint8_t* d, size_t len)
{
    if (!Active()) return true;
    if (!d || len < kEthHeader) return false;
    // A broadcast belongs to no single member, so it must pass before the MAC lookup, which would
    // fail and drop it.
    if (IsBroadcastMac(d)) return true;
    _MACADDR mac;
    std::memcpy(mac.b, d, 6);
    unsigned member_id = 0;
    if (!m_members.GetIDByMac(mac, member_id)) return false;
    // A tap-style driver also hands over ARP, which carries no traffic and
    // which members need to answer each other. Any other type (IPv6) cannot
    // be judged, so it stays out of the network.
    if (Be16(d + 12) == kEtherArp) return true;
    Frame f;
    if (f.Parse(d, len) != Frame::kOk) return false;
    // Without ports, a later fragment can only be judged by protocol and destination. It passes if
    // an accepted packet left a live peer record there; one that overtakes its first fragment
    // finds none and is dropped, unless earlier traffic left a record.
    if (f.later_fragment) {
        Guard g(m_connLock);
        return m_fragmentPeers.Touch(PeerKey(f.protocol, f.dst), ClockTickMs());
    }
    // Known flows skip the strategy entries. Each helper releases its own lock before returning,
    // so taking m_connLock below does not nest. The peer record is refreshed here so that
    // fragments of a long flow keep passing.
    if (JudgeReplyPacket(f.protocol, f.dst, f.dport) || JudgeConnTrack(f.protocol, f.dst, f.dport)) {
        Guard g(m_connLock);
        m_fragmentPeers.Put(PeerKey(f.protocol, f.dst), ClockTickMs());
        return true;
    }
    bool data_connection = false;
    if (!AllowPass(member_id, f.protocol, f.src, f.sport, f.dst, f.dport, data_connection)) return false;
    AddConnTrack(f.protocol, f.dst, f.dport);
    // Port 0 stands for a data connection still to come. After a control flow to port 2100 is
    // allowed, the first TCP flow to, say, port 50000 takes this record over in JudgeConnTrack; a
    // flow to 50001 then finds no such record and goes to the entries.
    if (data_connection) AddConnTrack(f.protocol, f.dst, 0);
    return true;
}

bool VpnFilterMgr::OnWriteVNCFrame(const char* data, unsigned len)
{
    if (!Active()) return true;
    if (!data || len < kEthHeader) return false;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(data);
    if (IsBroadcastMac(d)) return true;
    Frame f;
    // Frames that arrive always pass (the sending member's filter judged
    // them); only a whole, readable one leaves a record.
    if (f.Parse(d, len) != Frame::kOk || f.later_fragment) return true;
    const uint64_t now = ClockTickMs();
    Guard g(m_replyLock);
    m_replies.MaybeSweep(now);
    m_replies.Put(FlowKey(f.protocol, f.src, f.protocol == kIcmp ? 0 : f.sport), now);
    return true;
}

bool VpnFilterMgr::JudgeReplyPacket(uint8_t protocol, uint32_t address, uint16_t port)
{
    const uint64_t now = ClockTickMs();
    Guard g(m_replyLock);
    m_replies.MaybeSweep(now);
    return m_replies.Touch(FlowKey(protocol, address, port), now);
}

bool VpnFilterMgr::JudgeConnTrack(uint8_t protocol, uint32_t address, uint16_t port)
{
    const uint64_t now = ClockTickMs();
    Guard g(m_connLock);
    m_connections.MaybeSweep(now);
    m_fragmentPeers.MaybeSweep(now);
    if (m_connections.Touch(FlowKey(protocol, address, port), now)) return true;
    // A data connection opened by its control flow: the first TCP flow to
    // another port of the address takes the record over, tied to its port.
    return protocol == kTcp && port != 0 &&
           m_connections.Rekey(FlowKey(protocol, address, 0), FlowKey(protocol, address, port), now);
}

void VpnFilterMgr::AddConnTrack(uint8_t protocol, uint32_t address, uint16_t port)
{
    const uint64_t now = ClockTickMs();
    Guard g(m_connLock);
    m_connections.Put(FlowKey(protocol, address, port), now);
    m_fragmentPeers.Put(PeerKey(protocol, address), now);
}

// Call with m_entryLock held, because the cached time fields have no lock of their own.
bool VpnFilterMgr::TimeHolds(const VpnFilterStrategyItem& item)
{
    const uint64_t tick = ClockTickMs();
    const uint64_t advanced = tick > item.clock_point ? tick - item.clock_point : 0;
    // Uses the server's time plus the ticks since it was taken, not the local wall clock. With
    // server_time 1000, clock_point 5000 and a tick of 65999, 60999 ms have passed, giving 1060. A
    // tick before clock_point counts as no time passed.
    const int64_t now = item.server_time + static_cast<int64_t>(advanced / 1000);
    // Converts to local time only when the second changes, as this runs for each entry tried.
    // 14:30:05 becomes 52205 seconds into the day.
    if (now != m_timeSecond) {
        std::tm tm{};
        ClockLocalTime(now, tm);
        m_timeSecond = now;
        m_timeWday = tm.tm_wday;
        m_timeOfDay = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    }
    return weekly_windows::InTime(m_timeWday, m_timeOfDay, item.weeks, item.day_windows, item.overnight_windows);
}

bool VpnFilterMgr::AllowPass(uint32_t member_id, uint8_t protocol, uint32_t src, uint16_t sport, uint32_t dst,
                             uint16_t dport, bool& data_connection)
{
    data_connection = false;
    Guard g(m_entryLock);
    auto it = m_byMember.find(member_id);
    if (it == m_byMember.end()) return false;
    // The first entry whose time and matcher both hold decides, allow or deny, so the order in
    // which Build appends entries is their priority. An entry without a matcher covers all traffic
    // to the member.
    for (const VpnFilterResource* e : it->second) {
        if (!TimeHolds(e->item)) continue;
        if (e->matcher && !e->matcher->MatchResouce(protocol, src, sport, dst, dport, nullptr)) continue;
        data_connection = e->matcher && e->matcher->data_connection;
        return e->item.allow;
    }
    // No entry fits, so the packet is refused; the same goes for a member without entries.
    return false;
}

// ---- rebuilds ------------------------------------------------------------------------------------

void VpnFilterMgr::AddRoute(Built& b, const net_resource_strategy::VpnNetResource& r, uint32_t address)
{
    // Resources on this member itself need no route.
    if (r.host_id == static_cast<uint32_t>(m_memberId.load(std::memory_order_relaxed))) return;
    VpnMemberMgr::member_ptr m = m_members.GetMbrByID(r.host_id);
    // Routes lead only through known members whose dev_type reads as 2, and not to the member's
    // own virtual address, which would be its own gateway.
    if (!m || std::atoi(m->dev_type.c_str()) != 2 || m->vip == address) return;
    BYPASS_ROUTE route(address, kHostMask, m->vip);
    // Called once per address and rule, so several rules on one address would otherwise repeat the
    // route.
    for (const BYPASS_ROUTE& have : b.routes)
        if (have.target == route.target && have.gateway == route.gateway) return;
    b.routes.push_back(std::move(route));
}

void VpnFilterMgr::AddResourceBypass(Built& b, const VpnFilterStrategyItem* item,
                                     const net_resource_strategy::VpnNetResource& r, uint32_t host_id)
{
    // Gives one entry per address and rule: two addresses with three rules make six. A resource
    // without rules yields neither entries nor routes.
    for (uint32_t a : r.addresses) {
        for (const net_resource_strategy::VpnNetResourceRule& rule : r.rules) {
            // A denied resource gets no route. Without a strategy item only the route is wanted,
            // so the loop goes on before making an entry.
            if (!item || item->allow) AddRoute(b, r, a);
            if (!item) continue;
            auto e = std::make_unique<VpnFilterResource>();
            e->item = *item;
            e->host_id = host_id;
            const bool data = r.scheme == kDataConnectionScheme;
            if (r.scheme == 1 || r.scheme == 2)
                e->matcher = std::make_unique<VpnFilterPacketHttp>(rule.protocol, rule.lowest, a, data, rule.highest,
                                                                   r.address, Dotted(a));
            else
                e->matcher = std::make_unique<VpnFilterPacketBase>(rule.protocol, rule.lowest, a, data, rule.highest);
            // An ICMP rule of an allowed resource with open_icmp unset becomes a deny entry, which
            // ends the search in AllowPass instead of falling through to later entries. A deny
            // strategy stays a deny.
            if (rule.protocol == kIcmp) e->item.allow = item->allow && r.open_icmp;
            b.Append(std::move(e));
        }
    }
}

VpnFilterMgr::Built VpnFilterMgr::Build(int64_t server_time, uint64_t clock_point,
                                        const std::vector<access_strategy>* strategies,
                                        const VpnNetResourceTable& resources)
{
    Built b;
    // Without strategies the result holds routes only and no entries.
    if (!strategies) {
        for (const auto& [host, r] : resources)
            if (host != 0) AddResourceBypass(b, nullptr, r, host);
        return b;
    }
    for (const access_strategy& s : *strategies) {
        VpnFilterStrategyItem item;
        std::memcpy(item.weeks, s.weeks, sizeof item.weeks);
        item.day_windows = s.day_windows;
        item.overnight_windows = s.overnight_windows;
        item.server_time = server_time;
        item.clock_point = clock_point;
        item.allow = s.action == 1;
        for (uint32_t h : s.targets) {
            if (h == 0) continue;
            // Comparing sizes afterwards tells whether this strategy produced any entry for the
            // member.
            const size_t before = b.entries.size();
            bool governed = false;
            auto [first, last] = resources.equal_range(h);
            for (auto it = first; it != last; ++it) {
                if (!it->second.strategy_ids.count(s.strategy_id)) continue;
                governed = true;
                AddResourceBypass(b, &item, it->second, it->second.host_id);
            }
            // An allow that governs resources on the member opens those
            // resources only, even when none of them resolved: opening the
            // whole member instead would let everything through. A deny keeps
            // its whole-member entry when its resources gave none.
            if (b.entries.size() != before || (governed && item.allow)) continue;
            // The matcher stays null, which makes this entry cover the whole member.
            auto e = std::make_unique<VpnFilterResource>();
            e->item = item;
            e->host_id = h;
            b.Append(std::move(e));
        }
    }
    return b;
}

// Takes all three locks so that entries and flow tables change as one step. Emptying the tables
// sends running flows back through AllowPass under the new entries. The old entries end up in b
// and are freed by the caller, after the locks are released.
void VpnFilterMgr::SwapIn(Built& b)
{
    Guard c(m_connLock);
    Guard e(m_entryLock);
    Guard r(m_replyLock);
    m_connections.Clear();
    m_fragmentPeers.Clear();
    m_entries.swap(b.entries);
    m_byMember.swap(b.by_member);
    // No real second equals this value, so the next TimeHolds works out the local time again.
    m_timeSecond = INT64_MIN;
    m_replies.Clear();
}

void VpnFilterMgr::InstallRoutes(uint32_t route_tag, std::vector<BYPASS_ROUTE> routes)
{
    // Held across the calls to m_bypass so that two rebuilds cannot interleave their updates. The
    // mutex is not recursive, so those calls must not come back into GetInstalledRoutes or Reset
    // on the same thread.
    std::lock_guard<std::mutex> l(m_routeMutex);
    std::vector<BYPASS_ROUTE> gone;
    for (const BYPASS_ROUTE& old : m_installedRoutes) {
        const bool kept = std::any_of(routes.begin(), routes.end(), [&](const BYPASS_ROUTE& r) {
            return r.target == old.target && r.gateway == old.gateway;
        });
        if (!kept) gone.push_back(old);
    }
    // Deletes what is gone, then adds the whole new list, including routes already installed.
    // Going from {A, B} to {B, C} deletes A and adds B and C.
    if (m_bypass && !gone.empty()) m_bypass->UpdateBypassInfo(gone, BYPASS_DELETE, route_tag);
    if (m_bypass && !routes.empty()) m_bypass->UpdateBypassInfo(routes, BYPASS_ADD, route_tag);
    m_installedRoutes = std::move(routes);
}

void VpnFilterMgr::SetStrategyResource(uint32_t route_tag, int64_t server_time, uint64_t clock_point,
                                       const std::vector<access_strategy>& strategies,
                                       const VpnNetResourceTable& resources)
{
    Built b = Build(server_time, clock_point, &strategies, resources);
    // SwapIn exchanges only the entries, so the routes are taken out first and installed once
    // packets are judged by the new set.
    std::vector<BYPASS_ROUTE> routes = std::move(b.routes);
    SwapIn(b);
    InstallRoutes(route_tag, std::move(routes));
}

void VpnFilterMgr::SetResource(uint32_t route_tag, const VpnNetResourceTable& resources)
{
    Built b = Build(0, 0, nullptr, resources);
    std::vector<BYPASS_ROUTE> routes = std::move(b.routes);
    SwapIn(b);
    InstallRoutes(route_tag, std::move(routes));
}

// Clears entries, flow records and the list of installed routes. m_bypass is not called, so a
// later InstallRoutes has no memory of the earlier routes and deletes none of them.
void VpnFilterMgr::Reset()
{
    Built empty;
    SwapIn(empty);
    std::lock_guard<std::mutex> l(m_routeMutex);
    m_installedRoutes.clear();
}

// ---- figures ------------------------------------------------------------------------------------

std::vector<BYPASS_ROUTE> VpnFilterMgr::GetInstalledRoutes()
{
    std::lock_guard<std::mutex> l(m_routeMutex);
    return m_installedRoutes;
}

size_t VpnFilterMgr::EntryCount()
{
    Guard g(m_entryLock);
    return m_entries.size();
}

// May include expired records that no lookup or sweep has removed yet.
size_t VpnFilterMgr::ReplyRecordCount()
{
    Guard g(m_replyLock);
    return m_replies.size();
}

size_t VpnFilterMgr::ConnectionCount()
{
    Guard g(m_connLock);
    return m_connections.size();
}

std::vector<ConnTrackItem> VpnFilterMgr::GetConnections()
{
    std::vector<ConnTrackItem> out;
    Guard g(m_connLock);
    m_connections.ForEach([&out](uint64_t key, uint64_t seen) {
        ConnTrackItem c;
        // Reverses FlowKey; the narrowing casts cut off the fields above. Port 0 marks an ICMP
        // flow or a data connection still awaited, and the address stays in network byte order.
        c.protocol = static_cast<uint8_t>(key >> 48);
        c.port = static_cast<uint16_t>(key >> 32);
        c.address = static_cast<uint32_t>(key);
        c.last_seen = seen;
        out.push_back(c);
    });
    return out;
}
