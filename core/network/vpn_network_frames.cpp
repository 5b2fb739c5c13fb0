// The network core's frame paths: frames from members into the virtual
// interface (with the source check and the traffic figures), frames from the
// host out on the channel order of their member, the forward-server attempts
// with their relogin throttles, the forward records and the connect type.
//
// Threads: frames out run on the driver's sender thread, frames in on the
// thread of their channel, the connect type and the forward task on the
// reactor. A frame is decided on one copy of its member's channel fields taken
// under the member table's lock; no lock is held while a channel sends.
#include <cstring>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/network/channel_order.h"
#include "core/network/vpn_network_base.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/vpn_public_func.h"

using namespace vpnmsg;

// While set, _ForwardProcess logs which channel took a frame. It is read without ordering on the
// frame path, as seeing the switch one frame late only costs or adds a log line.
std::atomic<bool> g_print_forward{false};

namespace {

// Each interval must be fully exceeded before a throttle grants again: Take compares now with last
// + interval, so after a UDP relogin at 1000 the next one is granted at 6001, not at 6000.
constexpr uint64_t kUdpReloginIntervalMs = 5000;
constexpr uint64_t kTcpReloginIntervalMs = 15000;
constexpr uint64_t kForwardTraceIntervalMs = 10000;
// The period after which _ForwardTask arms itself again, and so the longest a forward record
// normally waits before it is pushed.
constexpr uint32_t kForwardTaskMs = 10000;

// Puts the first byte on top, so 02:00:00:00:00:01 becomes 0x020000000001. m_nOwnMac has to be
// packed in the same order, or the compare in OnReceiveEthernetFrame never matches.
uint64_t MacBits(const uint8_t* b)
{
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = v << 8 | b[i];
    return v;
}

// Reads six bytes without a length check. The callers test for 14 bytes first, which covers the
// destination at offset 0 and the source at offset 6.
_MACADDR MacAt(const uint8_t* b)
{
    _MACADDR m;
    std::memcpy(m.b, b, 6);
    return m;
}


}  // namespace

// ---- relogin throttles ----------------------------------------------------------------

