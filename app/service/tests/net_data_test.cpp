// The facade's network data on the manual runtime: resource updates and
// their visibility, the zero-trust store with its 60-second re-evaluation on
// the virtual clock, the traffic filter, bypass routes, maintenance members
// and the segment-conflict messages.
#include <sys/socket.h>

#include "app/api/vpn_member_source.h"
#include "app/foundation/platform/net_info.h"
#include "app/service/tests/service_test_env.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {

using namespace service_test;
using zv_test::FakeReply;

// Records each post in order. It has to stay assignable, because the fixture empties it by
// assigning a fresh one while the manager goes on pointing to the same object.
class Observer : public RuzVpnObserverDelegate {
public:
    void memberArrUpdate(const VpnListItems& m) override { lists.push_back(m); }
    void vynvpnNetsoureModify(const VpnNetsourceList& r) override { resources.push_back(r); }
    void vynvpnBypassModify(const VpnBypassList& r) override { routes.push_back(r); }
    void devopMemberModify() override { ++devops; }
    void memberSegmentConflict(bool c) override { conflicts.push_back(c); }
    void vynvpnMbrSpeedModify(const std::map<std::string, Rpc_speed>& s, int64_t, int64_t) override
    {
        speeds.push_back(s);
    }
    std::vector<VpnListItems> lists;
    std::vector<VpnNetsourceList> resources;
    std::vector<VpnBypassList> routes;
    std::vector<bool> conflicts;
    std::vector<std::map<std::string, Rpc_speed>> speeds;
    int devops = 0;
};

// Joins id and host, since a resource is told apart by both. An absent list reads as an empty one
// here.
std::vector<std::string> Ids(const VpnNetsourceList& list)
{
    std::vector<std::string> out;
    if (list)
        for (const auto& r : *list) out.push_back(r._id + "@" + r.hostid);
    return out;
}

VpnMemberRef Mbr(const std::string& id, const std::string& lan = "", const std::string& sn = "")
{
    auto m = std::make_shared<VpnMember>();
    m->_id = id;
    m->name = id;
    m->sn = sn.empty() ? "sn-" + id : sn;
    m->setStatus("1");
    m->devType = lan.empty() ? "1" : "0";
    m->setLanIp(lan);
    m->setLanMask(lan.empty() ? "" : "255.255.255.0");
    return m;
}

class NetDataTest : public ServiceEnv {
protected:
    void SetUp() override
    {
        ServiceEnv::SetUp();
        // The factory is installed before any test creates the manager, and it hands out the same
        // fake every time, so a test can set its permissions and read what it received through zt.
        ZerotrustMgr::InstallFactory([this] { return zt; });
    }
    void TearDown() override
    {
        // The manager is dropped first, while the factory it may use is still there; then the
        // factory is cleared so that it does not refer to a fixture that is gone.
        RuzVpnManager::resetDefaultManagerForTesting();
        ZerotrustMgr::InstallFactory(nullptr);
        ServiceEnv::TearDown();
    }
    // Brings the manager to a connected state. The tests pass type 1 for an ordinary network and 4
    // for a zero-trust one. The type comes from the group reply, so that reply must be set before
    // the status change sends for it.
    void Begin(int64_t groupType)
    {
        StartLink();
        daemon.SetReply("GetGrps", FakeReply{Parse(R"({"info":[{"id":"9","type":)" + std::to_string(groupType) +
                                                       R"(,"name":"net"}]})")});
        net.addresses = std::vector<NetInterfaceAddress>{{"eth0", true, AF_INET, "192.168.5.3", "255.255.255.0"}};
        m = RuzVpnManager::defaultManager();
        RuzVpnManager::addWeakObserver(observer);
        m->ruzRpc_vpnStatusModify(2, 0);
        ASSERT_TRUE(rt->RunUntil([&] { return m->netGroupModel().has_value(); }));
        // Everything left over from connecting is run off before the recorder is emptied, so each
        // test counts its posts from zero.
        rt->RunUntilIdle();
        *observer = Observer();
    }
    // Sends the update and drains the runtime, so list and posts can be checked in the next line.
    void Resources(const std::string& json)
    {
        m->ruzRpc_vpnNetSourceUpdate(json);
        rt->RunUntilIdle();
    }
    std::shared_ptr<RuzVpnManager> m;
    std::shared_ptr<Observer> observer = std::make_shared<Observer>();
    std::shared_ptr<FakeZerotrustMgr> zt = std::make_shared<FakeZerotrustMgr>();
};

