// The zero-trust strategies of the network the machine has joined, with a
// copy of the server's clock: which members, and which network resources,
// the screens may show now.
//
// Threads: updates arrive on the facade's event queue, decisions are asked
// from its re-evaluation and member queues. Every update builds one complete
// snapshot (the sorted list, its indexes, the server time and the uptime it
// was taken at) and publishes it in one step; every decision loads one
// snapshot and works on it alone, so no decision sees half an update or pairs
// one update's server time with another's anchor. Updates are serialised
// among themselves so that an "add" never loses a concurrent one.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/service/zerotrust/zerotrust_strategy.h"
#include "base/shared_slot.h"

class ZerotrustMgr {
public:
    // Whole seconds of a clock that keeps counting while the machine sleeps.
    using UptimeSource = std::function<int64_t()>;
    // The wall clock's Unix seconds.
    using WallClockSource = std::function<int64_t()>;

    ZerotrustMgr();
    ZerotrustMgr(UptimeSource uptime, WallClockSource wallClock);
    virtual ~ZerotrustMgr() = default;
    ZerotrustMgr(const ZerotrustMgr&) = delete;
    ZerotrustMgr& operator=(const ZerotrustMgr&) = delete;

    // A new store: the factory a test installed, else the real one.
    static std::shared_ptr<ZerotrustMgr> create();
    using Factory = std::function<std::shared_ptr<ZerotrustMgr>()>;
    static void InstallFactory(Factory factory);

    // Applies one update (UTF-8 JSON {"oper", "strategies", "servertime"}).
    // False, and nothing changed, for no bytes, bad JSON, a value that is not
    // an object, an "oper" other than "reset", "add", "del" or "modify", or
    // an empty or absent "strategies" list. An update without a numeric
    // "servertime" takes the wall clock at receipt.
    virtual bool receiveZerotrustData(const std::string& data);
    // Whether member `dstid` (compared by integer value) may be shown now:
    // the first strategy naming it that is in force decides, "allow" alone
    // granting.
    virtual bool allowPassWithDstid(const std::string& dstid);
    // Whether a resource governed by `strategyids` (compared by integer
    // value) is open now: of each id's first strategy in force, the one of
    // highest order decides. No ids, or none in force: no.
    virtual bool alllPassWithStrategyids(const std::vector<std::string>& strategyids);
    // The server's clock now, in Unix seconds.
    virtual int64_t currentTimestamp();

    // Stores the server time, anchored at the uptime of now.
    void setServertime(int64_t servertime);
    int64_t getSystemUptime() const;

    // The four operations on a list of strategy objects; each installs a
    // complete new list and keeps the clock.
    void _reset(const Json::Value& strategies);
    void _add(const Json::Value& strategies);
    void _del(const Json::Value& strategies);
    void _modify(const Json::Value& strategies);

    // The strategies in force, highest order first.
    std::vector<std::shared_ptr<const ZerotrustStrategy>> strategies() const;
    int64_t servertime() const;

    // `clock_gettime(CLOCK_BOOTTIME)` in whole seconds.
    static int64_t BootTimeSeconds();

private:
    using StrategyRef = std::shared_ptr<const ZerotrustStrategy>;
    struct Snapshot {
        std::vector<StrategyRef> strategies;
        // Positions in `strategies`, in list order, of the strategies naming
        // a member, and of those with a strategy id.
        std::unordered_map<int64_t, std::vector<uint32_t>> byMember;
        std::unordered_map<int64_t, std::vector<uint32_t>> byStrategyid;
        int64_t servertime = 0;
        int64_t uptimeAnchor = 0;
    };
    enum class Oper { reset, add, del, modify };

    static std::vector<StrategyRef> Apply(Oper oper, const Json::Value& objects, const std::vector<StrategyRef>& held);
    static std::shared_ptr<const Snapshot> Build(std::vector<StrategyRef> list, int64_t servertime,
                                                 int64_t uptimeAnchor);
    void Publish(Oper oper, const Json::Value& objects);
    int64_t Now(const Snapshot& snapshot) const;

    UptimeSource uptime_;
    WallClockSource wallClock_;
    std::mutex updateMu_;
    SharedSlot<const Snapshot> snapshot_;
};
