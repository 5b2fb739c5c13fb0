// The facade's member list on the manual runtime: twin plates, the indexes,
// the sort, this device on top, the group tree through a scripted builder,
// reports that meet a rebuild and clean-ups during one.
#include "app/foundation/platform/system_log.h"
#include "app/service/tests/service_test_env.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {

using namespace service_test;

// Shorthand for a reported member, filled by position: id, serial, mac, address, status, device
// type, platform, local. The defaults describe an online software device that is not this one.
struct M {
    std::string id, sn, mac, ip, status = "1", dev = "1", platform = "1";
    bool local = false;
};

// The business info is made last because it is built from the member, whose fields must be filled
// by then. A local member is given its own address as the local one, any other an empty text.
VpnMemberRef Member(const M& m)
{
    auto v = std::make_shared<VpnMember>();
    v->_id = m.id, v->sn = m.sn, v->macAddr = m.mac, v->devType = m.dev;
    v->setIp(m.ip);
    v->setStatus(m.status);
    v->platform_type = m.platform, v->name = m.id;
    v->setBusinessInfo(VpnMemberBusinessInfo::initWithMember(v.get(), VpnLocalFacts{m.local ? m.ip : "", std::nullopt}));
    return v;
}

std::vector<std::string> Ids(const std::vector<VpnMemberRef>& list)
{
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m->_id);
    return out;
}

// An absent list and an empty one both come out as an empty vector, so a test that cares about the
// difference has to check the pointer itself. Groups get a prefix, which keeps them distinct from
// a member with the same id.
std::vector<std::string> Ids(const VpnListItems& list)
{
    std::vector<std::string> out;
    if (!list) return out;
    for (const auto& i : *list) out.push_back(i.group ? "group:" + i.group->_id : i.member->_id);
    return out;
}

// Keeps each post in order, including null ones, and holds the posted pointers, so a test can
// compare identity and see whether an older list was altered.
class Observer : public RuzVpnObserverDelegate {
public:
    void memberArrUpdate(const VpnListItems& m) override { lists.push_back(m); }
    void currVpnUpdate(const VpnMemberRef& m) override { currs.push_back(m); }
    std::vector<VpnListItems> lists;
    std::vector<VpnMemberRef> currs;
};

class MemberListTest : public ServiceEnv {
protected:
    // The manager is made after the environment is up and the link set dead, so members reach it
    // through the tests' own calls. It is given the observer weakly; the fixture's pointer keeps
    // that object alive.
    void SetUp() override
    {
        ServiceEnv::SetUp();
        DeadLink();
        m = RuzVpnManager::defaultManager();
        RuzVpnManager::addWeakObserver(observer);
    }
    // The manager is reset while the environment it was created in still stands; the base class
    // takes that down afterwards.
    void TearDown() override
    {
        RuzVpnManager::resetDefaultManagerForTesting();
        ServiceEnv::TearDown();
    }
    VpnMemberList List(std::vector<VpnMemberRef> v) { return std::make_shared<const std::vector<VpnMemberRef>>(v); }
    std::shared_ptr<RuzVpnManager> m;
    std::shared_ptr<Observer> observer = std::make_shared<Observer>();
    // The two doubles are fixture members, so they exist before SetUp makes the manager and
    // outlast its reset in TearDown.
    ScopedSeam<VpnDataIntegrator, RecordingDataIntegrator> tree{std::make_shared<RecordingDataIntegrator>()};
    ScopedSeam<SystemLog, RecordingSystemLog> syslog{std::make_shared<RecordingSystemLog>()};
};

