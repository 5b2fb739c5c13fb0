// The member directory of one joined network: the member table (by id, by
// MAC, by virtual and LAN address), the net-group list and the per-member
// forwarding options, kept from the relay server's member XML. Every change is
// reported to one listener.
//
// Threads: the XML is applied on the network core's reactor; lookups, getters
// and setters come from any thread (frame sender, P2P threads, RPC). Four
// plain locks (members, net groups, force-forward map, KCP map) are never held
// together, and no lock is held while the listener is called, so the listener
// may call back in. Records handed out are shared: see MyVPNGrpMbr for what
// may change in them and how to read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "core/network/link_diagnosis.h"
#include "core/network/mac_table.h"
#include "vpn/vpn_member_records.h"

class TiXmlDocument;
class TiXmlElement;

// MAC address -> member. Several MACs may lead to one member (hosts bridged
// behind it); the all-zero MAC never leads anywhere.
class macaddr_indexer {
public:
    using member_ptr = std::shared_ptr<MyVPNGrpMbr>;

    // True when `mac` now leads to `member`: it already did, it was free, or
    // it led to another member and `replace` is set. False for the zero MAC.
    bool add(const _MACADDR& mac, const member_ptr& member, bool replace);
    // Empty when `mac` leads nowhere.
    member_ptr find(const _MACADDR& mac) const;
    // Drops `mac` when it leads to member `id`.
    void remove(const _MACADDR& mac, uint32_t id);
    // Drops every MAC that leads to member `id`.
    void remove_member(uint32_t id);
    // Every MAC of member `id` leads to `member` (a new record of that member) from now on.
    void repoint(uint32_t id, const member_ptr& member);
    void clear();
    size_t size() const { return by_mac_.size(); }
    // f(mac, member) for every MAC that leads somewhere.
    template <class F>
    void for_each(F&& f) const
    {
        by_mac_.for_each(f);
    }

private:
    MacTable<member_ptr> by_mac_;
    std::unordered_map<uint32_t, std::vector<_MACADDR>> by_id_;
};

class VpnMemberMgr {
public:
    using member_ptr = std::shared_ptr<MyVPNGrpMbr>;

    // Deepest element nesting a member document may have (it needs four with a wrapping root).
    static constexpr int kMaxXmlDepth = 16;

    explicit VpnMemberMgr(IMemEventListener* listener);
    virtual ~VpnMemberMgr();
    VpnMemberMgr(const VpnMemberMgr&) = delete;
    VpnMemberMgr& operator=(const VpnMemberMgr&) = delete;

    // One member message, in this order and on one thread: ParseXML(text);
    // ParseNetGroupXml (reset: of the net-group part, 1 once a group without op
    // was taken); the caller adds a default net group when there is none;
    // ParseXML(reset, probe_count) (reset: of the member part; probe_count: the
    // ring size for members that answer probes); ResetXmlDoc. A step that
    // fails changes no member.
    bool ParseXML(const char* text);
    bool ParseNetGroupXml(int& reset);
    bool ParseXML(int& reset, unsigned probe_count);
    void ResetXmlDoc();

    // Member table. The table shares `m` from here on.
    void InsertMemeber(member_ptr m);
    // A copy of the stored member before the change (id 0 when `id` is
    // unknown); the stored member takes m's list fields.
    member_ptr ModifyMemeber(unsigned id, member_ptr m);
    void DeleteMemeber(unsigned id);
    void ClearMemeber();
    unsigned GetMemberCount();
    void GetMbrs(std::list<MyVPNGrpMbr>& out);
    bool GetMbrsFinished() const { return members_finished_.load(std::memory_order_acquire); }
    bool MemberIsOnline(unsigned id);
    void UpdateOnlineMemberCount();
    unsigned GetOnlineMemberCount() const { return online_count_.load(std::memory_order_acquire); }
    // Someone besides this machine is online.
    bool HasOnlineMemberUnThreadSafe() const { return GetOnlineMemberCount() >= 2; }
    // Lets `mac` lead to member `id` (a host behind it). False when the member
    // is unknown, and when `mac` is the own MAC of another member: no frame
    // may take a member's address away from it.
    bool AttachMacToMbr(const _MACADDR& mac, unsigned id);
    void GetTrafficData(long long& recv, long long& sent);
    void ClearTrafficData();
    // Counts bytes received from and sent to member `id`; false when unknown.
    bool AddMbrTraffic(unsigned id, long long recv, long long sent);
    void ClearAll();