bool ReloginThrottle::Take(uint64_t now_ms, uint64_t interval_ms, uint32_t& count)
{
    // Without a grant since Reset there is no last time to measure from, so that case skips the
    // interval and goes through used_ instead.
    if (used_.load(std::memory_order_acquire)) {
        const uint64_t last = last_ms_.load(std::memory_order_relaxed);
        if (now_ms <= last + interval_ms) return false;
        uint64_t expected = last;
        // Several sender threads can read the same last time and all find the interval over. The
        // exchange lets one of them move it on; the others return false and leave count as it was.
        if (!last_ms_.compare_exchange_strong(expected, now_ms, std::memory_order_relaxed)) return false;
    } else {
        bool expected = false;
        if (!used_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
        last_ms_.store(now_ms, std::memory_order_relaxed);
    }
    // fetch_add hands back the old value, so the first grant after Reset reports 1. The callers
    // only log count after a grant, as a refusal does not write it.
    count = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    return true;
}

// Clearing used_ lets the next Take through without waiting for the interval.
void ReloginThrottle::Reset()
{
    used_.store(false, std::memory_order_release);
    last_ms_.store(0, std::memory_order_relaxed);
    count_.store(0, std::memory_order_relaxed);
}

// Covers the four relogin throttles; no_forward4 and no_forward6, which limit the "not support
// forward" warnings, keep their state.
void ForwardThrottles::Reset()
{
    udp4.Reset();
    udp6.Reset();
    tcp_nl.Reset();
    tcp_dll.Reset();
}

// One set for the whole process: two cores in it would share the intervals, so a relogin granted
// to one holds back the other. The local static is built on first use, which C++ makes safe
// between threads.
ForwardThrottles& ProcessForwardThrottles()
{
    static ForwardThrottles throttles;
    return throttles;
}

// ---- frames in --------------------------------------------------------------------------

// The member table and bypass routes as the source check sees them.
class VpnNetworkBase::InboundDirectory : public IInboundDirectory {
public:
    // Holds a plain reference, so it must not outlive the core. OnReceiveEthernetFrame makes one
    // on its stack for a single check.
    explicit InboundDirectory(VpnNetworkBase& core) : core_(core) {}
    bool MemberById(uint32_t id, InboundMember& out) override
    {
        // The shared pointer keeps the record alive while its fields are copied out, even if the
        // table drops the member meanwhile. When there is no such member, out stays untouched.
        VpnMemberMgr::member_ptr m = core_.m_memberMgr->GetMbrByID(id);
        if (!m) return false;
        out.id = m->id;
        out.vip = m->vip;
        out.lan_net = m->lan_ip_addr & m->lan_mask_addr;
        out.lan_mask = m->lan_mask_addr;
        return true;
    }
    bool OwnerOfAddress(uint32_t ip, bool exact, uint32_t& id) override
    {
        VpnMemberMgr::member_ptr m = core_.m_memberMgr->GetMbrByIP(ip, exact);
        if (!m) return false;
        id = m->id;
        return true;
    }
    bool BypassGateway(uint32_t ip, uint32_t& gateway) override
    {
        unsigned gw = 0;
        if (!core_.QueryGatewayByTarget(ip, gw)) return false;
        gateway = gw;
        return true;
    }

private:
    VpnNetworkBase& core_;
};

bool VpnNetworkBase::OnReceiveEthernetFrame(const void* frame, unsigned long length, IBuffer* buffer,
                                            uint32_t source, uint16_t channel, uint8_t protocol)
{
    // An Ethernet header takes 14 bytes: two MACs of six and a two-byte type. The source MAC is
    // read at offset 6 below, so a shorter frame has to end here.
    if (!frame || length < 14) return false;
    std::shared_ptr<IVpnEthernetDriver> driver = GetDriver();
    if (!driver) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(frame);
    // The member to charge the frame to. It stays 0 in mode 2 when the caller gave no source, and
    // the frame is then written without being counted here.
    uint32_t count_as = 0;
    // Mode 2 is the one whose outgoing frames take the DLL path in OnReadVNCFrame. Here it binds
    // source MACs to members; the other modes check the source through the directory instead.
    if (m_nVncMode.load(std::memory_order_relaxed) == 2) {
        if (source != 0) {
            // A member may bind the MACs of hosts behind it, never the own MAC
            // of another member or of this client.
            const _MACADDR mac = MacAt(bytes + 6);
            // Looked up on its own before the MAC is bound, so that an unknown sender and a
            // refused MAC are counted under different verdicts.
            if (!m_memberMgr->GetMbrByID(source)) {
                DropInbound(InboundVerdict::kUnknownSender, source, length);
                return false;
            }
            // The own MAC is compared first, and the short circuit then keeps AttachMacToMbr from
            // being asked to bind it to a member.
            if (MacBits(mac.b) == m_nOwnMac.load(std::memory_order_relaxed) ||
                !m_memberMgr->AttachMacToMbr(mac, source)) {
                DropInbound(InboundVerdict::kForgedSource, source, length);
                return false;
            }
            count_as = source;
        }
    } else {
        // This check gets the source as the caller knows it, which may be 0, and hands back the
        // member the frame is counted for.
        InboundDirectory directory(*this);
        const InboundCheck check = CheckInboundSource(bytes, length, source, GetMemberID(), directory);
        if (check.verdict != InboundVerdict::kPass) {
            DropInbound(check.verdict, source, length);
            return false;
        }
        count_as = check.member;
    }
    // The buffer goes to the driver only if it spans exactly this frame. If it also held a message
    // header or trailing bytes, those would reach the interface as part of the packet, so then the
    // bytes are passed by pointer and length.
    if (buffer && buffer->GetPointer() == frame && buffer->GetSize() == length)
        driver->WriteFrame(buffer);
    else
        driver->WriteFrame(static_cast<const char*>(frame), static_cast<unsigned>(length));
    if (count_as != 0) CountInbound(count_as, length, channel, protocol);
    return true;
}

// The traffic of the frames one burst brings in, added up per member and
// channel and counted when the burst ends: one frame after another would
// each take the member table's lock and the traffic figures' lock. It
// reaches the core through its life record, as it may end after the core.
class VpnNetworkBase::InboundTally : public zv::BurstWork {
public:
    explicit InboundTally(std::shared_ptr<Life> life) : life_(std::move(life)) {}
    void Add(uint32_t member, uint64_t length, uint16_t channel, uint8_t protocol)
    {
        // Frames of a burst mostly share one member and channel: the last row first.
        for (size_t i = rows_.size(); i > 0; --i) {
            // i runs from size down to 1 and the row is i - 1, so the unsigned index cannot wrap
            // and an empty list skips the loop. Frames of 1000 and 400 bytes with the same member,
            // channel and protocol end as one row of 1400.
            Row& r = rows_[i - 1];
            if (r.member == member && r.channel == channel && r.protocol == protocol) {
                r.bytes += length;
                return;
            }
        }
        // The rows are flushed before a seventeenth combination goes in, which bounds both the
        // search above and the memory of a long burst.
        if (rows_.size() == kMaxRows) Flush();
        rows_.push_back({member, channel, protocol, length});
    }
    void Flush() override
    {
        {
            // The core pointer is read and used under the same lock, so it must be cleared under
            // that lock too for the core to stay valid during the loop. If it is already null, the
            // figures of this burst are dropped.
            std::lock_guard<std::mutex> l(life_->mutex);
            if (life_->core)
                for (const Row& r : rows_) life_->core->CountInboundNow(r.member, r.bytes, r.channel, r.protocol);
        }
        // Cleared whether or not they were counted, as Add goes on using the list after a flush
        // and old rows would be counted twice.
        rows_.clear();
    }

private:
    static constexpr size_t kMaxRows = 16;
    struct Row {
        uint32_t member;
        uint16_t channel;
        uint8_t protocol;
        // 64 bits wide, as it sums many frames.
        uint64_t bytes;
    };
    std::shared_ptr<Life> life_;
    std::vector<Row> rows_;
};

bool VpnNetworkBase::CountInbound(uint32_t member, unsigned long length, uint16_t channel, uint8_t protocol)
{
    // If Work gives no tally, the frame is counted at once. Otherwise it waits for Flush, which
    // calls CountInboundNow for the sum.
    if (InboundTally* t = zv::Burst::Work<InboundTally>(
            m_inboundTallyKey, [this] { return std::make_unique<InboundTally>(m_life); })) {
        t->Add(member, length, channel, protocol);
        // This only says that the frame was added up. Whether the member still exists is found out
        // in Flush, which does not pass the result on.
        return true;
    }
    return CountInboundNow(member, length, channel, protocol);
}

bool VpnNetworkBase::CountInboundNow(uint32_t member, uint64_t length, uint16_t channel, uint8_t protocol)
{
    // The member's own counter goes first: if it is refused, neither the total nor the channel
    // figures move, so the three do not drift apart.
    if (!m_memberMgr->AddMbrTraffic(member, static_cast<long long>(length), 0)) return false;
    m_traffic.AddReceivedSinceClear(length);
    m_traffic.OnTrafficDataUpdate(member, ETRAFFIC_DOWNLOAD, channel, protocol, length);
    return true;
}

void VpnNetworkBase::DropInbound(InboundVerdict why, uint32_t source, unsigned long length)
{
    // Counted ahead of the log limiter, so GetInboundDrops also includes drops that were never
    // logged. The verdict is used as the array index without a check here.
    m_inboundDrops[static_cast<size_t>(why)].fetch_add(1, std::memory_order_relaxed);
    if (m_inboundDropLog.Allow())
        LOG_WARN("[VpnNetworkBase] drop frame from member %u, length %lu: %s", source, length,
                 InboundVerdictName(why));
}

uint64_t VpnNetworkBase::GetInboundDrops(InboundVerdict why) const
{
    const size_t i = static_cast<size_t>(why);
    // A value from kCount upwards has no counter and reads as 0 instead of running past the array.
    return i < static_cast<size_t>(InboundVerdict::kCount) ? m_inboundDrops[i].load(std::memory_order_relaxed) : 0;
}

void VpnNetworkBase::OnRecvMemeberTraffic(const _MACADDR& source_mac, unsigned long length, uint16_t channel,
                                          uint8_t protocol)
{
    unsigned id = 0;
    // A MAC that belongs to no member has nobody to charge, so its traffic is left out.
    if (!m_memberMgr->GetIDByMac(source_mac, id)) return;
    CountInbound(id, length, channel, protocol);
}

// ---- traffic figures -----------------------------------------------------------------------

void VpnNetworkBase::OnTrafficDataUpdate(unsigned long member_id, ETrafficeType direction, ETrafficeChannel channel,
                                         uint8_t protocol, unsigned length)
{
    m_traffic.OnTrafficDataUpdate(member_id, direction, channel, protocol, length);
}

void VpnNetworkBase::GetTrafficInfo(VpnTrafficData& sent, VpnTrafficData& received)
{
    m_traffic.GetTrafficInfo(sent, received);
}

void VpnNetworkBase::GetTrafficInfo(std::map<uint64_t, VpnTrafficData>& sent,
                                    std::map<uint64_t, VpnTrafficData>& received)
{
    m_traffic.GetTrafficInfo(sent, received, [this](uint64_t id, std::string& sn) {
        // The range test comes before the cast, since a larger id would be cut down to some other
        // member's: 0x100000001 would turn into 1.
        return id <= 0xFFFFFFFFu && m_memberMgr->GetSNByID(static_cast<unsigned>(id), sn);
    });
}

void VpnNetworkBase::GetTotalTraffic(uint64_t& received, uint64_t& sent) { m_traffic.GetTotalTraffic(received, sent); }

// Received frames add to both the running total and the member's own counter, so the two are
// cleared together. The per-channel figures have their own call, ClearTrafficInfo.
void VpnNetworkBase::ClearTrafficData()
{
    m_traffic.ClearSinceClear();
    m_memberMgr->ClearTrafficData();
}

void VpnNetworkBase::GetTrafficData(int64_t& received, int64_t& sent)
{
    // int64_t is plain long on some platforms and a long long reference cannot bind to it, hence
    // the two locals.
    long long r = 0, s = 0;
    m_memberMgr->GetTrafficData(r, s);
    received = r;
    sent = s;
}

void VpnNetworkBase::ClearTrafficInfo() { m_traffic.ClearTrafficInfo(); }

// ---- forward servers ------------------------------------------------------------------------

void VpnNetworkBase::PostRelogin(void (IVpnP2PManager::*first)(), int (IVpnP2PManager::*second)())
{
    // The tasks run on the reactor after this frame's thread went on; they
    // find the manager only while the core still has it.
    std::weak_ptr<IVpnP2PManager> weak = m_vpnP2PManger;
    // first is posted ahead of second. Either may be null and is then skipped: IPv4 passes
    // ProcP2PInit and LoginUDP, while IPv6 and TCP only pass a login.
    if (first)
        m_reactor.Post([weak, first] {
            if (std::shared_ptr<IVpnP2PManager> p = weak.lock()) ((*p).*first)();
        });
    if (second)
        m_reactor.Post([weak, second] {
            if (std::shared_ptr<IVpnP2PManager> p = weak.lock()) ((*p).*second)();
        });
}

bool VpnNetworkBase::_tryUdpForward(uint32_t fwd_id, uint32_t fwd_id6, uint32_t member_id, uint8_t kcp, bool weak,
                                    const char* data, uint32_t length)
{
    IVpnP2PManager* p2p = m_vpnP2PManger.get();
    if (!p2p) return false;
    ForwardThrottles& t = ProcessForwardThrottles();
    // The flag needs both parts: a member with kcp set but not marked weak is sent to without it.
    const bool k = kcp != 0 && weak;
    uint32_t count = 0;
    // IPv4 is tried first. With a forward id, the result of that send is the answer, and a failure
    // leaves the frame to the next channel step rather than to IPv6. In the other cases, which are
    // no support, no id yet or no login, the code falls through to the IPv6 part.
    if (p2p->IsLoginUDP()) {
        if (!p2p->IsSupportFwd()) {
            if (t.no_forward4.Allow()) LOG_WARN("[VpnNetworkBase] p2p server not support forward (udp4)");
        } else if (fwd_id != 0) {
            return p2p->SendFwd(fwd_id, data, length, k) == 0;
        } else {
            p2p->SendP2PSvrIndexRequest(member_id);
        }
    } else if (t.udp4.Take(ClockTickMs(), kUdpReloginIntervalMs, count)) {
        LOG_INFO("[VpnNetworkBase] p2p server(ipv4) is not connected, now try to relogin, reconnect count=%u", count);
        PostRelogin(&IVpnP2PManager::ProcP2PInit, &IVpnP2PManager::LoginUDP);
    }
    // Same ladder for IPv6, with its own throttle, so an IPv4 relogin does not use up the interval
    // of the IPv6 one.
    if (p2p->IsLoginUDP6()) {
        if (!p2p->IsSupportFwd6()) {
            if (t.no_forward6.Allow()) LOG_WARN("[VpnNetworkBase] p2p server not support forward (udp6)");
        } else if (fwd_id6 != 0) {
            return p2p->SendFwd6(fwd_id6, data, length, k) == 0;
        } else {
            p2p->SendP2PSvrIndexRequest6(member_id);
        }
    } else if (t.udp6.Take(ClockTickMs(), kUdpReloginIntervalMs, count)) {
        LOG_INFO("[VpnNetworkBase] p2p server(ipv6) is not connected, now try to relogin, reconnect count=%u", count);
        PostRelogin(nullptr, &IVpnP2PManager::LoginUDP6);
    }
    // Nothing was sent, though an id request or a relogin may be under way; the caller goes on to
    // its next channel.
    return false;
}

bool VpnNetworkBase::_tryTcpForward(ReloginThrottle& throttle, uint32_t fwd_id_tcp, uint32_t member_id,
                                    const char* data, uint32_t length)
{
    IVpnP2PManager* p2p = m_vpnP2PManger.get();
    if (!p2p) return false;
    if (p2p->IsTcpLogin()) {
        // Without an id the server is asked for one and this frame goes to the next channel. The
        // throttle is only touched when the login itself is missing.
        if (fwd_id_tcp != 0) return p2p->SendFwdTcp(fwd_id_tcp, data, length) == 0;
        p2p->SendP2PSvrTcpIndexRequest(member_id);
        return false;
    }
    uint32_t count = 0;
    if (throttle.Take(ClockTickMs(), kTcpReloginIntervalMs, count)) {
        LOG_INFO("[VpnNetworkBase] p2p tcp server is not connected, now try to relogin, reconnect count=%u", count);
        PostRelogin(nullptr, &IVpnP2PManager::LoginTcp);
    }
    return false;
}

bool VpnNetworkBase::_ForwardProcess(int member_id, uint8_t channel, uint8_t protocol, unsigned long length)
{
    if (g_print_forward.load(std::memory_order_relaxed)) {
        const uint64_t now = ClockTickMs();
        uint64_t last = m_nLastForwardTrace.load(std::memory_order_relaxed);
        // 0 stands for no trace yet. Of the threads that find the interval over, the exchange lets
        // one write the line.
        if ((last == 0 || now > last + kForwardTraceIntervalMs) &&
            m_nLastForwardTrace.compare_exchange_strong(last, now, std::memory_order_relaxed))
            LOG_INFO("[VpnNetworkBase] _ForwardProcess, dest member id = %d, nForward = %d, nProto = %d", member_id,
                     static_cast<int>(channel), static_cast<int>(protocol));
    }
    m_traffic.OnTrafficDataUpdate(static_cast<uint32_t>(member_id), ETRAFFIC_UPLOAD, channel, protocol, length);
    std::lock_guard<std::mutex> l(m_forwardMutex);
    // Creates the record on the member's first frame and overwrites it afterwards, so the task
    // sees the channel of the latest frame, not a history.
    VpnForwardInfo& rec = m_forwardRecords[member_id];
    rec.used = true;
    rec.channel = channel;
    rec.protocol = protocol;
    // True without exception, so WalkChannelOrder can return this call directly once a channel has
    // taken the frame.
    return true;
}

void VpnNetworkBase::_ForwardTask()
{
    // Armed before anything else, so the early return without a manager does not end the cycle.
    Arm(m_forward, kForwardTaskMs, &VpnNetworkBase::_ForwardTask);
    std::unordered_map<int32_t, VpnForwardInfo> taken;
    {
        std::lock_guard<std::mutex> l(m_forwardMutex);
        // The swap keeps the lock short: sending threads do not wait while the manager is called.
        // It also leaves an empty map, so a member without frames in the next period is not pushed
        // again.
        taken.swap(m_forwardRecords);
    }
    if (!m_vpnP2PManger) return;
    for (const auto& [id, rec] : taken) m_vpnP2PManger->PushMemberForwardInfo(static_cast<uint32_t>(id), rec);
}

// Keeps a pending record from being pushed by the next task. One that _ForwardTask has already
// swapped out is no longer reached from here.
void VpnNetworkBase::DropForwardRecord(uint32_t member_id)
{
    std::lock_guard<std::mutex> l(m_forwardMutex);
    m_forwardRecords.erase(static_cast<int32_t>(member_id));
}

// ---- frames out ------------------------------------------------------------------------------

// One frame on its way out: the bytes, its member as the frame saw it, and the
// record made when a channel took it.
struct VpnNetworkBase::FrameRoute {
    IBuffer* frame = nullptr;  // the device's buffer: the relay may send it itself
    const char* data = nullptr;
    uint32_t length = 0;
    VpnMemberMgr::member_ptr member;
    MemberChannelState state;
};

bool VpnNetworkBase::OnReadVNCFrame(IBuffer* frame)
{
    if (!frame) return false;
    return m_nVncMode.load(std::memory_order_relaxed) == 2 ? OnReadVNCFrameInDLLMode(frame)
                                                            : OnReadVNCFrameInNLMode(frame);
}

bool VpnNetworkBase::OnReadVNCFrameInNLMode(IBuffer* frame)
{
    const uint64_t n = frame->GetSize();
    // The upper bound is there because the length is carried on as 32 bits; a larger size would be
    // cut silently.
    if (n < 14 || n > 0xFFFFFFFFu) return false;
    const char* data = frame->GetPointer();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);

    // In this mode a broadcast goes to the server alone. It counts as handled even when it is
    // dropped, and the wintun error is logged only if the frame would otherwise have gone out.
    if (IsBroadcastMac(bytes)) {
        if (!m_bBroadcastOn.load(std::memory_order_relaxed)) return true;
        if (!m_memberMgr->HasOnlineMemberUnThreadSafe()) return true;
        if (m_bTunDriver.load(std::memory_order_relaxed)) {
            LOG_ERROR("[VpnNetworkBase] wintun not support broadcast");
            return true;
        }
        SendFrameToVPNSvr(frame);
        return true;
    }

    FrameRoute route;
    route.frame = frame;
    route.data = data;
    route.length = static_cast<uint32_t>(n);
    const uint32_t own = GetMemberID();
    // The channel fields are copied and the sent bytes counted in one visit to the record, so both
    // concern the same member. A frame addressed to this client itself is not counted as sent.
    route.member = m_memberMgr->WithMbrByMac(MacAt(bytes), [&](MyVPNGrpMbr& m) {
        route.state = MemberChannelState::Of(m);
        if (m.id != own) mbr_store(m.traffic.sent_bytes, m.traffic.sent_bytes + static_cast<int64_t>(n));
    });
    if (!route.member) return false;
    if (route.state.id == own) {
        // A frame to the own MAC is written back to the interface instead of going to any channel.
        if (std::shared_ptr<IVpnEthernetDriver> driver = GetDriver()) driver->WriteFrame(frame);
        return true;
    }

    const int32_t interval = m_nDataDrivenIntervalS.load(std::memory_order_relaxed);
    if (route.member->link_diag && interval > 0) {
        const int64_t now_ns = static_cast<int64_t>(ClockTickMs()) * 1000000;
        // Both sides are in nanoseconds. With an interval of 5, a last probe at 10 s and a frame
        // at 15 s, 5,000,000,000 >= 5,000,000,000 holds and a probe goes out. An interval of 0 or
        // less turns this off.
        if (now_ns - route.member->link_diag->last_probe_time() >= static_cast<int64_t>(interval) * 1000000000) {
            DataDrivenProbe(route.state, route.member->link_diag);
        }
    }
    m_traffic.AddSentSinceClear(n);
    return WalkChannelOrder(false, route);
}