// The twin-plate choice: which of a pair stays, and that both carry the
// other's address while the reported objects stay unmarked.
TEST_F(MemberListTest, TwinPlatesKeepTheRightHalf)
{
    struct Case {
        const char* name;
        M a, b;
        std::string kept;
    };
    // Each row sets one rule against the others. Being this device outweighs status: in the second
    // row a has status 0 and still beats b with status 1. Between two offline plates the mobile
    // one gives way, and two mobile ones leave the first. Status 2 holds its place against 1,
    // while 0 loses to 1.
    const std::vector<Case> cases = {
        {"this device second", {"a", "S", "ma", "10.0.0.2"}, {"b", "S", "mb", "10.0.0.3", "1", "1", "1", true}, "b"},
        {"this device first", {"a", "S", "ma", "10.0.0.2", "0", "1", "1", true}, {"b", "S", "mb", "10.0.0.3"}, "a"},
        {"mobile first loses", {"a", "S", "ma", "1", "0", "1", "3"}, {"b", "S", "mb", "2", "0", "1", "1"}, "b"},
        {"both mobile", {"a", "S", "ma", "1", "0", "1", "4"}, {"b", "S", "mb", "2", "0", "1", "4"}, "a"},
        {"status 2 and 1", {"a", "S", "ma", "1", "2"}, {"b", "S", "mb", "2", "1"}, "a"},
        {"status 0 and 1", {"a", "S", "ma", "1", "0"}, {"b", "S", "mb", "2", "1"}, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VpnMemberRef a = Member(c.a), b = Member(c.b);
        std::vector<VpnMemberRef> pair;
        // The second argument receives both marked plates in the order given, whichever one is
        // kept; that is why the checks below can tie pair[0] to a and pair[1] to b in every row.
        const VpnMemberRef kept = RuzVpnManager::selectBestMemberFromDuplicates({a, b}, &pair);
        ASSERT_EQ(pair.size(), 2u);
        EXPECT_EQ(kept->_id, c.kept);
        EXPECT_TRUE(kept->businessInfo().isTop());
        EXPECT_EQ(pair[0]->businessInfo().twinPlate_mac, "mb");
        EXPECT_EQ(pair[0]->businessInfo().twinPlate_ip, c.b.ip);
        EXPECT_EQ(pair[1]->businessInfo().twinPlate_mac, "ma");
        EXPECT_EQ(pair[1]->businessInfo().twinPlate_ip, c.a.ip);
        // The reported objects carry no twin, so each reads as on top.
        EXPECT_TRUE(a->businessInfo().isTop() && b->businessInfo().isTop());
        EXPECT_TRUE(a->businessInfo().twinPlate_mac.empty() && b->businessInfo().twinPlate_mac.empty());
    }
}

TEST_F(MemberListTest, ThisDeviceTwinStaysOnTopAndTheOtherOnlyInTheMacIndex)
{
    // The local address is what makes b this device. By type alone the hardware member h would
    // precede the software member b, so the expected order b, h also shows that this device is
    // moved to the top.
    acc->setLocalIp("10.0.0.3");
    const auto other = Member({"a", "S", "ma", "10.0.0.2"});
    const auto me = Member({"b", "S", "mb", "10.0.0.3", "1", "1", "1", true});
    const auto hw = Member({"h", "", "mh", "10.0.0.9", "1", "0"});
    m->updateMembersourceWithMembers(List({other, hw, me}), {});
    rt->RunUntilIdle();
    ASSERT_EQ(observer->lists.size(), 1u);
    EXPECT_EQ(Ids(observer->lists[0]), (std::vector<std::string>{"b", "h"}));
    const VpnMemberRef top = observer->lists[0]->front().member;
    EXPECT_TRUE(top->businessInfo().isTop());
    EXPECT_EQ(top->businessInfo().twinPlate_mac, "ma");
    ASSERT_EQ(observer->currs.size(), 1u);
    // The current device is the very object in the list, not an equal one, so its twin fields are
    // the same wherever it is read.
    EXPECT_EQ(observer->currs[0], top);
    EXPECT_EQ(m->currVpn(), top);
    const auto mac = m->memberSource_mac();
    ASSERT_TRUE(mac);
    // The plate that lost, a, is missing from the list and the sorted members but remains
    // reachable by mac and by host id, and the original report still counts all three.
    EXPECT_EQ(mac->size(), 3u);
    EXPECT_EQ(mac->at("ma")->_id, "a");
    EXPECT_EQ(m->memberSource_hostid()->size(), 3u);
    EXPECT_EQ(m->originalMembers()->size(), 3u);
    EXPECT_EQ(Ids(*m->sortedMembers()), (std::vector<std::string>{"b", "h"}));
}

// Twin handling applies to exactly two members of one serial. With three, the first is returned as
// the reported object itself, the output vector stays empty and no address is written into
// anything.
TEST_F(MemberListTest, ThreeWithOneSerialKeepTheFirstUnmarked)
{
    const auto a = Member({"a", "S", "ma", "1"}), b = Member({"b", "S", "mb", "2"}), c = Member({"c", "S", "mc", "3"});
    std::vector<VpnMemberRef> pair;
    EXPECT_EQ(RuzVpnManager::selectBestMemberFromDuplicates({a, b, c}, &pair), a);
    EXPECT_TRUE(pair.empty());
    // The full sort takes the same path: three members in, one out, and again the reported object,
    // not a copy.
    const auto list = m->optimizedSortMembersWithSourceArray({a, b, c});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], a);
    // No twin fields: on top as any member without a twin.
    EXPECT_TRUE(list[0]->businessInfo().isTop());
    EXPECT_TRUE(list[0]->businessInfo().twinPlate_mac.empty());
}

