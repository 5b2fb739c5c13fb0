// The facade's network data: member reports handed to the member list, the
// segment conflicts, the zero-trust store with its 60-second re-evaluation,
// the traffic filter, the network resources with their visibility, the
// bypass routes and the maintenance-member index.
#include <algorithm>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/vpn_member_source.h"
#include "app/service/seams/service_log.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "base/json_util.h"

namespace {

bool ParseObject(const std::string& text, Json::Value& out) { return ZvParseJson(text, out); }

}  // namespace

// With no group model loaded this answers false, so callers take the ordinary, unfiltered path.
bool RuzVpnManager::_isZerotrustNetwork() const { return netGroupModel_ && netGroupModel_->_type == 4; }

std::shared_ptr<ZerotrustMgr> RuzVpnManager::zeroMgr() const
{
    // The getters copy a shared pointer under netMu_. A caller keeps the object it was handed even
    // when an update swaps the field a moment later, and does its reading without holding the
    // lock.
    std::lock_guard<std::mutex> l(netMu_);
    return zeroMgr_;
}

VpnNetsourceList RuzVpnManager::resource() const
{
    std::lock_guard<std::mutex> l(netMu_);
    return resource_;
}

VpnMemberMap RuzVpnManager::memberSource_sn() const
{
    std::lock_guard<std::mutex> l(netMu_);
    return memberSource_sn_;
}

// ---- member report ----

void RuzVpnManager::ruzRpc_vpnMembersModify(const std::vector<VpnMemberRef>& mbrs, const std::vector<Vgroup>& vgrps)
{
    ServiceLog(LogLevel::Info, "member upload members(" + std::to_string(mbrs.size()) + "),groups(" +
                                   std::to_string(vgrps.size()) + ")");
    // This machine's facts once for the whole report; members that have
    // their facts already (the unchanged ones of an item event) keep them.
    VpnLocalFacts local;
    local.localIp = RuzAccMgr::shared()->localIp();
    local.localSegment = VYNIPSegmentConfig::deviceIPSegment(loggedSegment_);
    auto members = std::make_shared<std::vector<VpnMemberRef>>();
    members->reserve(mbrs.size());
    std::vector<VpnMemberRef> conflicts;
    for (const VpnMemberRef& m : mbrs) {
        // Null entries are dropped here, so the list passed on holds real members, while the
        // logged count above still includes them.
        if (!m) continue;
        if (m->businessInfo(local).segmentConflict) conflicts.push_back(m);
        members->push_back(m);
    }
    std::vector<VgroupRef> groups;
    groups.reserve(vgrps.size());
    // Every group is copied into an object of its own because vgrps belongs to the caller, and the
    // strategy callback below may run after this method has returned.
    for (const Vgroup& g : vgrps) groups.push_back(std::make_shared<const Vgroup>(g));
    const VpnMemberList list = members;

    if (_isZerotrustNetwork()) {
        // A weak reference lets the manager be destroyed while the request is pending; the
        // callback then does nothing.
        std::weak_ptr<RuzVpnManager> weak = weak_from_this();
        rpcmanager_->rpcvpnEvent_GetZeroTrustStrategy([weak, list, groups](const std::optional<std::string>& data) {
            auto self = weak.lock();
            if (!self) return;
            // The strategy goes into the store before the members are rebuilt, so the rebuild
            // already meets the new rules. When the reply carries no data, that step is skipped
            // and the members are still passed on.
            if (data) self->ruzRpc_vpnZerotrustStategyUpdate(*data);
            self->updateMembersourceWithMembers(list, groups);
        });
    } else {
        updateMembersourceWithMembers(list, groups);
    }
    setConflictMembers(std::move(conflicts));
    _observe_vynvpnNetsoureModify();
}

