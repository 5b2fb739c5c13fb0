// The facade's member list: twin plates reduced to one, the MAC and id
// indexes, the sort, this device on top, the group tree. Rebuilds run on
// "vynvpnOperationQueue"; what they produce is swapped in whole under a
// generation, so a clean-up on the main thread is never overwritten by a
// rebuild that was already running.
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/platform/system_log.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {

int64_t StatusValue(const VpnMember& m) { return VpnIntegerOfText(m.status()); }

int64_t PlatformValue(const VpnMember& m) { return VpnIntegerOfText(m.platform_type); }

bool Mobile(const VpnMember& m)
{
    const int64_t p = PlatformValue(m);
    return p == 3 || p == 4;
}

// Hardware first, then servers, then software clients.
int DeviceRank(const VpnMember& m)
{
    if (m.devType == "0") return 3;
    if (m.devType == "2") return 2;
    return 1;
}

// How long a report that met a rebuild waits before it is tried again.
constexpr int64_t kPendingRetryMs = 20;

}  // namespace

// ---- snapshots ----

#define ZV_SNAPSHOT_READER(type, name, field)      \
    type RuzVpnManager::name() const               \
    {                                              \
        std::lock_guard<std::mutex> l(snapshotMu_); \
        return snapshot_.field;                    \
    }
ZV_SNAPSHOT_READER(VpnMemberList, originalMembers, originalMembers)
ZV_SNAPSHOT_READER(VpnMemberList, sortedMembers, sortedMembers)
ZV_SNAPSHOT_READER(VgroupRef, rootGroup, rootGroup)
ZV_SNAPSHOT_READER(VgroupMap, originalGroups, originalGroups)
ZV_SNAPSHOT_READER(VpnMemberMap, memberSource_mac, mac)
ZV_SNAPSHOT_READER(VpnMemberMap, onlineMemberSource_mac, onlineMac)
ZV_SNAPSHOT_READER(VpnMemberMap, memberSource_hostid, hostid)
#undef ZV_SNAPSHOT_READER

void RuzVpnManager::_commitSnapshot(uint64_t generation, const std::function<void(MemberSnapshot&)>& edit)
{
    // What the edit replaces is released after the lock, so readers never
    // wait for ten thousand members to be freed.
    MemberSnapshot replaced;
    std::lock_guard<std::mutex> l(snapshotMu_);
    if (generation != memberGeneration_.load()) return;
    replaced = snapshot_;
    edit(snapshot_);
}

// ---- entry ----

void RuzVpnManager::updateMembersourceWithMembers(const VpnMemberList& members, const std::vector<VgroupRef>& groups)
{
    if (!members || members->empty()) return;
    PendingReport report{members, groups, memberGeneration_.load()};
    {
        std::lock_guard<std::mutex> l(pendingMu_);
        // A newer report replaces one that has not been rebuilt yet.
        pending_ = std::move(report);
        if (drainQueued_) return;
        drainQueued_ = true;
    }
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    memberOperationQueue_.Async([weak] {
        if (auto self = weak.lock()) self->_runMemberReports();
    });
}

void RuzVpnManager::_runMemberReports()
{
    if (!sortingLock_.try_lock()) {
        // Someone rebuilds outside the queue: this report waits for it
        // rather than being dropped.
        SystemLog::Current()->Write("Member sorting is in progress, this update waits for it");
        std::weak_ptr<RuzVpnManager> weak = weak_from_this();
        memberOperationQueue_.After(kPendingRetryMs, [weak] {
            if (auto self = weak.lock()) self->_runMemberReports();
        });
        return;
    }
    std::unique_lock<std::mutex> held(sortingLock_, std::adopt_lock);
    for (;;) {
        PendingReport report;
        {
            std::lock_guard<std::mutex> l(pendingMu_);
            if (!pending_) {
                drainQueued_ = false;
                return;
            }
            report = std::move(*pending_);
            pending_.reset();
        }
        fliterMembersourceWithMembers(report.members, report.groups, report.generation);
    }
}

// ---- the rebuild ----