// The input is deliberately out of order. Status is weighed before type, so the offline hardware
// member goes last; among the online ones type 0 leads, then 2, then 5 and 1. Type 5 precedes type
// 1 although it was reported later.
TEST_F(MemberListTest, SortOrderOnlineHardwareServerSoftwareThenOffline)
{
    const auto off_hw = Member({"off_hw", "", "", "", "0", "0"});
    const auto sw1 = Member({"sw1", "", "", "", "1", "1"});
    const auto srv = Member({"srv", "", "", "", "1", "2"});
    const auto hw = Member({"hw", "", "", "", "1", "0"});
    const auto sw5 = Member({"sw5", "", "", "", "1", "5"});
    EXPECT_EQ(Ids(RuzVpnManager::sortMembersByDeviceType({off_hw, sw1, srv, hw, sw5})),
              (std::vector<std::string>{"hw", "srv", "sw5", "sw1", "off_hw"}));
}

TEST_F(MemberListTest, CurrentDeviceAndRootGroupKeptWhenAbsent)
{
    acc->setLocalIp("10.0.0.3");
    const auto me = Member({"me", "", "", "10.0.0.3"});
    auto g = std::make_shared<Vgroup>();
    g->_id = "1";
    // Stands in for the real builder: every member is hung directly under the first group, which
    // is returned as the root. It pushes into node->members, so that vector has to exist before
    // the builder is called.
    tree->script = [](const std::vector<VpnMemberWritable>& members, const std::vector<VgroupWritable>& groups) {
        const auto node = groups.front()->dataIntegrator();
        for (const auto& mm : members) node->members->push_back({mm, nullptr});
        return std::vector<VgroupRef>{groups.front()};
    };
    m->updateMembersourceWithMembers(List({Member({"x", "", "", "10.0.0.7"}), me}), {g});
    rt->RunUntilIdle();
    const VgroupRef root = m->rootGroup();
    ASSERT_TRUE(root);
    EXPECT_NE(root.get(), g.get()) << "the tree is built on a copy";
    EXPECT_EQ(m->originalGroups()->count("1"), 1u);
    // This device was reported second and is listed first, also when the list is taken from a
    // group tree.
    EXPECT_EQ(Ids(observer->lists.back()), (std::vector<std::string>{"me", "x"}));
    // Without this device and without groups: currVpn and the root stay.
    m->updateMembersourceWithMembers(List({Member({"y", "", "", "10.0.0.8"})}), {});
    rt->RunUntilIdle();
    // A report without this device does not mean that it is gone, so the earlier object stays
    // current; likewise the earlier root stays when no groups come along. The list itself is
    // replaced, and the builder is not called for a report without groups, so its count remains 1.
    EXPECT_EQ(m->currVpn()->_id, "me");
    EXPECT_EQ(m->rootGroup(), root);
    EXPECT_EQ(Ids(observer->lists.back()), (std::vector<std::string>{"y"}));
    EXPECT_EQ(observer->lists.size(), 2u);
    EXPECT_EQ(tree->Calls().size(), 1u);
}

