// The member list's rows over trees the real builder makes: flat and group
// mode, the first fill, folds across updates, dropped ids, search focus and
// the clear.
#include <gtest/gtest.h>

#include <sstream>

#include "app/console/ruz_member_list_view_model.h"
#include "app/console/tests/member_network.h"

namespace {

// A network as one rebuild publishes it: fresh objects every time.
using ModelNetwork = MemberNetworkSpec;

RuzMemberListContext PublishNetwork(const ModelNetwork& n, bool withRoot = true)
{
    return PublishMemberNetwork(n, "Office", withRoot);
}

// The rows as a user reads them: members by name, groups in brackets with
// "+" when unfolded, nested rows indented by a dot per level.
std::string ModelRows(RuzMemberListViewModel& model)
{
    const RuzMemberListRows rows = model.dataSource();
    if (!rows) return "(none)";
    std::string out;
    for (const RuzMemberListRow& r : *rows) {
        if (!out.empty()) out += " ";
        if (r.isRoot()) {
            out += "<" + r.root->name + (r.root->selected ? "" : " folded") + ">";
        } else if (r.item.group) {
            const auto node = r.item.group->dataIntegrator();
            out += "[" + r.item.group->name + (node->selected ? "+" : "") + "]";
        } else {
            out += r.item.member->name;
        }
    }
    return out;
}

// Net 0 holds A, Sales 5 (B, East 9 with C) and Other 7 (D, and a second
// group named Sales, 8, with E).
const ModelNetwork kNet = {{"0:0:Net", "5:0:Sales", "9:5:East", "7:0:Other", "8:7:Sales"},
                      {"A:0", "B:5", "C:9", "D:7", "E:8"},
                      "B"};

class MemberListViewModel : public ::testing::Test {
protected:
    RuzMemberListViewModel model{[this] { return context; }};
    RuzMemberListContext context;

    void Update(const ModelNetwork& n, bool withRoot = true)
    {
        context = PublishNetwork(n, withRoot);
        model.memberArrUpdate(context.memberSource);
    }
    // The caller toggles a group row's arrow, then tells the model.
    void Toggle(const std::string& id)
    {
        const VgroupRef g = context.originalGroups->at(id);
        g->dataIntegrator()->selected = !g->dataIntegrator()->selected;
        model.foldGroup(g);
    }
    std::string Ids()
    {
        std::string out;
        for (const auto& id : model.selectedGroupids()) out += (out.empty() ? "" : ",") + id;
        return out;
    }
};

TEST_F(MemberListViewModel, NoRowsBeforeAnUpdate)
{
    EXPECT_EQ(ModelRows(model), "(none)");
    EXPECT_FALSE(model.vpnMembersArray());
    EXPECT_TRUE(model.selectedGroupids().empty());
    EXPECT_FALSE(model.isGroup());
}

TEST_F(MemberListViewModel, FlatModeCountsTheNetworkAndFoldsAtTheRoot)
{
    Update({{}, {"A:", "B:", "C:"}, ""});
    EXPECT_FALSE(model.isGroup());
    EXPECT_EQ(ModelRows(model), "<Office(3)> A B C");
    EXPECT_EQ(model.root()->servicename, "Office");
    EXPECT_EQ(model.root()->serviceid, "5001");
    EXPECT_EQ(model.root()->membercount, 3);
    model.root()->selected = false;
    EXPECT_EQ(ModelRows(model), "<Office(3) folded>");
}

TEST_F(MemberListViewModel, FirstFillUnfoldsTheOwnMembersGroupsByIdOnly)
{
    Update(kNet);
    EXPECT_TRUE(model.isGroup());
    // The root group's name with every member of the network.
    EXPECT_EQ(model.root()->servicename, "Net");
    EXPECT_EQ(model.root()->membercount, 5);
    // Sales 5 opens along B's chain; Other's Sales 8 of the same name stays folded.
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales+] B [East] [Other]");
    EXPECT_EQ(Ids(), "0,5");
}

TEST_F(MemberListViewModel, FoldsAndUnfoldsAcrossUpdates)
{
    Update(kNet);
    Toggle("9");
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales+] B [East+] C [Other]");
    // Folding Sales removes its whole run and folds East with it.
    Toggle("5");
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales] [Other]");
    EXPECT_EQ(Ids(), "0,9");
    // Unfolded again before any update: East comes back folded.
    Toggle("5");
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales+] B [East] [Other]");
    Toggle("5");
    // An update marks East unfolded again under the folded Sales ...
    Update(kNet);
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales] [Other]");
    // ... and unfolding Sales then shows East's rows under its open arrow.
    Toggle("5");
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales+] B [East+] C [Other]");
    // Not the first fill: Other stays as it was.
    Toggle("7");
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales+] B [East+] C [Other+] D [Sales]");
    Update(kNet);
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales+] B [East+] C [Other+] D [Sales]");
}