bool VpnNetworkBase::OnReadVNCFrameInDLLMode(IBuffer* frame)
{
    const uint64_t n = frame->GetSize();
    if (n < 14 || n > 0xFFFFFFFFu) return false;
    const char* data = frame->GetPointer();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);

    // An ARP request is type 0x0806 at offset 12 with operation 1 at offset 20; 42 bytes are the
    // Ethernet header plus the 28 of ARP over IPv4.
    const bool arp_request = n >= 42 && bytes[12] == 0x08 && bytes[13] == 0x06 && bytes[20] == 0x00 && bytes[21] == 0x01;
    // The lowest bit of the first byte marks multicast and broadcast addresses. ARP requests join
    // them even when sent to a single MAC, and both go out with member id 0.
    if ((bytes[0] & 1) || arp_request) {
        if (m_memberMgr->HasOnlineMemberUnThreadSafe()) SendForwardRequestExByVPNSvr(0, 0, data, n);
        return true;
    }
    // route.frame stays null on this path. The relay step must therefore use data and length when
    // dll is set.
    FrameRoute route;
    route.data = data;
    route.length = static_cast<uint32_t>(n);
    route.member = m_memberMgr->WithMbrByMac(MacAt(bytes),
                                             [&](MyVPNGrpMbr& m) { route.state = MemberChannelState::Of(m); });
    if (!route.member) return false;
    // Unlike the NL path, a frame to this client is not written back, only reported as handled.
    if (route.state.id == GetMemberID()) return true;
    return WalkChannelOrder(true, route);
}