// Of two members with one mac the later report entry wins in both indexes. The members have no
// serial and no groups are given, so the indexes name the reported objects themselves and pointer
// comparison works here.
TEST_F(MemberListTest, OneMacTwiceIndexesTheSecond)
{
    const auto first = Member({"a", "", "mm", "1", "0"}), second = Member({"b", "", "mm", "2", "1"});
    m->optimizedSortMembersWithSourceArray({first, second});
    m->updateMembersourceWithMembers(List({first, second}), {});
    rt->RunUntilIdle();
    EXPECT_EQ(m->memberSource_mac()->at("mm"), second);
    EXPECT_EQ(m->onlineMemberSource_mac()->at("mm"), second);
}

// Both an empty list and a null one are ignored before anything is stored: no post goes out and
// the original members remain unset, so such a report cannot wipe a list on screen.
TEST_F(MemberListTest, EmptyReportChangesNothing)
{
    m->updateMembersourceWithMembers(List({}), {});
    m->updateMembersourceWithMembers(nullptr, {});
    rt->RunUntilIdle();
    EXPECT_TRUE(observer->lists.empty());
    EXPECT_FALSE(m->originalMembers());
}

TEST_F(MemberListTest, AReportMeetingARebuildIsRebuiltAfterItTheNewestWins)
{
    // Holding the lock plays the part of a rebuild in progress. The rebuild must give up instead
    // of waiting for it, or RunUntilIdle would not come back while the test still holds it.
    m->sortingLock().lock();
    m->updateMembersourceWithMembers(List({Member({"old", "", "", ""})}), {});
    rt->RunUntilIdle();
    m->updateMembersourceWithMembers(List({Member({"new", "", "", ""})}), {});
    rt->RunUntilIdle();
    EXPECT_TRUE(observer->lists.empty());
    EXPECT_GE(syslog->Count("Member sorting is in progress"), 1u);
    // The lock has to be free before the clock moves, because the postponed attempt runs on
    // virtual time. Two reports were waiting, yet one list follows, holding the later report.
    m->sortingLock().unlock();
    rt->Advance(100);
    ASSERT_EQ(observer->lists.size(), 1u);
    EXPECT_EQ(Ids(observer->lists[0]), (std::vector<std::string>{"new"}));
}

TEST_F(MemberListTest, ACleanUpDuringARebuildPublishesNothingLater)
{
    acc->setLocalIp("10.0.0.3");
    // The builder runs inside the rebuild; the clean-up lands right there.
    tree->script = [this](const std::vector<VpnMemberWritable>&, const std::vector<VgroupWritable>& groups) {
        m->ruzRpc_vpnStatusModify(0, 0);
        return std::vector<VgroupRef>{groups.front()};
    };
    // One group is passed along because the builder is not called without any, and then the
    // clean-up would not happen.
    m->updateMembersourceWithMembers(List({Member({"me", "", "mx", "10.0.0.3"})}), {std::make_shared<Vgroup>()});
    rt->RunUntilIdle();
    for (const auto& l : observer->lists) EXPECT_FALSE(l) << "only the clean-up's empty list";
    for (const auto& c : observer->currs) EXPECT_FALSE(c);
    // Each accessor is checked because the rebuild feeds them all; one left filled would show
    // stale members to a caller that skips the list.
    EXPECT_FALSE(m->memberSource());
    EXPECT_FALSE(m->currVpn());
    EXPECT_FALSE(m->originalMembers());
    EXPECT_FALSE(m->memberSource_mac());
    EXPECT_FALSE(m->rootGroup());
}

