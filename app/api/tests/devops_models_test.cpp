// The devops records, the visible-row walk and the channel data's orderings,
// sections and outlines, with the VPN manager's connected index faked.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "app/api/fake_acc_mgr.h"
#include "app/api/models/devops_models.h"
#include "app/api/vpn_member_source.h"

namespace {

// Parses test JSON. The default reader settings also accept a root that is not an object, which
// the rows with a bare string, null or an array depend on. A parse error fails the test but still
// returns a value, as the function cannot use ASSERT.
Json::Value DJ(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string err;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << text;
    return v;
}

// "SN" box (type 0) or client (type 1), online or not, in groups.
RuzDevopsModel Box(const std::string& sn, bool online = false, int64_t deviceGroup = 0)
{
    // The record is built through fromJson rather than by setting fields, so these tests also
    // depend on the key names used here.
    Json::Value d;
    d["member"] = sn;
    d["member_type_id"] = 0;
    d["is_online"] = online;
    d["device_group_id"] = Json::Int64(deviceGroup);
    return RuzDevopsModel::fromJson(d);
}

RuzDevopsModel Client(const std::string& sn, std::vector<int64_t> groups = {}, bool online = false)
{
    Json::Value d;
    d["member"] = sn;
    d["member_type_id"] = 1;
    d["is_online"] = online;
    // With no groups the key is left out entirely. That differs from a list holding 0, and the
    // placement test covers both forms.
    if (!groups.empty()) {
        d["member_group_ids"] = Json::Value(Json::arrayValue);
        for (int64_t g : groups) d["member_group_ids"].append(Json::Int64(g));
    }
    return RuzDevopsModel::fromJson(d);
}

// Sets the fields directly and bypasses parsing, so ids and parents reach the tree code exactly as
// given, including cycles and parents that are not in the list. A pid of 0 marks a top-level
// group.
RuzDevopsDeviceGroupModel DeviceGroup(int64_t id, int64_t pid)
{
    RuzDevopsDeviceGroupModel g;
    g.groupId = id;
    g.pid = pid;
    return g;
}

RuzDevopsVpnidGroupModel VpnidGroup(int64_t id, int64_t parent)
{
    RuzDevopsVpnidGroupModel g;
    g.group_id = id;
    g.parent_id = parent;
    return g;
}

std::string Serials(const std::vector<RuzDevopsModelPtr>& members)
{
    std::string out;
    // The separator depends on whether anything has been written yet. An empty serial in the
    // middle therefore shows up as two spaces in a row, which the ordering test relies on.
    for (const auto& m : members) out += (out.empty() ? "" : " ") + m->member();
    return out;
}

// "G5:S1 S2|-:S9": each section's group id ("-" for none) and its members.
std::string Sections(const std::vector<RuzDevopsGroupedSection>& sections)
{
    std::string out;
    for (const auto& s : sections) {
        if (!out.empty()) out += "|";
        // A section carries a device group, a vpnid group or neither. The dash for neither is the
        // section of ungrouped members.
        if (s.deviceGroup)
            out += "G" + std::to_string(s.deviceGroup->groupId);
        else if (s.vpnidGroup)
            out += "G" + std::to_string(s.vpnidGroup->group_id);
        else
            out += "-";
        out += ":" + Serials(s.members);
    }
    return out;
}

// "G5[G3[S3],S5] S9": subgroups with their children, members by serial.
std::string Tree(const std::vector<RuzDevopsOutlineNodePtr>& nodes)
{
    std::string out;
    for (const auto& n : nodes) {
        if (!out.empty()) out += " ";
        if (n->kind == RuzDevopsOutlineNode::kMember) {
            out += n->member->member();
            continue;
        }
        std::string kids;
        for (const auto& c : n->children) {
            if (!kids.empty()) kids += ",";
            // Each child is rendered by a call with a one-element list, so siblings inside
            // brackets are separated by commas while the roots are separated by spaces.
            kids += Tree({c});
        }
        out += "G" + std::to_string(n->stableGroupId) + "[" + kids + "]";
    }
    return out;
}

// Replaces the process-wide member source with a fake for the length of one test, so a test
// decides which serials count as connected.
class DevopsData : public ::testing::Test {
protected:
    std::shared_ptr<FakeVpnMemberSource> index_ = std::make_shared<FakeVpnMemberSource>();
    // install returns the source that was active before. It is declared after index_ because
    // members are initialised in order and index_ must already exist when it is installed.
    std::shared_ptr<RuzVpnMemberSource> prev_ = RuzVpnMemberSource::install(index_);
    // Puts the earlier source back, so that tests running later do not see this test's connected
    // serials.
    ~DevopsData() override { RuzVpnMemberSource::install(prev_); }

