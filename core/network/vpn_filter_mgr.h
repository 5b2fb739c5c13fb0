// The packet filter of a zero-trust network: every frame the host sends into
// the network passes or is dropped by strategy, time window, resource and
// connection tracking; frames from the network always pass and leave a reply
// record, so the host's answers to them pass. It also keeps the host routes
// through gateway members that the network resources need.
//
// Threads and locks:
// - OnReadVNCFrame runs on the virtual interface's sender thread, OnWriteVNCFrame
//   on the threads that write frames to the interface, the rebuilds and Reset
//   on the network core's reactor.
// - Three locks guard the three tables; one frame takes them one after the
//   other (reply, connection, entry, connection), never nested. Only Reset and
//   the swap of a rebuild nest them, in the order connection, entry, reply.
// - A rebuild makes its entries and routes without a lock, swaps them in under
//   the locks and hands the routes to the bypass interface afterwards, so a
//   frame never waits for a route installation.
// - Each entry carries its own copy of the server clock: decisions need
//   neither the strategy store nor its lock.
//
// Cost per frame: the reply and connection records are hashed, expire on
// lookup and are swept at most once a second; the decision walks only the
// entries of the frame's member, in their decision order; the local time is
// worked out once per second of the server clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "core/services/policy_services.h"
#include "vpn/utun/vnc_interfaces.h"
#include "vpn/vpn_records.h"

class VpnMemberMgr;

// A flow the filter allowed recently.
struct ConnTrackItem {
    uint8_t protocol = 0;
    uint16_t port = 0;     // remote port; 0 = any port of a data connection
    uint32_t address = 0;  // remote IPv4, network byte order
    uint64_t last_seen = 0;
};

// The time and verdict part of an entry.
struct VpnFilterStrategyItem {
    uint8_t weeks[7] = {};
    std::vector<std::pair<int32_t, int32_t>> day_windows;
    std::vector<std::pair<int32_t, int32_t>> overnight_windows;
    int64_t server_time = 0;
    uint64_t clock_point = 0;  // ms on the process clock's tick
    bool allow = false;
};

// Which flows of a member an entry judges.
class VpnFilterPacketBase {
public:
    VpnFilterPacketBase(uint8_t protocol, uint16_t lowest, uint32_t address, bool data_connection, uint16_t highest)
        : protocol(protocol), lowest(lowest), address(address), data_connection(data_connection), highest(highest)
    {
    }
    virtual ~VpnFilterPacketBase() = default;
    // True for protocol 0, or when protocol, destination address and
    // destination port range all match. The source fields and the url take no part.
    virtual bool MatchResouce(uint8_t proto, uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport,
                              const char* url) const;

    uint8_t protocol = 0;  // 0 = any
    uint16_t lowest = 0;
    uint32_t address = 0;  // network byte order
    bool data_connection = false;
    uint16_t highest = 0;
};

// A web resource's matcher: the same test, with the texts kept for reports.
class VpnFilterPacketHttp : public VpnFilterPacketBase {
public:
    VpnFilterPacketHttp(uint8_t protocol, uint16_t lowest, uint32_t address, bool data_connection, uint16_t highest,
                        std::string resource_address, std::string matched_address)
        : VpnFilterPacketBase(protocol, lowest, address, data_connection, highest),
          resource_address(std::move(resource_address)),
          matched_address(std::move(matched_address))
    {
    }
    bool MatchResouce(uint8_t proto, uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport,
                      const char* url) const override;

    std::string resource_address;
    std::string matched_address;
};

// One entry of the decision list.
struct VpnFilterResource {
    virtual ~VpnFilterResource() = default;
    VpnFilterStrategyItem item;
    std::unique_ptr<VpnFilterPacketBase> matcher;  // null: the whole member
    uint32_t host_id = 0;
};

class VpnFilterMgr final : public IVpnFilterMgr {
public:
    // Flows and reply records are forgotten this long after they were last used.
    static constexpr uint64_t kTrackMs = 10000;
    // Expired records are swept at most this often (lookups check expiry anyway).
    static constexpr uint64_t kSweepMs = 1000;
    // Inbound-only traffic (a scan, a flood) must not grow the reply records
    // without bound: past this many the least recently seen goes.
    static constexpr size_t kMaxReplyRecords = 16384;
    // The host's own flows are bounded the same way.
    static constexpr size_t kMaxConnections = 16384;

    VpnFilterMgr(IBypassInterface* bypass, VpnMemberMgr& members);
    ~VpnFilterMgr() override;
    VpnFilterMgr(const VpnFilterMgr&) = delete;
    VpnFilterMgr& operator=(const VpnFilterMgr&) = delete;