bool VpnNetworkBase::WalkChannelOrder(bool dll, FrameRoute& route)
{
    const MemberChannelState& s = route.state;
    IVpnP2PManager* p2p = m_vpnP2PManger.get();
    // The order is worked out once from the copied fields, so a member changing during the walk
    // cannot reorder the steps of this frame.
    const ChannelOrder order = MakeChannelOrder(dll, s, ChannelSwitches::FromGlobals(), P2PReadiness::ForWalk(p2p, s));
    const char* data = route.data;
    const uint32_t n = route.length;
    const int id = static_cast<int>(s.id);
    bool ipv6_checked = false;
    // Both forward steps call this, but the flag limits it to one check per frame.
    auto check_ipv6 = [&] {
        if (ipv6_checked || !p2p) return;
        ipv6_checked = true;
        p2p->CheckUpdateP2PIPv6();
    };
    ForwardThrottles& throttles = ProcessForwardThrottles();

    // A channel that takes the frame returns from the loop. A break leaves only the switch, so the
    // next channel is tried with the same bytes.
    for (uint8_t i = 0; i < order.count; ++i) {
        switch (order.steps[i]) {
        case ChannelStep::kP2PKcp:
            // The second and third arguments are channel and protocol: channel 0 is P2P, 1 the
            // forward server, 2 the relay, 3 or 4 the overlay; protocol 0 is UDP and 1 is TCP.
            if (p2p && p2p->SendP2PKcp(s.p2p_id, data, n) == 0) return _ForwardProcess(id, 0, 0, n);
            break;
        case ChannelStep::kP2PUdp:
            if (!p2p) break;
            if (IsChannelLink(s.p2p_id) && p2p->SendP2P(s.p2p_id, data, n) == 0) return _ForwardProcess(id, 0, 0, n);
            // Reached without a link or after a failed send: a new link is requested while this
            // frame goes on to the next channel.
            p2p->SendP2PStunRequestEx(s.id, true);
            break;
        case ChannelStep::kP2PTcp:
            if (!p2p) break;
            if (IsChannelLink(s.p2p_id_tcp) && p2p->SendP2PTcp(s.p2p_id_tcp, data, n) == 0)
                return _ForwardProcess(id, 0, 1, n);
            p2p->SendP2PTcpStunRequestEx(s.id);
            break;
        case ChannelStep::kOverlay:
            if (!p2p) break;
            // A connection needs the member's name, so that is asked for first and the connect has
            // to wait for a later frame.
            if (!s.has_direriz_name) {
                p2p->SendDirerizNameRequest(s.id);
                break;
            }
            if (IsChannelLink(s.direriz_id)) {
                // Members with the overlay forward function get the frame along with the sender's
                // and receiver's ids; the others get the bare frame.
                const int r = (s.funcs & member_funcs::kOverlayForward)
                                  ? p2p->SendFrameByDireRiz(s.direriz_id, GetMemberID(), s.id, data, n)
                                  : p2p->SendDireRiz(s.direriz_id, data, n);
                if (r == 0) return _ForwardProcess(id, s.direriz_state == 2 ? 4 : 3, 1, n);
                // The link failed, so its id is cleared in the table and later frames do not try
                // it again; a new connect is started below.
                m_memberMgr->SetDirerizID(id, kNoChannelLink, 0);
            }
            // The name is a text of the record the frame found: it never changes in place.
            p2p->addDirerizConnect(s.id, route.member->direriz_name);
            break;
        case ChannelStep::kRelayP2P:
            if (p2p && IsChannelLink(s.relay_p2p_id) && p2p->SendP2P(s.relay_p2p_id, data, n) == 0) return true;
            break;
        case ChannelStep::kForwardUdp:
            check_ipv6();
            if (_tryUdpForward(s.fwd_id, s.fwd_id6, s.id, s.kcp, s.weak, data, n)) return _ForwardProcess(id, 1, 0, n);
            break;
        case ChannelStep::kForwardTcp:
            check_ipv6();
            // Each mode has its own TCP throttle, so a relogin attempt in one does not delay the
            // other.
            if (_tryTcpForward(dll ? throttles.tcp_dll : throttles.tcp_nl, s.fwd_id_tcp, s.id, data, n))
                return _ForwardProcess(id, 1, 1, n);
            break;
        case ChannelStep::kRelay:
            // The DLL path has no device buffer in its route and sends the raw bytes with the
            // member id; the NL path hands over the buffer itself.
            if (dll)
                SendForwardRequestExByVPNSvr(s.id, 0, data, n);
            else
                SendFrameToVPNSvr(route.frame);
            return _ForwardProcess(id, 2, m_bUdp.load(std::memory_order_relaxed) ? 0 : 1, n);
        }
    }
    // No channel took the frame and it is gone, yet it counts as handled. The callers keep false
    // for a bad length or a destination without a member.
    return true;
}