    // Builds channel data from the three lists. Lists that are not given stay empty, which is how
    // the tests express an account without groups.
    static RuzAccDevopsChannelData Data(std::vector<RuzDevopsModel> members,
                                        std::vector<RuzDevopsDeviceGroupModel> device = {},
                                        std::vector<RuzDevopsVpnidGroupModel> vpnid = {})
    {
        RuzAccDevopsChannelData d;
        d.setMembers(std::move(members));
        d.setDeviceGroupList(std::move(device));
        d.setVpnidGroupList(std::move(vpnid));
        return d;
    }
};

TEST(DevopsRecords, GroupFieldsReadAsTheProvidersClientsReadThem)
{
    struct Row {
        const char* json;
        int64_t id, pid, create;
        const char* name;
    };
    // Integer fields accept text and read its leading number: "  -4x" gives -4, "99 days" gives 99
    // and "x12" gives 0. A fraction is truncated, true counts as 1, and a number too large for 64
    // bits is clamped to INT64_MAX. Objects, arrays and null give 0. Names are stricter, as only
    // text is taken and 42 becomes empty.
    for (const Row& r : {
             Row{R"({"id":"12","pid":3,"name":"lab","create_time":1700000000})", 12, 3, 1700000000, "lab"},
             Row{R"({"id":12.9,"pid":"  -4x","name":42})", 12, -4, 0, ""},
             Row{R"({"id":"x12","pid":null,"name":null,"create_time":"99 days"})", 0, 0, 99, ""},
             Row{R"({"id":"99999999999999999999","pid":{},"name":["n"]})", INT64_MAX, 0, 0, ""},
             Row{R"({"id":true,"pid":[1]})", 1, 0, 0, ""},
             Row{R"([{"id":5}])", 0, 0, 0, ""},
             Row{R"("id")", 0, 0, 0, ""},
         }) {
        const auto g = RuzDevopsDeviceGroupModel::initWithGroupDictionary(DJ(r.json));
        EXPECT_EQ(g.groupId, r.id) << r.json;
        EXPECT_EQ(g.pid, r.pid) << r.json;
        EXPECT_EQ(g.createTime, r.create) << r.json;
        EXPECT_EQ(g.name, r.name) << r.json;
    }
    // The key userid has no capital letter although the field does, and a key the model does not
    // know is ignored.
    const auto full = RuzDevopsDeviceGroupModel::initWithGroupDictionary(
        DJ(R"({"id":1,"userid":"77","pid":0,"update_time":"5","unknown":1})"));
    EXPECT_EQ(full.userId, 77);
    EXPECT_EQ(full.updateTime, 5);

    // hasCreate tells an absent time from a present one, because create_time is optional text in
    // this model and not an integer as in the device group.
    struct VRow {
        const char* json;
        int64_t id, parent;
        const char* name;
        bool hasCreate;
    };
    // The numeric create_time of the second row leaves the field unset rather than being converted
    // to text. A parent_id of -1 is kept as it is, not raised to 0.
    for (const VRow& r : {
             VRow{R"({"group_id":"7","parent_id":"2","name":"ops","create_time":"2024-01-01"})", 7, 2, "ops", true},
             VRow{R"({"group_id":7,"parent_id":-1,"name":7,"create_time":1704067200})", 7, -1, "", false},
             VRow{R"({"group_id":"abc","create_time":null})", 0, 0, "", false},
             VRow{R"(null)", 0, 0, "", false},
         }) {
        const auto g = RuzDevopsVpnidGroupModel::initWithDictionary(DJ(r.json));
        EXPECT_EQ(g.group_id, r.id) << r.json;
        EXPECT_EQ(g.parent_id, r.parent) << r.json;
        EXPECT_EQ(g.name, r.name) << r.json;
        EXPECT_EQ(g.create_time.has_value(), r.hasCreate) << r.json;
        EXPECT_FALSE(g.update_time.has_value()) << r.json;
    }
    // The text is stored without being checked as a date, so a single letter comes through.
    EXPECT_EQ(RuzDevopsVpnidGroupModel::initWithDictionary(DJ(R"({"create_time":"a"})")).create_time, "a");
}

TEST(DevopsRecords, ChildDeviceTakesTextFormsOfItsFourKeysOnly)
{
    const auto only_ip = vpnChildMember::initWithDictionary(DJ(R"({"ip":"192.168.8.20","online":true,"vendor":"x"})"));
    EXPECT_EQ(only_ip.ip(), "192.168.8.20");
    EXPECT_EQ(only_ip.iface(), "");
    EXPECT_EQ(only_ip.name(), "");
    EXPECT_EQ(only_ip.mac(), "");
    // Unlike the group names above, these fields turn numbers into text: 7 becomes "7" and 10.5
    // becomes "10.5". Null, a missing key and a root that is no object all give an empty string.
    const auto numbers = vpnChildMember::initWithDictionary(DJ(R"({"name":7,"iface":null,"mac":"AA:BB","ip":10.5})"));
    EXPECT_EQ(numbers.name(), "7");
    EXPECT_EQ(numbers.iface(), "");
    EXPECT_EQ(numbers.mac(), "AA:BB");
    EXPECT_EQ(numbers.ip(), "10.5");
    EXPECT_EQ(vpnChildMember::initWithDictionary(DJ("[1]")).name(), "");
}

TEST(DevopsRecords, NodeFactoriesFillTheirKindsFields)
{
    auto group = std::make_shared<const RuzDevopsDeviceGroupModel>(DeviceGroup(4, 0));
    auto member = std::make_shared<const RuzDevopsModel>(Box("S1"));
    // The last three arguments are the node's own depth, then the depth and id of the subgroup it
    // hangs under. Here that is depth 2 below group 4 at depth 1.
    auto m = RuzDevopsOutlineNode::memberWithModel(member, 2, 1, 4);
    auto g = RuzDevopsOutlineNode::subgroupWithDeviceGroup(group, 1, {m});
    EXPECT_EQ(g->kind, RuzDevopsOutlineNode::kSubgroup);
    EXPECT_EQ(g->stableGroupId, 4);
    // Comparing the shared pointers shows that the node refers to the very group it was given and
    // not to a copy.
    EXPECT_EQ(g->deviceGroup, group);
    EXPECT_FALSE(g->vpnidGroup);
    EXPECT_FALSE(g->member);
    ASSERT_EQ(g->children.size(), 1u);
    EXPECT_EQ(m->kind, RuzDevopsOutlineNode::kMember);
    // Members have no group id of their own and report 0, so a lookup by stableGroupId has to
    // check the kind first.
    EXPECT_EQ(m->stableGroupId, 0);
    EXPECT_EQ(m->depth, 2);
    EXPECT_EQ(m->memberAnchorSubgroupDepth, 1);
    EXPECT_EQ(m->memberAnchorSubgroupStableId, 4);
    EXPECT_TRUE(m->children.empty());
    auto v = RuzDevopsOutlineNode::subgroupWithVpnidGroup(std::make_shared<const RuzDevopsVpnidGroupModel>(VpnidGroup(9, 0)), 0);
    EXPECT_EQ(v->stableGroupId, 9);
    EXPECT_TRUE(v->vpnidGroup && !v->deviceGroup && v->children.empty());
}

TEST(DevopsRecords, VisibleRowsFollowTheExpandedSet)
{
    auto member = [](const char* sn, int64_t depth) {
        return RuzDevopsOutlineNode::memberWithModel(std::make_shared<const RuzDevopsModel>(Box(sn)), depth, 0, 0);
    };
    // Every group gets depth 0 here, even a nested one. The walk is judged by ids and serials
    // alone, so the depths play no part in the expected rows.
    auto group = [](int64_t id, std::vector<RuzDevopsOutlineNodePtr> kids) {
        return RuzDevopsOutlineNode::subgroupWithDeviceGroup(
            std::make_shared<const RuzDevopsDeviceGroupModel>(DeviceGroup(id, 0)), 0, std::move(kids));
    };
    // A (1) holds B (2, holding m1) and m2; m3 is a top-level member; E (5) is empty.
    const std::vector<RuzDevopsOutlineNodePtr> roots = {group(1, {group(2, {member("m1", 2)}), member("m2", 1)}),
                                                        member("m3", 0)};
    const std::vector<RuzDevopsOutlineNodePtr> with_empty = {group(5, {}), member("m3", 0)};
    // Flattens the visible rows into text. The set is passed as a pointer because null is a case
    // of its own, which must act like an empty set with every group closed.
    auto rows = [](const std::vector<RuzDevopsOutlineNodePtr>& r, const std::unordered_set<int64_t>* set) {
        std::string out;
        for (const auto& n : RuzDevopsOutlineNode::visibleRowsFromRoots(r, set)) {
            if (!out.empty()) out += " ";
            out += n->kind == RuzDevopsOutlineNode::kMember ? n->member->member() : "G" + std::to_string(n->stableGroupId);
        }
        return out;
    };
    const std::unordered_set<int64_t> a{1}, b_only{2}, both{1, 2}, zero{0, 1, 2}, five{5};
    EXPECT_EQ(rows(roots, &a), "G1 G2 m2 m3");
    // Group 2 is in the set, yet its row is missing because its parent is closed. A group's
    // children appear only if all groups above it are expanded too.
    EXPECT_EQ(rows(roots, &b_only), "G1 m3");
    EXPECT_EQ(rows(roots, &both), "G1 G2 m1 m2 m3");
    EXPECT_EQ(rows(roots, nullptr), "G1 m3");
    // A member's id is 0; 0 in the set opens no member.
    EXPECT_EQ(rows(roots, &zero), "G1 G2 m1 m2 m3");
    // Expanding a group without children adds no rows, but the group's own row stays.
    EXPECT_EQ(rows(with_empty, &five), "G5 m3");
    EXPECT_EQ(rows({}, &a), "");
}

TEST_F(DevopsData, MemberOrderIsConnectedThenOnlineThenSerial)
{
    index_->set({{"Z9", {"Z9", 1}}, {"Q1", {"", 1}}});
    // Z9 leads as the only connected box, then the online ones follow by serial: A1, B2, Q1. Last
    // come the offline ones, where the empty serial sorts before C3 and produces the double space.
    const auto d = Data({Box("B2", true), Box("Z9", false), Box("A1", true), Box(""), Box("Q1", true), Box("C3")});
    // Z9 is connected though offline; Q1's entry has no serial: not connected.
    EXPECT_EQ(Serials(d.hardwareSortedMembers()), "Z9 A1 B2 Q1  C3");
    EXPECT_TRUE(d.softwareSortedMembers().empty());
    EXPECT_TRUE(Data({}).hardwareSortedMembers().empty());
}

TEST_F(DevopsData, BoxesInVpnidGroupsAreInBothLists)
{
    // B1 is a box by its type but also has a vpnid group id, and that alone brings it into the
    // software list. B2 has none and stays in the hardware list only.
    Json::Value box = DJ(R"({"member":"B1","member_type_id":0,"member_group_ids":[4]})");
    const auto d = Data({RuzDevopsModel::fromJson(box), Client("C1"), Box("B2")});
    EXPECT_EQ(Serials(d.hardwareSortedMembers()), "B1 B2");
    EXPECT_EQ(Serials(d.softwareSortedMembers()), "B1 C1");
}

TEST_F(DevopsData, HardwareSectionsAndOutline)
{
    struct Row {
        const char* what;
        std::vector<RuzDevopsModel> members;
        std::vector<RuzDevopsDeviceGroupModel> groups;
        const char* sections;
        const char* outline;
    };
    // A group is shown if a member sits in it or anywhere below it. In the pre-order row group 1
    // has no member of its own but stays for 2, 4 and 6, while 8 and its child 5 vanish. Subgroups
    // come before members, as in G2[G4[S4],S2]. The last rows have parents that loop or are
    // unlisted, and the walk must still end and show each member once.
    const Row rows[] = {
        {"no groups: one section, top-level members", {Box("S2"), Box("S1")}, {}, "-:S1 S2", "S1 S2"},
        {"no hardware members", {Client("C1")}, {DeviceGroup(1, 0)}, "", ""},
        {"group 0 means the first top-level group in list order",
         {Box("S1", false, 0), Box("S2", false, 7)},
         {DeviceGroup(9, 7), DeviceGroup(7, 0), DeviceGroup(3, 0)},
         "G7:S1 S2",
         "G7[S1,S2]"},
        {"no top-level group: group 0 is ungrouped", {Box("S1")}, {DeviceGroup(9, 8)}, "-:S1", "S1"},
        {"an unlisted group comes last",
         {Box("S1", false, 42), Box("S2", false, 3)},
         {DeviceGroup(3, 0)},
         "G3:S2|-:S1",
         "G3[S2] S1"},
        {"pre-order, children by ascending id; empty subtrees vanish",
         {Box("S4", false, 4), Box("S2", false, 2), Box("S6", false, 6), Box("S9", false, 9)},
         {DeviceGroup(1, 0), DeviceGroup(6, 1), DeviceGroup(2, 1), DeviceGroup(4, 2), DeviceGroup(8, 0),
          DeviceGroup(5, 8), DeviceGroup(9, 0)},
         "G1:|G2:S2|G4:S4|G6:S6|G9:S9",
         "G1[G2[G4[S4],S2],G6[S6]] G9[S9]"},
        {"3 under 5 under the unlisted 99: sections as listed, one tree at 5",
         {Box("S3", false, 3), Box("S5", false, 5)},
         {DeviceGroup(5, 99), DeviceGroup(3, 5)},
         "G3:S3|G5:S5",
         "G5[G3[S3],S5]"},
        {"a two-group cycle ends", {Box("S1", false, 1)}, {DeviceGroup(1, 2), DeviceGroup(2, 1)}, "G1:S1|G2:",
         "G2[G1[S1]]"},
        {"a self-parent ends", {Box("S1", false, 1)}, {DeviceGroup(1, 1)}, "G1:S1", "G1[S1]"},
        {"a member-less cycle yields nothing", {Box("S1", false, 7)}, {DeviceGroup(1, 2), DeviceGroup(2, 1), DeviceGroup(7, 0)},
         "G7:S1", "G7[S1]"},
    };
    for (const Row& r : rows) {
        // The rows are const, so Data receives copies, and the sections and the outline are built
        // from the same channel data.
        const auto d = Data(r.members, r.groups);
        EXPECT_EQ(Sections(d.hardwareDisplaySections()), r.sections) << r.what;
        EXPECT_EQ(Tree(d.hardwareOutlineRoots()), r.outline) << r.what;
    }
}

TEST_F(DevopsData, SoftwarePlacementAndAnchors)
{
    struct Row {
        const char* what;
        std::vector<RuzDevopsModel> members;
        std::vector<RuzDevopsVpnidGroupModel> groups;
        const char* sections;
        const char* outline;
    };
    // A client may appear under several groups, but once under each: ids 5, 7, 5 give two places.
    // In the third row group 5 is the root, as its parent is 0, although it is listed second. C3
    // has ids -3 and 6, so it lands in the root group as well as in group 6. A root with a
    // negative id cannot take members, which leaves C2 ungrouped.
    const Row rows[] = {
        {"[5, 7, 5]: once under each", {Client("C1", {5, 7, 5})}, {VpnidGroup(5, 0), VpnidGroup(7, 0)}, "G5:C1|G7:C1",
         "G5[C1] G7[C1]"},
        {"unlisted ids only: ungrouped", {Client("C1", {40, 41})}, {VpnidGroup(5, 0)}, "-:C1", "C1"},
        {"id 0 and no ids both mean the root group",
         {Client("C1", {0}), Client("C2"), Client("C3", {-3, 6})},
         {VpnidGroup(6, 5), VpnidGroup(5, 0)},
         "G5:C1 C2 C3|G6:C3",
         "G5[G6[C3],C1,C2,C3]"},
        {"a negative root means none", {Client("C2")}, {VpnidGroup(-5, 0)}, "-:C2", "C2"},
    };
    for (const Row& r : rows) {
        const auto d = Data(r.members, {}, r.groups);
        EXPECT_EQ(Sections(d.softwareDisplaySections()), r.sections) << r.what;
        EXPECT_EQ(Tree(d.softwareOutlineRoots()), r.outline) << r.what;
    }
    // Group 6 hangs under 5, so the depths run 0 for G5, 1 for G6 and 2 for C1, whose anchor is
    // group 6 at depth 1. Id 77 is not listed, so C9 becomes a root.
    const auto d = Data({Client("C1", {6}), Client("C9", {77})}, {}, {VpnidGroup(5, 0), VpnidGroup(6, 5)});
    const auto roots = d.softwareOutlineRoots();
    // An ASSERT, because the lines below index into the roots and children and would read out of
    // bounds if the shape were different.
    ASSERT_EQ(Tree(roots), "G5[G6[C1]] C9");
    const auto& g6 = roots[0]->children[0];
    EXPECT_EQ(g6->depth, 1);
    EXPECT_EQ(g6->vpnidGroup->group_id, 6);
    const auto& c1 = g6->children[0];
    EXPECT_EQ(c1->depth, 2);
    EXPECT_EQ(c1->memberAnchorSubgroupDepth, 1);
    EXPECT_EQ(c1->memberAnchorSubgroupStableId, 6);
    EXPECT_EQ(roots[1]->depth, 0);
    // A member outside any group has -1 for both anchors. The depth needs a value other than 0,
    // since 0 is the depth of a real top-level group.
    EXPECT_EQ(roots[1]->memberAnchorSubgroupDepth, -1);
    EXPECT_EQ(roots[1]->memberAnchorSubgroupStableId, -1);
}

TEST_F(DevopsData, ViewsShareTheStoredMembersAndKeepTheirLists)
{
    auto d = Data({Box("S1", false, 1)}, {DeviceGroup(1, 0)});
    const auto sections = d.hardwareDisplaySections();
    // The section points at the stored record itself, so building a view copies no members.
    EXPECT_EQ(sections[0].members[0].get(), &d.members()[0]);
    // Replaces both lists while the sections from before are still held. Those must keep the old
    // members and groups alive, whereas a newly built view sees the empty lists.
    d.setMembers({});
    d.setDeviceGroupList({});
    // The old view still reads its own lists.
    EXPECT_EQ(sections[0].members[0]->member(), "S1");
    EXPECT_EQ(sections[0].deviceGroup->groupId, 1);
    EXPECT_TRUE(d.hardwareDisplaySections().empty());
}

TEST_F(DevopsData, AccessorsAreEmptyWithoutDataAndReadTheChannelData)
{
    FakeAccMgr acc;
    // With no channel data set, the pointer is null and each list accessor has to return an empty
    // result instead of going through it.
    EXPECT_FALSE(acc.devopsChannelData());
    EXPECT_FALSE(acc.hasDevopsMembers());
    EXPECT_TRUE(acc.devopsMembers().empty());
    EXPECT_TRUE(acc.devopsHardwareSortedMembers().empty());
    EXPECT_TRUE(acc.devopsSoftwareSortedMembers().empty());
    EXPECT_TRUE(acc.devopsHardwareDisplaySections().empty());
    EXPECT_TRUE(acc.devopsSoftwareDisplaySections().empty());
    EXPECT_TRUE(acc.devopsDeviceGroupList().empty());
    EXPECT_TRUE(acc.devopsVpnidGroupList().empty());
    EXPECT_TRUE(acc.devopsHardwareOutlineRoots().empty());
    EXPECT_TRUE(acc.devopsSoftwareOutlineRoots().empty());

    auto data = std::make_shared<RuzAccDevopsChannelData>(
        Data({Box("B1", false, 2), Client("C1", {3})}, {DeviceGroup(2, 0)}, {VpnidGroup(3, 0)}));
    acc.setDevopsChannelData(data);
    // The account manager hands back the same object it was given. The accessors after this must
    // agree with what the channel data's own methods give, here one box in group 2 and one client
    // in group 3.
    EXPECT_EQ(acc.devopsChannelData(), data);
    EXPECT_TRUE(acc.hasDevopsMembers());
    EXPECT_EQ(acc.devopsMembers().size(), 2u);
    EXPECT_EQ(Serials(acc.devopsHardwareSortedMembers()), "B1");
    EXPECT_EQ(Serials(acc.devopsSoftwareSortedMembers()), "C1");
    EXPECT_EQ(Sections(acc.devopsHardwareDisplaySections()), "G2:B1");
    EXPECT_EQ(Sections(acc.devopsSoftwareDisplaySections()), "G3:C1");
    EXPECT_EQ(acc.devopsDeviceGroupList().size(), 1u);
    EXPECT_EQ(acc.devopsVpnidGroupList().size(), 1u);
    EXPECT_EQ(Tree(acc.devopsHardwareOutlineRoots()), "G2[B1]");
    EXPECT_EQ(Tree(acc.devopsSoftwareOutlineRoots()), "G3[C1]");

    // The seam reads the post-logon data's channel data.
    class DataOnly final : public RuzAccMgr {
    public:
        // Test-controlled account data that apiData returns. The other overrides are inert stubs
        // needed to make the class concrete, and the token refresh calls neither callback.
        RuzAccApiDataPtr held;
        RuzAccLogonModelPtr logonModel() const override { return nullptr; }
        bool isZovoAccount() const override { return false; }
        int64_t accountState() const override { return 0; }
        std::string apiaddress() const override { return ""; }
        std::string userid() const override { return ""; }
        void refreshLogonTokens(RefreshSuccess, RefreshFailure) override {}
        void logoutWithCleanCache(bool, const std::string&) override {}
        RuzAccApiDataPtr apiData() const override { return held; }
    } seam;
    // Nothing is held yet, so apiData returns null and the base class accessor must answer false.
    EXPECT_FALSE(seam.hasDevopsMembers());
    auto holder = std::make_shared<RuzAccApiData>();
    seam.held = holder;
    // The second stage of absence: the account data exists now but has no channel data, and the
    // result must still be empty.
    EXPECT_TRUE(seam.devopsHardwareOutlineRoots().empty());
    // The channel data is added after the holder was handed over. The accessor finds it because it
    // goes through apiData on each call and the holder is shared.
    holder->devopsChannelData = data;
    EXPECT_EQ(Tree(seam.devopsHardwareOutlineRoots()), "G2[B1]");
}

}  // namespace
