/*
 * Holds the strategies received as JSON and answers whether a destination, or a set of strategy
 * ids, may pass at the present server time. Each update builds a whole new Snapshot under
 * updateMu_ and swaps it in; each query loads one snapshot and takes list, indexes and clock
 * anchor from it, so it never mixes two updates. Time is the last known server time plus the
 * uptime elapsed since. When no strategy matches or none is in force, the answer is no.
 */
#include "app/service/zerotrust/zerotrust_mgr.h"

#include <time.h>

#include <algorithm>
#include <ctime>

#include "app/api/vpn_member.h"
#include "app/foundation/platform/system_log.h"
#include "base/json_util.h"

namespace {

std::mutex g_zerotrust_factory_mu;
ZerotrustMgr::Factory g_zerotrust_factory;

// The server time comes from a message and may be any value, and signed overflow is undefined. A
// sum overflows only when both operands have the same sign, so the sign of b tells the direction:
// INT64_MAX plus 1 stays INT64_MAX.
int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// Subtracting a negative number moves upwards, so the test is reversed: 0 minus INT64_MIN gives
// INT64_MAX.
int64_t SaturatingSub(int64_t a, int64_t b)
{
    int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

// The type tests come first, so an entry that is no object, or whose id is missing or null,
// matches nothing whatever the conversion would make of it.
bool SameStrategyid(const Json::Value& object, int64_t strategyid)
{
    return object.isObject() && (object["strategyid"].isNumeric() || object["strategyid"].isString()) &&
           VpnIntegerOf(object["strategyid"]) == strategyid;
}

}  // namespace

std::shared_ptr<ZerotrustMgr> ZerotrustMgr::create()
{
    Factory f;
    {
        std::lock_guard<std::mutex> l(g_zerotrust_factory_mu);
        // Copied out so that the factory runs without the lock; one that itself calls create or
        // InstallFactory would otherwise deadlock.
        f = g_zerotrust_factory;
    }
    if (f) {
        if (auto m = f()) return m;
    }
    return std::make_shared<ZerotrustMgr>();
}

void ZerotrustMgr::InstallFactory(Factory factory)
{
    std::lock_guard<std::mutex> l(g_zerotrust_factory_mu);
    g_zerotrust_factory = std::move(factory);
}

int64_t ZerotrustMgr::BootTimeSeconds()
{
    timespec ts{};
    // CLOCK_BOOTTIME goes on counting during suspend and is not moved when the user sets the
    // clock, which keeps the derived server time right in both cases.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec);
}

ZerotrustMgr::ZerotrustMgr() : ZerotrustMgr(nullptr, nullptr) {}

// The empty snapshot means that readers never meet a null one; until data arrives both queries
// answer false.
ZerotrustMgr::ZerotrustMgr(UptimeSource uptime, WallClockSource wallClock)
    : uptime_(uptime ? std::move(uptime) : UptimeSource(&ZerotrustMgr::BootTimeSeconds)),
      wallClock_(wallClock ? std::move(wallClock)
                           : WallClockSource([] { return static_cast<int64_t>(std::time(nullptr)); })),
      snapshot_(std::make_shared<const Snapshot>())
{
}

int64_t ZerotrustMgr::getSystemUptime() const { return uptime_(); }

int64_t ZerotrustMgr::Now(const Snapshot& s) const
{
    // With a server time of 1000 taken at uptime 50, an uptime of 80 gives 1030.
    return SaturatingAdd(s.servertime, SaturatingSub(getSystemUptime(), s.uptimeAnchor));
}

int64_t ZerotrustMgr::currentTimestamp() { return Now(*snapshot_.load()); }

int64_t ZerotrustMgr::servertime() const { return snapshot_.load()->servertime; }

std::vector<std::shared_ptr<const ZerotrustStrategy>> ZerotrustMgr::strategies() const
{
    return snapshot_.load()->strategies;
}

std::shared_ptr<const ZerotrustMgr::Snapshot> ZerotrustMgr::Build(std::vector<StrategyRef> list, int64_t servertime,
                                                                  int64_t uptimeAnchor)
{
    // Highest order first; equal orders keep the order of the list given.
    std::stable_sort(list.begin(), list.end(),
                     [](const StrategyRef& a, const StrategyRef& b) { return a->orderid() > b->orderid(); });
    auto s = std::make_shared<Snapshot>();
    s->servertime = servertime;
    s->uptimeAnchor = uptimeAnchor;
    // The indexes hold positions in the sorted list, so sorting has to come first. Each position
    // list then ascends, which means highest order first, and both queries rely on that.
    for (uint32_t i = 0; i < list.size(); ++i) {
        for (const int64_t member : list[i]->hostids()) {
            std::vector<uint32_t>& at = s->byMember[member];
            // A member listed twice in one strategy is entered once. Positions only grow, so
            // comparing with the last entry is enough.
            if (at.empty() || at.back() != i) at.push_back(i);
        }
        s->byStrategyid[list[i]->strategyid()].push_back(i);
    }
    s->strategies = std::move(list);
    return s;
}

std::vector<ZerotrustMgr::StrategyRef> ZerotrustMgr::Apply(Oper oper, const Json::Value& objects,
                                                           const std::vector<StrategyRef>& held)
{
    std::vector<StrategyRef> next;
    auto record = [](const Json::Value& o) {
        return std::make_shared<const ZerotrustStrategy>(ZerotrustStrategy::initWithDictionary(o));
    };
    switch (oper) {
    case Oper::reset:
        for (const Json::Value& o : objects) next.push_back(record(o));
        break;
    case Oper::add:
        // New records first, so that the stable sort puts them before held
        // ones of equal order; a held record of the same id stays.
        for (const Json::Value& o : objects) next.push_back(record(o));
        next.insert(next.end(), held.begin(), held.end());
        break;
    case Oper::del:
        // Removes each held record whose id is named, duplicates included; ids that are not held
        // have no effect.
        for (const StrategyRef& s : held) {
            const bool named = std::any_of(objects.begin(), objects.end(),
                                           [&](const Json::Value& o) { return SameStrategyid(o, s->strategyid()); });
            if (!named) next.push_back(s);
        }
        break;
    case Oper::modify:
        // Objects matching no held record are ignored, not added, and the first match wins. The
        // replacement is built from the message alone, so nothing is carried over from the old
        // record.
        for (const StrategyRef& s : held) {
            const auto o = std::find_if(objects.begin(), objects.end(),
                                        [&](const Json::Value& v) { return SameStrategyid(v, s->strategyid()); });
            next.push_back(o == objects.end() ? s : record(*o));
        }
        break;
    }
    return next;
}

void ZerotrustMgr::Publish(Oper oper, const Json::Value& objects)
{
    // The lock spans load, build and store; otherwise two updates could start from the same
    // snapshot and one would be lost.
    std::lock_guard<std::mutex> l(updateMu_);
    const std::shared_ptr<const Snapshot> held = snapshot_.load();
    // Server time and anchor are carried over together, so the clock runs on undisturbed, unlike
    // in receiveZerotrustData, which sets both anew.
    snapshot_.store(Build(Apply(oper, objects, held->strategies), held->servertime, held->uptimeAnchor));
    if (oper == Oper::reset) WriteSystemLog("strategies complete");
}

void ZerotrustMgr::_reset(const Json::Value& strategies) { Publish(Oper::reset, strategies); }
void ZerotrustMgr::_add(const Json::Value& strategies) { Publish(Oper::add, strategies); }
void ZerotrustMgr::_del(const Json::Value& strategies) { Publish(Oper::del, strategies); }
void ZerotrustMgr::_modify(const Json::Value& strategies) { Publish(Oper::modify, strategies); }

void ZerotrustMgr::setServertime(int64_t servertime)
{
    std::lock_guard<std::mutex> l(updateMu_);
    const std::shared_ptr<const Snapshot> held = snapshot_.load();
    // The strategy list is unchanged, so the copied indexes stay valid. Time and anchor change in
    // one store, and no reader sees one without the other.
    auto next = std::make_shared<Snapshot>(*held);
    next->servertime = servertime;
    next->uptimeAnchor = getSystemUptime();
    snapshot_.store(std::move(next));
}

bool ZerotrustMgr::receiveZerotrustData(const std::string& data)
{
    if (data.empty()) return false;
    Json::Value root;
    if (!ZvParseJson(data, root) || !root.isObject()) return false;
    const Json::Value& operValue = root["oper"];
    const std::string oper = operValue.isString() ? operValue.asString() : std::string();
    Oper op = Oper::reset;
    if (oper == "reset")
        op = Oper::reset;
    else if (oper == "add")
        op = Oper::add;
    else if (oper == "del")
        op = Oper::del;
    else if (oper == "modify")
        op = Oper::modify;
    else
        return false;
    const Json::Value& list = root["strategies"];
    // An empty list is refused for each operation, reset included, and the held strategies stay.
    if (!list.isArray() || list.empty()) return false;
    const Json::Value& st = root["servertime"];
    // A missing, textual or boolean server time is replaced by the local wall clock.
    const int64_t servertime = st.isNumeric() && !st.isBool() ? VpnIntegerOf(st) : wallClock_();

    std::lock_guard<std::mutex> l(updateMu_);
    const std::shared_ptr<const Snapshot> held = snapshot_.load();
    // Strategies and clock are published together, and any accepted message re-anchors the clock,
    // not just a reset.
    snapshot_.store(Build(Apply(op, list, held->strategies), servertime, getSystemUptime()));
    if (op == Oper::reset) WriteSystemLog("strategies complete");
    return true;
}

bool ZerotrustMgr::allowPassWithDstid(const std::string& dstid)
{
    const std::shared_ptr<const Snapshot> s = snapshot_.load();
    const auto at = s->byMember.find(VpnIntegerOfText(dstid));
    if (at == s->byMember.end()) return false;
    const int64_t now = Now(*s);
    for (const uint32_t i : at->second) {
        const ZerotrustStrategy& strategy = *s->strategies[i];
        // The first strategy in force decides alone. With order 20 outside its hours, order 10 in
        // force but not "allow", and order 5 allowing, the answer is false.
        if (strategy.duringAvailableTime(now)) return strategy.action() == "allow";
    }
    return false;
}

bool ZerotrustMgr::alllPassWithStrategyids(const std::vector<std::string>& strategyids)
{
    const std::shared_ptr<const Snapshot> s = snapshot_.load();
    const int64_t now = Now(*s);
    const ZerotrustStrategy* decider = nullptr;
    for (const std::string& id : strategyids) {
        const auto at = s->byStrategyid.find(VpnIntegerOfText(id));
        // Unknown ids are skipped; if no id leads to a strategy in force, decider stays null and
        // the answer is false.
        if (at == s->byStrategyid.end()) continue;
        for (const uint32_t i : at->second) {
            const ZerotrustStrategy& strategy = *s->strategies[i];
            if (!strategy.duringAvailableTime(now)) continue;
            // Sorting the picked ones stably by order and taking the first is
            // taking the first of the highest order.
            if (!decider || strategy.orderid() > decider->orderid()) decider = &strategy;
            // Positions under one id run from the highest order down, so later ones cannot outrank
            // the first in force.
            break;
        }
    }
    return decider && decider->action() == "allow";
}