TEST_F(MemberListViewModel, FoldingAGroupThatIsNoRowRecordsItsStateOnly)
{
    Update(kNet);
    const std::string before = ModelRows(model);
    // Sales 8 sits under the folded Other.
    Toggle("8");
    EXPECT_EQ(ModelRows(model), before);
    EXPECT_EQ(Ids(), "0,5,8");
    Toggle("7");
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales+] B [East] [Other+] D [Sales+] E");
}

TEST_F(MemberListViewModel, RowsAreMatchedByIdNotByObject)
{
    Update(kNet);
    // A group object of another rebuild with the same id folds the row.
    const RuzMemberListContext other = PublishNetwork(kNet);
    const VgroupRef sales = other.originalGroups->at("5");
    sales->dataIntegrator()->selected = false;
    model.foldGroup(sales);
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales] [Other]") << "the row's arrow follows";
    EXPECT_EQ(Ids(), "0");
    // Unfolded through an object whose node holds nothing (a group of that
    // id the builder left out): the row's own content opens.
    auto bare = std::make_shared<Vgroup>();
    bare->_id = "5";
    bare->dataIntegrator()->selected = true;
    model.foldGroup(bare);
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales+] B [East] [Other]");
}

TEST_F(MemberListViewModel, AGoneGroupsIdIsDropped)
{
    Update(kNet);
    Toggle("9");
    EXPECT_EQ(Ids(), "0,5,9");
    ModelNetwork without = kNet;
    without.groups.erase(without.groups.begin() + 2);
    without.members.erase(without.members.begin() + 2);
    Update(without);
    EXPECT_EQ(Ids(), "0,5");
    EXPECT_EQ(ModelRows(model), "<Net(4)> A [Sales+] B [Other]");
}

TEST_F(MemberListViewModel, FocusUnfoldsTheWayToAHiddenMember)
{
    Update(kNet);
    const auto member = [&](const std::string& name) {
        for (const auto& m : *context.sortedMembers)
            if (m->name == name) return m;
        return VpnMemberRef();
    };
    EXPECT_EQ(model.focuseIndexWithMember(member("B")), 2);
    // E sits in Sales 8 under Other: both open, and E's row index comes back.
    EXPECT_EQ(model.focuseIndexWithMember(member("E")), 7);
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales+] B [East] [Other+] D [Sales+] E");
    // A copy of another rebuild is found by its id.
    EXPECT_EQ(model.focuseIndexWithMember(PublishNetwork(kNet).sortedMembers->at(0)), 0);
    auto stranger = std::make_shared<VpnMember>();
    stranger->_id = "id-X";
    stranger->vgrpid = "404";
    EXPECT_EQ(model.focuseIndexWithMember(stranger), -1);
    EXPECT_EQ(model.focuseIndexWithMember(nullptr), -1);
    auto nameless = std::make_shared<VpnMember>();
    nameless->vgrpid = "0";
    EXPECT_EQ(model.focuseIndexWithMember(nameless), -1);
}

TEST_F(MemberListViewModel, AnUpdateWithNoneDropsTheRootAndTheNextIsAFirstFill)
{
    Update(kNet);
    model.root()->selected = false;
    Toggle("5");
    const auto old = model.root();
    model.memberArrUpdate(nullptr);
    EXPECT_EQ(ModelRows(model), "(none)");
    EXPECT_FALSE(model.vpnMembersArray());
    EXPECT_NE(model.root(), old);
    EXPECT_TRUE(model.root()->selected);
    // The own member's groups open again.
    Update(kNet);
    EXPECT_EQ(ModelRows(model), "<Net(5)> A [Sales+] B [East] [Other]");
}

TEST_F(MemberListViewModel, GroupModeWithoutARootGroupTakesTheNetworkName)
{
    Update(kNet, false);
    EXPECT_EQ(model.root()->name, "Office(5)");
    EXPECT_EQ(model.root()->servicename, "Office");
}

TEST_F(MemberListViewModel, AStaleListGivesWayToTheOneItsGroupsBelongTo)
{
    Update(kNet);
    const VpnListItems stale = context.memberSource;
    ModelNetwork more = kNet;
    more.members.push_back("F:0");
    context = PublishNetwork(more);
    model.memberArrUpdate(stale);
    EXPECT_EQ(ModelRows(model), "<Net(6)> A F [Sales+] B [East] [Other]");
}

}  // namespace