void RuzVpnManager::setConflictMembers(std::vector<VpnMemberRef> members)
{
    // Observers hear about the change between none and some, not about the number. Going from two
    // conflicts to one posts nothing; going from one to none posts false.
    const bool was = !conflictMembers_.empty();
    conflictMembers_ = std::move(members);
    const bool now = !conflictMembers_.empty();
    if (was != now) post([now](RuzVpnObserverDelegate& o) { o.memberSegmentConflict(now); });
}

// ---- zero trust ----

void RuzVpnManager::ruzRpc_vpnZerotrustStategyUpdate(const std::string& data)
{
    if (data.empty()) return;
    std::shared_ptr<ZerotrustMgr> mgr;
    {
        // The store is created once, under the lock, and used through the local copy, so
        // receiveZerotrustData runs without netMu_ held and readers calling zeroMgr() are not
        // blocked by it.
        std::lock_guard<std::mutex> l(netMu_);
        if (!zeroMgr_) zeroMgr_ = ZerotrustMgr::create();
        mgr = zeroMgr_;
    }
    mgr->receiveZerotrustData(data);
    // One timer serves later strategies too: new data lands in the same store and the next tick
    // applies it.
    if (zt_dispatch_source_t) return;
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    zt_dispatch_source_t = std::make_shared<Timer>(zerotrustQueue_, kZerotrustIntervalMs, true, [weak] {
        if (auto self = weak.lock()) self->_zerotrustTick();
    });
    // Requests the first evaluation without delay instead of one full interval from now.
    zt_dispatch_source_t->FireAfter(0);
}

void RuzVpnManager::_zerotrustTick()
{
    VpnMemberList members;
    std::shared_ptr<const std::vector<VgroupRef>> order;
    {
        // The lock covers just the copying of the two pointers; the rebuild below works on those
        // copies with the lock released.
        std::lock_guard<std::mutex> l(snapshotMu_);
        members = snapshot_.originalMembers;
        order = snapshot_.groupOrder;
    }
    // The groups in the order the daemon last reported them, so the rows
    // keep their places from one re-run to the next.
    updateMembersourceWithMembers(members, order ? *order : std::vector<VgroupRef>{});
    // The resource step runs where the resource edits run, so the two never
    // overlap and the recompute sees one consistent list.
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    MainQueue::Async([weak] {
        if (auto self = weak.lock()) self->_observe_vynvpnNetsoureModify();
    });
}

void RuzVpnManager::_cancelZerotrustTimer()
{
    // Emptying the timer slot matters as much as stopping the timer:
    // ruzRpc_vpnZerotrustStategyUpdate starts a new one only when the slot is empty. The store
    // goes too, so the next strategy begins with a fresh one.
    if (zt_dispatch_source_t) zt_dispatch_source_t->Invalidate();
    zt_dispatch_source_t.reset();
    std::lock_guard<std::mutex> l(netMu_);
    zeroMgr_.reset();
}

// ---- traffic ----

void RuzVpnManager::ruzRpc_vpnSpeedModify(const std::map<std::string, Rpc_speed>& speeds, int64_t recv, int64_t send)
{
    // In a zero-trust network a speed entry is passed on only if the store allows its id; without
    // a store the map stays empty. The recv and send totals are posted unfiltered in either case.
    std::map<std::string, Rpc_speed> passed;
    if (_isZerotrustNetwork()) {
        const auto mgr = zeroMgr();
        if (mgr)
            for (const auto& [id, s] : speeds)
                if (mgr->allowPassWithDstid(id)) passed.emplace(id, s);
    } else {
        passed = speeds;
    }
    post([passed, recv, send](RuzVpnObserverDelegate& o) { o.vynvpnMbrSpeedModify(passed, recv, send); });
}

// ---- resources ----

void RuzVpnManager::ruzRpc_vpnNetSourceUpdate(const std::optional<std::string>& data)
{
    if (!data) return;
    _applyNetSourceUpdate(*data);
}