    bool OnReadVNCFrame(IBuffer* frame) override;
    bool OnWriteVNCFrame(const char* data, unsigned len) override;
    // The outgoing hook on bytes (what OnReadVNCFrame does with the buffer's).
    bool JudgeOutgoing(const uint8_t* data, size_t len);

    void SetNetworkType(uint32_t group_type, uint32_t member_id) override;
    void SetStrategyResource(uint32_t route_tag, int64_t server_time, uint64_t clock_point,
                             const std::vector<access_strategy>& strategies,
                             const VpnNetResourceTable& resources) override;
    void SetResource(uint32_t route_tag, const VpnNetResourceTable& resources) override;
    void Reset() override;

    // Checks of one flow (network byte order addresses, host order ports).
    bool JudgeReplyPacket(uint8_t protocol, uint32_t address, uint16_t port);
    bool JudgeConnTrack(uint8_t protocol, uint32_t address, uint16_t port);
    // The decision; `data_connection` says whether the deciding entry opens a
    // data connection (any port of the address for a while).
    bool AllowPass(uint32_t member_id, uint8_t protocol, uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport,
                   bool& data_connection);
    void AddConnTrack(uint8_t protocol, uint32_t address, uint16_t port);

    std::vector<BYPASS_ROUTE> GetInstalledRoutes() override;
    // For tests and the state dump.
    size_t EntryCount();
    size_t ReplyRecordCount();
    size_t ConnectionCount();
    std::vector<ConnTrackItem> GetConnections();

private:
    // Records keyed by flow, least recently seen first.
    class FlowTable {
    public:
        explicit FlowTable(size_t cap) : cap_(cap) {}
        // Present and fresh: refreshed, true. Stale: removed, false.
        bool Touch(uint64_t key, uint64_t now);
        // Adds or refreshes; over the cap the least recently seen goes.
        void Put(uint64_t key, uint64_t now);
        // Moves the record of `from` to `to` (refreshed); false when `from` is absent or stale.
        bool Rekey(uint64_t from, uint64_t to, uint64_t now);
        // Drops what expired, at most once per kSweepMs.
        void MaybeSweep(uint64_t now);
        void Clear();
        size_t size() const { return index_.size(); }
        template <class F>
        void ForEach(F&& f) const
        {
            for (const auto& [key, seen] : order_) f(key, seen);
        }

    private:
        static bool Expired(uint64_t seen, uint64_t now) { return seen > now || now - seen > kTrackMs; }
        using Order = std::list<std::pair<uint64_t, uint64_t>>;  // key, last seen
        size_t cap_;
        Order order_;
        std::unordered_map<uint64_t, Order::iterator> index_;
        uint64_t last_sweep_ = 0;
    };

    struct Frame;
    struct Built;
    // The entries, index and routes of a rebuild, made without a lock.
    Built Build(int64_t server_time, uint64_t clock_point, const std::vector<access_strategy>* strategies,
                const VpnNetResourceTable& resources);
    void AddResourceBypass(Built& b, const VpnFilterStrategyItem* item, const net_resource_strategy::VpnNetResource& r,
                           uint32_t host_id);
    void AddRoute(Built& b, const net_resource_strategy::VpnNetResource& r, uint32_t address);
    void SwapIn(Built& b);
    void InstallRoutes(uint32_t route_tag, std::vector<BYPASS_ROUTE> routes);
    bool TimeHolds(const VpnFilterStrategyItem& item);
    bool Active() const { return m_networkType.load(std::memory_order_relaxed) == 4; }

    std::atomic<int32_t> m_networkType{0};
    std::atomic<int32_t> m_memberId{0};

    CMutexLock m_connLock{"filter connections"};
    FlowTable m_connections{kMaxConnections};
    // (protocol, address) of recent allowed flows: later fragments carry no
    // ports, so they pass on their peer alone.
    FlowTable m_fragmentPeers{kMaxConnections};

    CMutexLock m_entryLock{"filter entries"};
    std::vector<std::unique_ptr<VpnFilterResource>> m_entries;
    // Member id -> its entries, in decision order.
    std::unordered_map<uint32_t, std::vector<const VpnFilterResource*>> m_byMember;
    // The local time of the last server second looked at (under the entry lock).
    int64_t m_timeSecond = INT64_MIN;
    int m_timeWday = 0;
    int32_t m_timeOfDay = 0;

    CMutexLock m_replyLock{"filter replies"};
    FlowTable m_replies{kMaxReplyRecords};

    VpnMemberMgr& m_members;
    IBypassInterface* m_bypass;
    std::mutex m_routeMutex;
    std::vector<BYPASS_ROUTE> m_installedRoutes;
};