void RuzVpnManager::fliterMembersourceWithMembers(const VpnMemberList& members, const std::vector<VgroupRef>& groups,
                                                  uint64_t generation)
{
    if (!members) return;
    staged_ = MemberSnapshot{};
    const bool tree = std::any_of(groups.begin(), groups.end(), [](const VgroupRef& g) { return g != nullptr; });
    // The tree writes each placed member's path: on members of this
    // rebuild's own, never on objects a screen may hold from the last list.
    std::vector<std::shared_ptr<VpnMember>> own;
    VpnMemberRef me;
    auto sorted = std::make_shared<const std::vector<VpnMemberRef>>(_sortMembers(*members, tree ? &own : nullptr, &me));

    std::shared_ptr<const std::vector<VpnListItem>> publish;
    VgroupRef root;
    std::shared_ptr<std::map<std::string, VgroupRef>> byId;
    std::shared_ptr<std::vector<VgroupRef>> order;
    if (tree) {
        // Likewise the groups: fresh copies with fresh nodes.
        std::vector<std::shared_ptr<Vgroup>> copies;
        copies.reserve(groups.size());
        for (const VgroupRef& g : groups) {
            if (!g) continue;
            auto c = std::make_shared<Vgroup>(*g);
            c->resetDataIntegrator();
            copies.push_back(std::move(c));
        }
        const std::vector<VgroupRef> roots = VpnDataIntegrator::shared()->integrateMembers(own, copies);
        byId = std::make_shared<std::map<std::string, VgroupRef>>();
        order = std::make_shared<std::vector<VgroupRef>>(copies.begin(), copies.end());
        for (const auto& g : copies)
            if (!g->_id.empty()) (*byId)[g->_id] = g;
        if (!roots.empty() && roots.front()) {
            root = roots.front();
            const auto node = root->dataIntegrator();
            publish = node->members ? node->members : std::make_shared<std::vector<VpnListItem>>();
        }
    }
    if (!publish) {
        // No groups, or a builder that made no tree: the sorted members.
        auto items = std::make_shared<std::vector<VpnListItem>>();
        items->reserve(sorted->size());
        for (const VpnMemberRef& m : *sorted) items->push_back({m, nullptr});
        publish = std::move(items);
    }

    bool current = false;
    VpnMemberListState state;
    _commitSnapshot(generation, [&](MemberSnapshot& s) {
        current = true;
        s.originalMembers = members;
        s.sortedMembers = sorted;
        s.mac = std::move(staged_.mac);
        s.onlineMac = std::move(staged_.onlineMac);
        s.hostid = std::move(staged_.hostid);
        if (byId) {
            s.originalGroups = byId;
            s.groupOrder = order;
            if (root) s.rootGroup = root;
        }
        state = {publish, s.originalGroups, s.rootGroup, s.sortedMembers};
    });
    // Nothing of this rebuild stays staged: the next one would free it.
    staged_ = MemberSnapshot{};
    if (!current) return;
    // The twins' getters find each other through this index from now on.
    _installMemberIndex();

    // Nothing of this rebuild is written from here on: the main thread
    // may read all of it.
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    MainQueue::Async([weak, state = std::move(state), me, generation]() mutable {
        auto self = weak.lock();
        if (!self || generation != self->memberGeneration_.load()) return;
        if (me) self->setCurrVpn(me);
        self->setMemberList(std::move(state));
    });
}

// ---- the member pipeline ----

void RuzVpnManager::buildIndexesForMember(const VpnMemberRef& m, SnGroups& snGroups, MutableIndex& macIndex,
                                          MutableIndex& hostIdIndex, MutableIndex& onlineMacIndex)
{
    if (!m) return;
    if (!m->sn.empty()) snGroups[m->sn].push_back(m);
    if (!m->macAddr.empty()) {
        macIndex.insert_or_assign(m->macAddr, m);
        if (m->status() == "1") onlineMacIndex.insert_or_assign(m->macAddr, m);
    }
    if (!m->_id.empty()) hostIdIndex.insert_or_assign(m->_id, m);
}

VpnMemberRef RuzVpnManager::selectBestMemberFromDuplicates(const std::vector<VpnMemberRef>& group,
                                                           std::vector<VpnMemberRef>* pair)
{
    if (group.empty()) return nullptr;
    if (group.size() != 2) return group.front();
    // The marks go on copies: the reported members may already be in a
    // list a screen holds.
    auto first = std::make_shared<VpnMember>(*group[0]);
    auto second = std::make_shared<VpnMember>(*group[1]);
    VpnMemberBusinessInfo& a = first->mutableBusinessInfo();
    VpnMemberBusinessInfo& b = second->mutableBusinessInfo();
    a.twinPlate_mac = group[1]->macAddr;
    a.twinPlate_ip = group[1]->ip();
    b.twinPlate_mac = group[0]->macAddr;
    b.twinPlate_ip = group[0]->ip();
    std::shared_ptr<VpnMember> kept;
    if (a.localHost != b.localHost) {
        kept = a.localHost ? first : second;
    } else if (StatusValue(*first) != StatusValue(*second)) {
        kept = StatusValue(*first) != 0 ? first : second;
    } else if (Mobile(*first) && !Mobile(*second)) {
        kept = second;
    } else {
        kept = first;
    }
    kept->mutableBusinessInfo().setIsTop(true);
    if (pair) *pair = {first, second};
    return kept;
}