TEST_F(MemberListTest, ZeroTrustFilterIsOffUntilSwitchedOn)
{
    acc->setLocalIp("10.0.0.3");
    const auto me = Member({"me", "", "", "10.0.0.3"}), a = Member({"a", "", "", "10.0.0.4"});
    // With the switch off the filter passes its input on unchanged. Once on, and with no strategy
    // supplied in this test, just the member at the local address gets through, so this device
    // does not hide itself.
    EXPECT_EQ(m->fliterZeromembers({me, a}).size(), 2u);
    m->setZeroAvalible(true);
    EXPECT_EQ(Ids(m->fliterZeromembers({me, a})), (std::vector<std::string>{"me"}));
}

VgroupRef Group(const std::string& id, const std::string& pid, const std::string& name)
{
    auto g = std::make_shared<Vgroup>();
    g->_id = id, g->parent = pid, g->name = name;
    return g;
}

// Casting away const is allowed since Member creates the object as non-const. The group is written
// before the manager sees the member, after which the object counts as read-only.
VpnMemberRef InGroup(const M& spec, const std::string& group)
{
    auto v = std::const_pointer_cast<VpnMember>(Member(spec));
    v->vgrpid = group;
    return v;
}

// The default builder: the tree is written on the rebuild's own copies,
// which the list, the sorted members, the indexes and currVpn all name.
TEST_F(MemberListTest, TheTreeIsBuiltOnCopiesThatEveryIndexNames)
{
    // Puts the real builder in place of the fixture's recording one for this test.
    ScopedSeam<VpnDataIntegrator> real{std::make_shared<VpnDataIntegrator>()};
    acc->setLocalIp("10.0.0.3");
    const auto a = InGroup({"a", "", "ma", "10.0.0.2"}, "0");
    const auto me = InGroup({"me", "", "mm", "10.0.0.3", "1", "1", "1", true}, "5");
    // Group 0 names itself as parent and becomes the root; group 5 hangs below it. The list shows
    // the root's direct children, so a appears as a member, while this device is inside group 5
    // and therefore not at the top of the list.
    const std::vector<VgroupRef> groups = {Group("0", "0", "Net"), Group("5", "0", "Sales")};
    m->updateMembersourceWithMembers(List({a, me}), groups);
    rt->RunUntilIdle();
    ASSERT_EQ(observer->lists.size(), 1u);
    EXPECT_EQ(Ids(observer->lists[0]), (std::vector<std::string>{"a", "group:5"}));
    const VpnMemberListState& state = m->memberList();
    EXPECT_EQ(state.memberSource, observer->lists[0]);
    ASSERT_TRUE(state.rootGroup && state.originalGroups && state.sortedMembers);
    EXPECT_EQ(state.rootGroup, m->rootGroup());
    EXPECT_EQ(state.originalGroups->at("0"), state.rootGroup);
    const VgroupRef sales = state.originalGroups->at("5");
    ASSERT_EQ(sales->dataIntegrator()->members->size(), 1u);
    const VpnMemberRef listedMe = sales->dataIntegrator()->members->front().member;
    const VpnMemberRef listedA = observer->lists[0]->front().member;
    // The path lists the groups from the root down and then repeats the member's own group: Net,
    // Sales, Sales for this device and Net, Net for the member directly in the root.
    EXPECT_EQ(listedMe->businessInfo().path(), "Net\\Sales\\Sales");
    EXPECT_EQ(listedA->businessInfo().path(), "Net\\Net");
    // The reported objects are not written.
    EXPECT_NE(listedMe, me);
    EXPECT_EQ(me->businessInfo().path(), "");
    EXPECT_EQ(a->businessInfo().path(), "");
    // One object per member across the list and every index.
    EXPECT_EQ(*state.sortedMembers, (std::vector<VpnMemberRef>{listedMe, listedA}));
    EXPECT_EQ(m->memberSource_mac()->at("mm"), listedMe);
    EXPECT_EQ(m->onlineMemberSource_mac()->at("ma"), listedA);
    EXPECT_EQ(m->memberSource_hostid()->at("me"), listedMe);
    EXPECT_EQ(m->currVpn(), listedMe);
    // Ids the groups do not cover leave a member out of the tree only.
    EXPECT_EQ(state.sortedMembers->size(), 2u);
}