    // Lookups.
    member_ptr GetMbrByID(unsigned id);
    bool GetSNByID(unsigned id, std::string& sn);
    bool GetLinkDiagByID(unsigned id, std::shared_ptr<link_diagnosis>& out);
    bool GetIDByMac(const _MACADDR& mac, unsigned& id);
    member_ptr GetMbrByMac(const _MACADDR& mac);
    // The member found as GetMbrByMac / GetMbrByID would find it, with `f`
    // called on it under the table's lock: `f` reads its fields as one state
    // (no setter runs meanwhile) and may add to its counters with mbr_store.
    // `f` must not call back into the table. Empty when there is no such member.
    template <class F>
    member_ptr WithMbrByMac(const _MACADDR& mac, F&& f);
    template <class F>
    member_ptr WithMbrByID(unsigned id, F&& f);
    // The member whose virtual address is `ip`, else (unless `exact`) the one
    // whose LAN holds it, the longest LAN prefix first. Gives the member itself,
    // so a member without a MAC is found too.
    member_ptr GetMbrByIP(unsigned ip, bool exact);
    bool GetMacByIP(unsigned ip, _MACADDR& mac, bool exact);
    bool GetMacBySN(const std::string& sn, _MACADDR& mac);

    // Per-member getters.
    bool GetNatType(int id, nat_type_t& out);
    bool GetMbrP2PID(int id, unsigned& out);
    bool GetMbrP2PIDTcp(int id, unsigned& out);
    bool GetMbrRelayP2PID(int id, unsigned& out);
    bool GetMbrDelay(int id, unsigned& out);
    bool GetMbrFunction(int id, unsigned& out);

    // Per-member setters; false when the member is unknown.
    bool SetConnectType(int id, EConnectType type);
    bool SetForceForward(int id, int value);
    bool SetNatType(int id, nat_type_t nat);
    bool SetMbrFwdID(int id, unsigned fid);
    bool SetMbrFwdID6(int id, unsigned fid);
    bool SetMbrFwdIDTcp(int id, unsigned fid);
    bool SetMbrFwdIDTcp6(int id, unsigned fid);
    bool SetMbrKcp(int id, unsigned kcp);
    bool SetMbrWeak(int id, bool weak);
    bool SetMbrP2PID(int id, unsigned p2p_id);
    bool SetMbrP2PIDTcp(int id, unsigned p2p_id);
    bool SetDirerizID(int id, unsigned direriz_id, int state);
    bool SetDirerizName(int id, const std::string& name);
    bool SetMbrRelayP2PID(int id, unsigned p2p_id);
    bool SetMbrDelay(int id, unsigned delay);
    bool SetMbrVirtualIP(int id, unsigned ip);
    bool SetP2PPort(int id, unsigned short port, unsigned short port2);

    // Bulk clears.
    void ClearAllP2PID();
    void ClearAllFwdIDUDP4();
    void ClearAllFwdIDUDP6();
    void ClearAllFwdIDTCP4();
    void ClearFwdIDUDP4(unsigned fid);
    void ClearFwdIDUDP6(unsigned fid);
    void ClearFwdIDTCP4(unsigned fid);

    // Net groups.
    void InsertNetGroup(VpnNetGroup& g);
    void DeleteNetGroup(unsigned id);
    VpnNetGroup ModifyNetGroup(unsigned id, VpnNetGroup& g);
    bool FindNetGroup(unsigned id, VpnNetGroup& out);
    int GetNetGroupCount();
    void GetNetGroupList(std::vector<VpnNetGroup>& out);
    bool SetGroupName(unsigned id, const std::string& name);
    void ClearNetGroup();

    // Forwarding options, taken into a member when it is parsed next.
    void InsertFFwd(int id, unsigned char v);
    void DeleteFFwd(int id);
    unsigned char IsForceForward(int id);
    void ClearFFwd();
    void InsertKcp(int id, unsigned char v);
    void DeleteKcp(int id);
    unsigned char IsKcp(int id);
    void ClearKcp();