const char* kThree =
    R"({"oper":OP,"resource":[{"hostid":"0","res":[{"id":"r1","scheme":1},{"id":"r2","scheme":4},)"
    R"({"id":"r3","scheme":6}]}]})";

// Puts the number over the first OP, which is unquoted in the template so that it becomes a JSON
// number. A body without that marker makes replace throw.
std::string Update(int oper, const std::string& body = kThree)
{
    std::string s = body;
    s.replace(s.find("OP"), 2, std::to_string(oper));
    return s;
}

TEST_F(NetDataTest, ResourceOperations)
{
    Begin(1);
    Resources(Update(1));
    EXPECT_FALSE(m->resource_original()) << "1 before any 0 does nothing";
    Resources(Update(0));
    EXPECT_EQ(Ids(m->resource()), (std::vector<std::string>{"r1@0", "r2@0", "r3@0"}));
    // 1 with three resources adds the first alone.
    Resources(R"({"oper":1,"resource":[{"hostid":"0","res":[{"id":"r4"},{"id":"r5"},{"id":"r6"}]}]})");
    EXPECT_EQ(Ids(m->resource()), (std::vector<std::string>{"r1@0", "r2@0", "r3@0", "r4@0"}));
    // 2 and 3 on an unknown id change nothing, yet post the list.
    const size_t posted = observer->resources.size();
    Resources(R"({"oper":2,"resource":[{"hostid":"0","res":[{"id":"zz"}]}]})");
    // The resource field may be a text that itself contains JSON as well as a plain array; this
    // call and the removal below use the text form.
    Resources(R"({"oper":3,"resource":"[{\"hostid\":\"0\",\"res\":[{\"id\":\"zz\"}]}]"})");
    EXPECT_EQ(observer->resources.size(), posted + 2);
    EXPECT_EQ(Ids(observer->resources.back()), (std::vector<std::string>{"r1@0", "r2@0", "r3@0", "r4@0"}));
    // A change keeps the entry's place: r2 is still at index 1 afterwards, now with scheme 5 read
    // as "smb".
    Resources(R"({"oper":2,"resource":[{"hostid":"0","res":[{"id":"r2","scheme":5}]}]})");
    EXPECT_EQ(m->resource()->at(1).scheme, "smb");
    Resources(R"({"oper":3,"resource":"[{\"hostid\":\"0\",\"res\":[{\"id\":\"r1\"}]}]"})");
    EXPECT_EQ(Ids(m->resource()), (std::vector<std::string>{"r2@0", "r3@0", "r4@0"}));
    // Bad input changes nothing and posts nothing.
    const size_t before = observer->resources.size();
    // Covers text that is empty or no JSON, a top level that is no object, a missing operation and
    // an empty one. Each is dropped before the list is touched, so no post follows.
    for (const char* bad : {"", "not json", "[1]", R"({"resource":[]})", R"({"oper":"","resource":[]})"})
        Resources(bad);
    m->ruzRpc_vpnNetSourceUpdate(std::nullopt);
    rt->RunUntilIdle();
    EXPECT_EQ(observer->resources.size(), before);
    // A resource text that is not JSON: 0 empties the list.
    Resources(R"({"oper":0,"resource":"{{"})");
    EXPECT_TRUE(m->resource()->empty());
}

// The entry g differs from a by its scheme 0 and is hidden for it. Host 0 needs no member, b shows
// because member 7 was reported, with the numeric host 7 matching the text id, and c is hidden
// since there is no member 8. The entry d with an empty host is not even stored, which leaves four
// originals out of five.
TEST_F(NetDataTest, VisibilityOnAnOrdinaryNetwork)
{
    Begin(1);
    m->ruzRpc_vpnMembersModify({Mbr("7")}, {});
    rt->RunUntilIdle();
    Resources(R"({"oper":0,"resource":[{"hostid":"0","res":[{"id":"g","scheme":0},{"id":"a"}]},)"
              R"({"hostid":7,"res":[{"id":"b"}]},{"hostid":"8","res":[{"id":"c"}]},{"hostid":"","res":[{"id":"d"}]}]})");
    EXPECT_EQ(Ids(m->resource()), (std::vector<std::string>{"a@0", "b@7"}));
    EXPECT_EQ(m->resource_original()->size(), 4u);
}

TEST_F(NetDataTest, ZeroTrustBeforeAnyStrategyShowsNothingAndFiltersEverySample)
{
    Begin(4);
    daemon.SetReply("GetZeroTrustStrategy", FakeReply{Parse(R"({"strategy":""})")});
    Resources(R"({"oper":0,"resource":[{"hostid":"0","res":[{"id":"a","strategyids":["s1"]}]}]})");
    EXPECT_TRUE(m->resource()->empty());
    std::map<std::string, Rpc_speed> sample;
    sample["7"] = Rpc_speed{};
    // A traffic sample is still posted when the filter removes every entry, so observers receive
    // an empty map and not silence.
    m->ruzRpc_vpnSpeedModify(sample, 1, 2);
    rt->RunUntilIdle();
    ASSERT_EQ(observer->speeds.size(), 1u);
    EXPECT_TRUE(observer->speeds[0].empty());
}

TEST_F(NetDataTest, AStrategyRerunsAtOnceThenEverySixtySeconds)
{
    Begin(4);
    daemon.SetReply("GetZeroTrustStrategy", FakeReply{Parse(R"({"strategy":""})")});
    // The fake lets one strategy and one member through, so of the two resources only a can show,
    // and of the two members only 7 keeps its traffic.
    zt->allowed_strategies = {"s1"};
    zt->allowed_members = {"7"};
    Resources(R"({"oper":0,"resource":[{"hostid":"0","res":[{"id":"a","strategyids":"s1"},{"id":"b","strategyids":"s2"}]}]})");
    // The member report asks for the strategy first, then hands the members on.
    m->ruzRpc_vpnMembersModify({Mbr("7"), Mbr("8")}, {});
    // The list waits for the strategy request to be answered, so draining the queue once is not
    // enough and the test runs until the list is there.
    ASSERT_TRUE(rt->RunUntil([&] { return !observer->lists.empty(); }));
    rt->RunUntilIdle();
    EXPECT_FALSE(m->hasZerotrustTimer()) << "no strategy yet";
    EXPECT_TRUE(m->resource()->empty());
    // The first strategy re-runs the list and the visibility at once.
    m->ruzRpc_vpnZerotrustStategyUpdate(R"({"s":1})");
    rt->RunUntilIdle();
    ASSERT_EQ(zt->received.size(), 1u);
    EXPECT_EQ(zt->received[0], R"({"s":1})");
    EXPECT_TRUE(m->hasZerotrustTimer());
    EXPECT_EQ(Ids(m->resource()), (std::vector<std::string>{"a@0"}));
    const size_t lists = observer->lists.size();
    EXPECT_EQ(lists, 2u) << "the report's and the timer's first, immediate one";
    // A report whose strategy fetch answers passes it on before the rebuild.
    daemon.SetReply("GetZeroTrustStrategy", FakeReply{Parse(R"({"strategy":"{\"s\":2}"})")});
    // This report's strategy adds a second entry to received and one list from the report itself.
    // A strategy that arrives while the timer is running brings no immediate re-run of its own.
    m->ruzRpc_vpnMembersModify({Mbr("7"), Mbr("8")}, {});
    ASSERT_TRUE(rt->RunUntil([&] { return observer->lists.size() == lists + 1; }));
    EXPECT_EQ(zt->received.size(), 2u);
    // Removes the report's list so that the counts below concern the timer alone: nothing after 59
    // s, one list at 60 s, the next at 120 s.
    observer->lists.pop_back();
    rt->Advance(59000);
    EXPECT_EQ(observer->lists.size(), lists);
    rt->Advance(1000);
    EXPECT_EQ(observer->lists.size(), lists + 1);
    rt->Advance(60000);
    EXPECT_EQ(observer->lists.size(), lists + 2);
    std::map<std::string, Rpc_speed> sample;
    sample["7"] = Rpc_speed{};
    sample["8"] = Rpc_speed{};
    m->ruzRpc_vpnSpeedModify(sample, 1, 2);
    rt->RunUntilIdle();
    ASSERT_EQ(observer->speeds.back().size(), 1u);
    EXPECT_EQ(observer->speeds.back().count("7"), 1u);
    // The clean-up stops the timer and drops the store.
    m->ruzRpc_vpnStatusModify(0, 0);
    rt->RunUntilIdle();
    EXPECT_FALSE(m->hasZerotrustTimer());
    EXPECT_FALSE(m->zeroMgr());
    const size_t after = observer->lists.size();
    // Two full intervals pass without a post, which would fail if a timer had survived the
    // clean-up.
    rt->Advance(120000);
    EXPECT_EQ(observer->lists.size(), after);
}

TEST_F(NetDataTest, ConflictsPostYesNothingNo)
{
    Begin(1);
    auto report = [&](int conflicting) {
        std::vector<VpnMemberRef> v = {Mbr("1")};
        for (int i = 0; i < conflicting; ++i) v.push_back(Mbr("c" + std::to_string(i), "192.168.5." + std::to_string(10 + i)));
        m->ruzRpc_vpnMembersModify(v, {});
        rt->RunUntilIdle();
    };
    report(0);
    report(2);
    EXPECT_TRUE(m->memberSegmentConflict());
    report(1);
    report(0);
    // Posts follow changes, not reports. The counts 0, 2, 1, 0 give a state of no, yes, yes, no;
    // starting from no, that makes two posts, true and then false.
    EXPECT_EQ(observer->conflicts, (std::vector<bool>{true, false}));
}

TEST_F(NetDataTest, BypassRoutesWithoutHiddenOnes)
{
    Begin(1);
    // An entry is left out when hide is set and kept when it is false or missing, so the second
    // route posted is the third one reported.
    m->ruzRpc_vpnBypassSourceUpdate(Parse(R"([{"ip":"1","hide":false},{"ip":"2","hide":true},{"ip":"3"}])"));
    rt->RunUntilIdle();
    ASSERT_EQ(observer->routes.size(), 1u);
    ASSERT_EQ(observer->routes[0]->size(), 2u);
    EXPECT_EQ(observer->routes[0]->at(1).raw["ip"].asString(), "3");
    // A number counts as set too. With every route hidden the post carries an empty list, not a
    // null one, so observers can clear what they show.
    m->ruzRpc_vpnBypassSourceUpdate(Parse(R"([{"hide":1}])"));
    rt->RunUntilIdle();
    ASSERT_TRUE(observer->routes.back());
    EXPECT_TRUE(observer->routes.back()->empty());
}

TEST_F(NetDataTest, MaintenanceMembersOnlyForAnAccountThatHasThem)
{
    Begin(1);
    // For an account without maintenance members the upload is ignored: no post, and the serial
    // index stays unset.
    m->ruzRpc_devopMemberUpload({Mbr("1")});
    rt->RunUntilIdle();
    EXPECT_EQ(observer->devops, 0);
    EXPECT_FALSE(m->memberSource_sn());
    acc->setDevopsMembers({RuzDevopsModel()});
    // The index is keyed by serial. Member 2 shares sn-1 with member 1 and replaces it, while the
    // member without a serial and the null entry are skipped, so four inputs leave one entry.
    m->ruzRpc_devopMemberUpload({Mbr("1"), Mbr("2", "", "sn-1"), std::make_shared<VpnMember>(), nullptr});
    rt->RunUntilIdle();
    EXPECT_EQ(observer->devops, 1);
    ASSERT_EQ(m->memberSource_sn()->size(), 1u);
    EXPECT_EQ(m->memberSource_sn()->at("sn-1")->_id, "2");
    // The same index is mirrored into the shared member source, which holds members by value, so
    // both have to change together.
    EXPECT_EQ(RuzVpnMemberSource::shared()->memberSource_sn()->at("sn-1")._id, "2");
}

// The facade with the real strategy store: strategy 7 lets member 7 and
// resource 31 through on Monday (UTC+8); on Tuesday neither shows.
TEST_F(NetDataTest, RealStrategyStoreDecidesResourcesAndSpeeds)
{
    // Replaces the fake from SetUp; it has to happen before Begin, where the manager is made.
    ZerotrustMgr::InstallFactory([] { return std::make_shared<ZerotrustMgr>(); });
    Begin(4);
    daemon.SetReply("GetZeroTrustStrategy", FakeReply{Parse(R"({"strategy":""})")});
    Resources(R"({"oper":0,"resource":[{"hostid":"0","res":[{"id":31,"strategyids":[7]},)"
              R"({"id":32,"strategyids":[8]}]}]})");
    EXPECT_TRUE(m->resource()->empty());
    // The strategy travels as JSON text inside the event. Strategy 7 gives its hours in a times
    // array, strategy 8 directly beside the weekdays, and both forms are accepted. A start and end
    // of 00:00 must cover noon, or resource 31 would stay hidden on Monday.
    auto document = [](int64_t servertime) {
        Json::Value event;
        event["strategy"] = R"({"oper":"reset","servertime":)" + std::to_string(servertime) +
                            R"(,"strategies":[{"strategyid":7,"orderid":2,"action":"allow","hostids":[7],)"
                            R"("weeks":[1],"times":[{"starttime":"00:00","endtime":"00:00"}]},)"
                            R"({"strategyid":8,"orderid":1,"action":"deny","hostids":[8],"weeks":[1],)"
                            R"("starttime":"00:00","endtime":"23:59"}]})";
        return event;
    };
    // This second is 04:00 UTC on a Monday, hence 12:00 in UTC+8. Weekday and hour are judged by
    // the server time in the document, not by the machine's clock.
    constexpr int64_t kMondayNoonUtc8 = 1704081600;
    daemon.FireEvent(129, document(kMondayNoonUtc8));
    // The event comes in through the daemon link, so the store may not exist yet; it is tested
    // first to keep the later calls off a null pointer.
    ASSERT_TRUE(rt->RunUntil([&] { return m->zeroMgr() && !m->resource()->empty(); }));
    rt->RunUntilIdle();
    EXPECT_EQ(Ids(m->resource()), (std::vector<std::string>{"31@0"}));
    std::map<std::string, Rpc_speed> sample;
    sample["7"] = Rpc_speed{};
    sample["8"] = Rpc_speed{};
    sample["9"] = Rpc_speed{};
    m->ruzRpc_vpnSpeedModify(sample, 1, 2);
    rt->RunUntilIdle();
    ASSERT_FALSE(observer->speeds.empty());
    // Member 8 falls to its deny strategy and member 9 is named by none. Both are removed, so
    // being unmentioned is not enough to pass.
    EXPECT_EQ(observer->speeds.back().size(), 1u);
    EXPECT_EQ(observer->speeds.back().count("7"), 1u);

    daemon.FireEvent(129, document(kMondayNoonUtc8 + 86400));
    // Adding 86400 seconds moves the clock one day on. The store must have taken over that time
    // before resources are reported again, or they would still be judged as on Monday.
    ASSERT_TRUE(rt->RunUntil([&] { return m->zeroMgr()->currentTimestamp() >= kMondayNoonUtc8 + 86400; }));
    Resources(R"({"oper":0,"resource":[{"hostid":"0","res":[{"id":31,"strategyids":[7]}]}]})");
    EXPECT_TRUE(m->resource()->empty()) << "Tuesday: strategy 7 is out of its window";
    m->ruzRpc_vpnSpeedModify(sample, 1, 2);
    rt->RunUntilIdle();
    EXPECT_TRUE(observer->speeds.back().empty());
}

}  // namespace