// What a screen holds of one list is never written by a later rebuild,
// and the re-run keeps the order the daemon reported the groups in.
TEST_F(MemberListTest, AReRunKeepsTheGroupOrderAndLeavesTheHeldListAlone)
{
    ScopedSeam<VpnDataIntegrator> real{std::make_shared<VpnDataIntegrator>()};
    // The ids 9, 10, 5 are in neither numeric nor text order, so an order taken from sorted keys
    // would show up as a difference.
    const std::vector<VgroupRef> groups = {Group("0", "0", "Net"), Group("9", "0", "Nine"), Group("10", "0", "Ten"),
                                           Group("5", "0", "Five")};
    m->updateMembersourceWithMembers(
        List({InGroup({"a", "", "", ""}, "9"), InGroup({"b", "", "", ""}, "10"), InGroup({"c", "", "", ""}, "5")}),
        groups);
    rt->RunUntilIdle();
    ASSERT_EQ(observer->lists.size(), 1u);
    const VpnListItems held = observer->lists[0];
    EXPECT_EQ(Ids(held), (std::vector<std::string>{"group:9", "group:10", "group:5"}));
    const VgroupRef nine = held->front().group;
    // Marks the held node by hand. If a later rebuild reused that node, the mark would turn up in
    // the new list or vanish from this one.
    nine->dataIntegrator()->selected = true;
    const VpnMemberRef heldA = nine->dataIntegrator()->members->front().member;
    // The first strategy starts the re-runs at once.
    m->ruzRpc_vpnZerotrustStategyUpdate(R"({"s":1})");
    rt->RunUntilIdle();
    ASSERT_EQ(observer->lists.size(), 2u);
    EXPECT_EQ(Ids(observer->lists[1]), (std::vector<std::string>{"group:9", "group:10", "group:5"}));
    EXPECT_NE(observer->lists[1], held);
    rt->Advance(RuzVpnManager::kZerotrustIntervalMs);
    ASSERT_EQ(observer->lists.size(), 3u);
    EXPECT_EQ(Ids(observer->lists[2]), (std::vector<std::string>{"group:9", "group:10", "group:5"}));
    // The held list: the same objects with the same content.
    EXPECT_EQ(Ids(held), (std::vector<std::string>{"group:9", "group:10", "group:5"}));
    EXPECT_TRUE(nine->dataIntegrator()->selected);
    ASSERT_EQ(nine->dataIntegrator()->members->size(), 1u);
    // The held group must still name the same member object; equal ids alone would not show that
    // the node was left untouched.
    EXPECT_EQ(nine->dataIntegrator()->members->front().member, heldA);
    EXPECT_NE(observer->lists[2]->front().group, nine);
    EXPECT_FALSE(observer->lists[2]->front().group->dataIntegrator()->selected) << "folds live in the view model";
}

TEST_F(MemberListTest, GroupNodeDescriptionAndUpdate)
{
    auto node = VpnGroupDataIntegrator::initWithGroup(nullptr);
    // A node made without a group has no vectors. Updating it from a group creates all three, even
    // for a group without content, so code that appends to them needs the update to have run
    // first.
    EXPECT_FALSE(node->members);
    Vgroup g;
    node->updateWithGroup(&g);
    ASSERT_TRUE(node->members && node->memberGroups && node->memberItems);
    node->memberCount = 4;
    node->path = "a/b";
    const std::string d = node->description();
    // The text contains the object's address, which changes from run to run, so the parts before
    // and after it are looked for separately.
    EXPECT_NE(d.find("<VpnGroupDataIntegrator: 0x"), std::string::npos);
    EXPECT_NE(d.find("> selected:0 memberCount:4 path:a/b needShow:0"), std::string::npos);
}

}  // namespace