void RuzVpnManager::_applyNetSourceUpdate(const std::string& data)
{
    Json::Value update;
    if (!ParseObject(data, update) || !update.isObject()) return;
    // A message without an oper must not reach the switch, where 0 stands for replacing the whole
    // list.
    if (VpnTextOf(update["oper"]).empty()) return;
    const int64_t oper = VpnIntegerOf(update["oper"]);
    Json::Value hosts = update["resource"];
    // The resource field may be an array or a string that itself contains JSON. Text that does not
    // parse becomes null and yields no entries.
    if (hosts.isString()) {
        Json::Value parsed;
        hosts = ParseObject(hosts.asString(), parsed) ? parsed : Json::Value();
    }
    std::vector<VpnNetsourceModel> list;
    if (hosts.isArray()) {
        // Flattens the hosts into one list, stamping each resource with its host's id. Two hosts
        // with two and three resources give five entries. A host without an id or a res array is
        // skipped.
        for (const Json::Value& host : hosts) {
            if (!host.isObject()) continue;
            const std::string hostid = VpnTextOf(host["hostid"]);
            const Json::Value& res = host["res"];
            if (hostid.empty() || !res.isArray()) continue;
            for (const Json::Value& r : res) {
                VpnNetsourceModel m = VpnNetsourceModel::initWithDictionary(r);
                m.setHostid(hostid);
                list.push_back(std::move(m));
            }
        }
    }
    // Reads list.front(), so it may be called only after the list has been checked for being
    // non-empty, as cases 2 and 3 do.
    auto sameId = [&list](const VpnNetsourceModel& m) { return m._id == list.front()._id; };
    // 0 replaces the list, 1 appends, 2 overwrites and 3 erases by _id. The last three work on the
    // first entry of the message and need a list installed by an earlier 0. An _id that is not
    // found changes nothing.
    switch (oper) {
    case 0: resource_original_ = std::make_shared<std::vector<VpnNetsourceModel>>(std::move(list)); break;
    case 1:
        if (resource_original_ && !list.empty()) resource_original_->push_back(list.front());
        break;
    case 2:
    case 3:
        if (resource_original_ && !list.empty()) {
            auto it = std::find_if(resource_original_->begin(), resource_original_->end(), sameId);
            if (it != resource_original_->end()) {
                if (oper == 2) *it = list.front();
                else resource_original_->erase(it);
            }
        }
        break;
    default: break;
    }
    {
        // Publishes a separate copy, so later in-place edits of resource_original_ do not reach
        // readers holding the earlier list. The step also matters when the last resource is
        // erased: updateNetSource returns early on an empty list, and this assignment is what
        // clears resource_.
        std::lock_guard<std::mutex> l(netMu_);
        resource_ = resource_original_ ? std::make_shared<const std::vector<VpnNetsourceModel>>(*resource_original_)
                                       : nullptr;
    }
    _observe_vynvpnNetsoureModify();
}

void RuzVpnManager::updateNetSource()
{
    if (!resource_original_ || resource_original_->empty()) return;
    const bool zerotrust = _isZerotrustNetwork();
    // Fetched before netMu_ is taken below, since zeroMgr() locks that same non-recursive mutex.
    const auto mgr = zeroMgr();
    const VpnMemberMap hosts = memberSource_hostid();
    auto visible = std::make_shared<std::vector<VpnNetsourceModel>>();
    for (const VpnNetsourceModel& r : *resource_original_) {
        if (r.scheme == "general") continue;
        // Under zero trust the strategy ids decide, and without a store nothing is visible.
        // Elsewhere a hostid that reads as 0 stays without a lookup, while another one stays only
        // if the hostid index contains it, so a null index hides it.
        if (zerotrust) {
            if (!mgr || !mgr->alllPassWithStrategyids(r.strategyids)) continue;
        } else if (VpnIntegerOf(Json::Value(r.hostid)) != 0 && !(hosts && hosts->count(r.hostid))) {
            continue;
        }
        visible->push_back(r);
    }
    std::lock_guard<std::mutex> l(netMu_);
    resource_ = std::move(visible);
}