    // Checks that every index entry and the cache lead to the member stored
    // under that id, that no zero MAC is indexed and that the online count is
    // right; the first fault found is described in `why`.
    bool CheckIndexes(std::string* why = nullptr);

    // Which address elements a parsed member carried.
    enum : unsigned { kHasIp = 1, kHasLanIp = 2, kHasLanMask = 4, kHasMac = 8, kHasAll = 15 };

private:
    enum class Upsert { kModifyOnly, kAdd, kList };
    struct Parsed {
        member_ptr m;
        unsigned has = 0;
    };
    // The members that hold one key of an address index, lowest id first.
    using IdList = std::vector<uint32_t>;

    bool FillMember(const TiXmlElement* e, MyVPNGrpMbr& m, unsigned probe_count, unsigned& has);
    void ApplyUpsert(Parsed& p, int reset, Upsert how);
    void RaiseDelete(const MyVPNGrpMbr& m, int reset);

    // Helpers below run with the member lock held.
    member_ptr FindLocked(uint32_t id) const;
    void InsertLocked(const member_ptr& m);
    member_ptr RemoveLocked(uint32_t id);
    // Puts `now` (a new record of a stored member) in the place of `old` in every index.
    void ReplaceLocked(const member_ptr& old, const member_ptr& now);
    member_ptr ModifyLocked(uint32_t id, const MyVPNGrpMbr& m, unsigned has, member_ptr* now_out);
    void IndexAddressesLocked(const MyVPNGrpMbr& m);
    void UnindexAddressesLocked(const MyVPNGrpMbr& m);
    member_ptr ByIPLocked(uint32_t ip, bool exact) const;
    // Its id, for a caller that copies a field out under the lock instead
    // of sharing the record on (the frame path, once a frame).
    bool IdByIPLocked(uint32_t ip, bool exact, uint32_t& id) const;
    void RefreshCacheLocked();
    void FillCacheLocked(const member_ptr& m);
    // The member for a per-member getter: the cached one when its id matches,
    // else the table's (which then fills the cache).
    member_ptr GetterLocked(int id);
    template <class F>
    bool SetLocked(int id, F&& set);
    template <class F>
    void ForEachLocked(F&& f);

    CMutexLock member_lock_{"members"};
    std::unordered_map<uint32_t, member_ptr> members_;
    _MACADDR cache_mac_;
    member_ptr cache_mbr_;

    CMutexLock group_lock_{"net groups"};
    std::vector<VpnNetGroup> groups_;

    IMemEventListener* listener_;

    // A forwarding option per member id, kept apart from the member table.
    class OptionTable {
    public:
        explicit OptionTable(const char* name) : lock_(name) {}
        void Set(int32_t id, uint8_t v);
        void Erase(int32_t id);
        uint8_t Get(int32_t id);  // 0 when not set
        void Clear();

    private:
        CMutexLock lock_;
        std::map<int32_t, uint8_t> values_;
    };

    OptionTable ffwd_{"force forward"};

    std::shared_ptr<TiXmlDocument> doc_;
    macaddr_indexer macs_;

    OptionTable kcp_{"kcp"};

    std::atomic<bool> members_finished_{false};
    std::atomic<uint32_t> online_count_{0};

    // Address indexes (member lock): virtual address -> members; LAN (network
    // << 32 | mask) -> members, and the masks in use, longest first, with how
    // many members use each.
    std::unordered_map<uint32_t, IdList> by_vip_;
    std::unordered_map<uint64_t, IdList> by_lan_;
    std::vector<std::pair<uint32_t, uint32_t>> lan_masks_;
};

template <class F>
VpnMemberMgr::member_ptr VpnMemberMgr::WithMbrByMac(const _MACADDR& mac, F&& f)
{
    if (mac.is_zero()) return nullptr;
    CAutoLock guard(member_lock_);
    member_ptr m;
    if (cache_mbr_ && cache_mac_ == mac) {
        m = cache_mbr_;
    } else {
        m = macs_.find(mac);
        if (!m) return nullptr;
        cache_mac_ = mac;
        cache_mbr_ = m;
    }
    f(*m);
    return m;
}

template <class F>
VpnMemberMgr::member_ptr VpnMemberMgr::WithMbrByID(unsigned id, F&& f)
{
    CAutoLock guard(member_lock_);
    member_ptr m = FindLocked(id);
    if (m) f(*m);
    return m;
}