void RuzVpnManager::removeOtherMembers(const std::vector<VpnMemberRef>& group, const VpnMemberRef& kept,
                                       std::vector<VpnMemberRef>& array)
{
    for (const VpnMemberRef& m : group) {
        if (m == kept) continue;
        array.erase(std::remove(array.begin(), array.end(), m), array.end());
    }
}

std::vector<VpnMemberRef> RuzVpnManager::removeDuplicateDevices(const std::vector<VpnMemberRef>& members,
                                                                const SnGroups& snGroups, ReplacedTwins* twins)
{
    std::vector<VpnMemberRef> out = members;
    ReplacedTwins own;
    ReplacedTwins& replaced = twins ? *twins : own;
    std::unordered_map<const VpnMember*, bool> dropped;
    for (const auto& [sn, group] : snGroups) {
        if (group.size() < 2) continue;
        std::vector<VpnMemberRef> pair;
        const VpnMemberRef kept = selectBestMemberFromDuplicates(group, &pair);
        for (size_t i = 0; i < group.size(); ++i) {
            if (pair.size() == 2 && pair[i] == kept) {
                replaced[group[i].get()] = kept;
            } else if (group[i] != kept) {
                dropped[group[i].get()] = true;
            }
        }
    }
    if (replaced.empty() && dropped.empty()) return out;
    // One pass instead of an erase per member: large networks have many pairs.
    std::vector<VpnMemberRef> kept;
    kept.reserve(out.size());
    for (const VpnMemberRef& m : out) {
        if (dropped.count(m.get())) continue;
        auto r = replaced.find(m.get());
        kept.push_back(r == replaced.end() ? m : r->second);
    }
    return kept;
}

std::vector<VpnMemberRef> RuzVpnManager::sortMembersByDeviceType(std::vector<VpnMemberRef> members)
{
    // The keys are read once per member rather than once per comparison.
    struct Key {
        const std::string* status;
        int rank;
        int64_t level;
        uint32_t at;
    };
    std::vector<Key> keys;
    keys.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const VpnMember& m = *members[i];
        keys.push_back({&m.status(), DeviceRank(m), m.businessInfo().compareLevel, static_cast<uint32_t>(i)});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (*a.status != *b.status) return *a.status > *b.status;
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.level < b.level;
    });
    std::vector<VpnMemberRef> out;
    out.reserve(members.size());
    for (const Key& k : keys) out.push_back(std::move(members[k.at]));
    return out;
}

std::vector<VpnMemberRef> RuzVpnManager::topCurrentAccount(std::vector<VpnMemberRef> members,
                                                           const std::string& localIp)
{
    if (localIp.empty()) return members;
    auto it = std::find_if(members.begin(), members.end(),
                           [&](const VpnMemberRef& m) { return m && m->ip() == localIp; });
    if (it == members.end()) return members;
    std::rotate(members.begin(), it, it + 1);
    const VpnMemberRef me = members.front();
    const uint64_t generation = memberGeneration_.load();
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    MainQueue::Async([weak, me, generation] {
        auto self = weak.lock();
        if (!self || generation != self->memberGeneration_.load()) return;
        self->setCurrVpn(me);
    });
    return members;
}

std::vector<VpnMemberRef> RuzVpnManager::optimizedSortMembersWithSourceArray(const std::vector<VpnMemberRef>& members)
{
    VpnMemberRef me;
    std::vector<VpnMemberRef> list = _sortMembers(members, nullptr, &me);
    if (me) {
        const uint64_t generation = memberGeneration_.load();
        std::weak_ptr<RuzVpnManager> weak = weak_from_this();
        MainQueue::Async([weak, me, generation] {
            auto self = weak.lock();
            if (!self || generation != self->memberGeneration_.load()) return;
            self->setCurrVpn(me);
        });
    }
    return list;
}