void RuzVpnManager::_observe_vynvpnNetsoureModify()
{
    updateNetSource();
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    // The list as it is when the hop runs.
    MainQueue::Async([weak] {
        auto self = weak.lock();
        if (!self) return;
        VpnNetsourceList now = self->resource();
        // Observers receive an empty list rather than null.
        if (!now) now = std::make_shared<const std::vector<VpnNetsourceModel>>();
        self->observerArray_.forInWeakObjectArrayToDo(
            [now](const std::shared_ptr<RuzVpnObserverDelegate>& o) { o->vynvpnNetsoureModify(now); });
    });
}

// ---- bypass routes ----

void RuzVpnManager::ruzRpc_vpnBypassSourceUpdate(const Json::Value& routes)
{
    // The new list replaces the old one whole, so a value that is not an array clears the routes.
    auto list = std::make_shared<std::vector<VpnBypassRoute>>();
    if (routes.isArray())
        for (const Json::Value& r : routes) {
            VpnBypassRoute route = VpnBypassRoute::initWithDictionary(r);
            if (!route.hide) list->push_back(std::move(route));
        }
    bypass_routes_ = std::move(list);
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    MainQueue::Async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Read when the hop runs, not captured earlier, so after two quick updates both
        // notifications may carry the later list.
        VpnBypassList now = self->bypass_routes_;
        if (!now) now = std::make_shared<const std::vector<VpnBypassRoute>>();
        self->observerArray_.forInWeakObjectArrayToDo(
            [now](const std::shared_ptr<RuzVpnObserverDelegate>& o) { o->vynvpnBypassModify(now); });
    });
}

// ---- maintenance members ----

// The member indexes the web-API models read.
class RuzVpnManager::MemberIndex final : public RuzVpnMemberSource {
public:
    // The installed index does not keep the manager alive; once the manager is gone, both lookups
    // return null.
    explicit MemberIndex(std::weak_ptr<RuzVpnManager> owner) : owner_(std::move(owner)) {}
    VpnMemberIndex memberSource_sn() const override
    {
        auto self = owner_.lock();
        const VpnMemberMap refs = self ? self->memberSource_sn() : nullptr;
        if (!refs) return nullptr;
        auto out = std::make_shared<std::map<std::string, VpnMember>>();
        // Members are copied by value, so the caller's map is independent of the manager's. The
        // dereference relies on non-null entries, which ruzRpc_devopMemberUpload ensures by
        // skipping null members.
        for (const auto& [sn, m] : *refs) (*out)[std::string(sn)] = *m;
        return out;
    }
    VpnMemberMap memberSource_mac() const override
    {
        auto self = owner_.lock();
        return self ? self->memberSource_mac() : nullptr;
    }

private:
    std::weak_ptr<RuzVpnManager> owner_;
};

void RuzVpnManager::_installMemberIndex() { RuzVpnMemberSource::install(std::make_shared<MemberIndex>(weak_from_this())); }

void RuzVpnManager::ruzRpc_devopMemberUpload(const std::vector<VpnMemberRef>& members)
{
    if (!RuzAccMgr::shared()->hasDevopsMembers()) return;
    auto index = std::make_shared<VpnMemberLookup>();
    // Members without an sn are left out, and of two with the same sn the later one wins. The map
    // is filled before the lock is taken, which then covers just the swap.
    for (const VpnMemberRef& m : members)
        if (m && !m->sn.empty()) index->insert_or_assign(m->sn, m);
    {
        std::lock_guard<std::mutex> l(netMu_);
        memberSource_sn_ = std::move(index);
    }
    // Installed before the notification is posted, so an observer that reacts by reading the
    // member source finds the new index.
    _installMemberIndex();
    post([](RuzVpnObserverDelegate& o) { o.devopMemberModify(); });
}