// ---- connect type ------------------------------------------------------------------------------

void VpnNetworkBase::OnConnectTypeChanged(int member_id)
{
    MemberChannelState s;
    // The fields are copied inside the lookup and used after it, so the listener and the server
    // are called without the table's lock held.
    VpnMemberMgr::member_ptr m =
        m_memberMgr->WithMbrByID(static_cast<unsigned>(member_id), [&](MyVPNGrpMbr& r) { s = MemberChannelState::Of(r); });
    if (!m) return;
    const bool dll = m_nVncMode.load(std::memory_order_relaxed) == 2;
    const EConnectType type =
        MakeChannelOrder(dll, s, ChannelSwitches::FromGlobals(), P2PReadiness::Of(m_vpnP2PManger.get(), s))
            .ConnectType(s);
    LOG_DEBUG("[VpnNetworkBase] connect type to %s is %s", m->sn.c_str(), ConnectTypeName(type));
    if (m_pListener) m_pListener->OnVPNConnectTypeChanged(member_id, s.force_forward, type);
    m_memberMgr->SetConnectType(member_id, type);
    // The listener and the table learn the type of an offline member too, but the server is only
    // told about online ones.
    if (!m_memberMgr->MemberIsOnline(static_cast<unsigned>(member_id))) return;
    uint8_t report[8];
    // Eight bytes, both numbers little-endian: member 5 with type 1 goes out as 05 00 00 00 01 00
    // 00 00.
    PutLE32(report, static_cast<uint32_t>(member_id));
    PutLE32(report + 4, static_cast<uint32_t>(type));
    SendToVPNSvr(kConnectType, report, sizeof report);
}