std::vector<VpnMemberRef> RuzVpnManager::_sortMembers(const std::vector<VpnMemberRef>& reported,
                                                      std::vector<std::shared_ptr<VpnMember>>* own, VpnMemberRef* me)
{
    if (reported.empty()) return reported;
    const std::string localIp = RuzAccMgr::shared()->localIp();
    // With `own`, everything below runs on copies made first, in report
    // order: the list and the indexes then name the same objects, and a
    // twin's marked copy is a copy of this rebuild's too.
    std::vector<VpnMemberRef> copies;
    if (own) {
        copies.reserve(reported.size());
        for (const VpnMemberRef& m : reported)
            if (m) copies.push_back(std::make_shared<VpnMember>(*m));
    }
    const std::vector<VpnMemberRef>& members = own ? copies : reported;
    // Serial numbers on two plates or more, in report order: most members
    // have one of their own and need no group.
    SnGroups snGroups;
    {
        VpnMemberLookup first;
        first.reserve(members.size());
        for (const VpnMemberRef& m : members) {
            if (!m || m->sn.empty()) continue;
            const auto [it, fresh] = first.emplace(m->sn, m);
            if (fresh) continue;
            std::vector<VpnMemberRef>& group = snGroups[m->sn];
            if (group.empty()) group.push_back(it->second);
            group.push_back(m);
        }
    }
    ReplacedTwins replaced;
    std::vector<VpnMemberRef> list = removeDuplicateDevices(members, snGroups, &replaced);
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    list = sortMembersByDeviceType(std::move(list));
    // This device first.
    bool mine = false;
    if (!localIp.empty()) {
        auto it = std::find_if(list.begin(), list.end(), [&](const VpnMemberRef& m) { return m->ip() == localIp; });
        if (it != list.end()) {
            std::rotate(list.begin(), it, it + 1);
            mine = true;
        }
    }
    if (own) {
        // Every listed member was made non-const by this rebuild.
        own->reserve(list.size());
        for (const VpnMemberRef& m : list) own->push_back(std::const_pointer_cast<VpnMember>(m));
    }
    MutableIndex mac, hostid, onlineMac;
    mac.reserve(members.size());
    hostid.reserve(members.size());
    onlineMac.reserve(members.size());
    for (const VpnMemberRef& each : members) {
        if (!each) continue;
        const VpnMemberRef* m = &each;
        if (!replaced.empty()) {
            if (const auto r = replaced.find(each.get()); r != replaced.end()) m = &r->second;
        }
        // The later of two members with one MAC or id stays.
        if (!(*m)->macAddr.empty()) {
            mac.insert_or_assign((*m)->macAddr, *m);
            if ((*m)->status() == "1") onlineMac.insert_or_assign((*m)->macAddr, *m);
        }
        if (!(*m)->_id.empty()) hostid.insert_or_assign((*m)->_id, *m);
    }
    if (mine && me) *me = list.front();
    staged_.mac = std::make_shared<const MutableIndex>(std::move(mac));
    staged_.onlineMac = std::make_shared<const MutableIndex>(std::move(onlineMac));
    staged_.hostid = std::make_shared<const MutableIndex>(std::move(hostid));
    return list;
}

// ---- the zero-trust member filter (offered; no rebuild applies it) ----

std::vector<VpnMemberRef> RuzVpnManager::fliterZeromembers(const std::vector<VpnMemberRef>& members)
{
    if (!zeroAvalible()) return members;
    const std::string localIp = RuzAccMgr::shared()->localIp();
    const std::string vpnId = RuzAccMgr::shared()->vpnid();
    std::vector<VpnMemberRef> out;
    for (const VpnMemberRef& m : members)
        if (m && shouldIncludeMember(*m, localIp, vpnId)) out.push_back(m);
    return out;
}

bool RuzVpnManager::shouldIncludeMember(const VpnMember& m, const std::string& localIp, const std::string& vpnId)
{
    if (!zeroAvalible()) return true;
    // Empty texts name nobody: a member without a serial number is not this
    // account's VPN id just because the account has none.
    if (!localIp.empty() && m.ip() == localIp) return true;
    if (!vpnId.empty() && m.sn == vpnId) return true;
    const auto mgr = zeroMgr();
    return mgr && mgr->allowPassWithDstid(m._id);
}
