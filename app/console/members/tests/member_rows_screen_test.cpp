// The member tree's rows as a list shows them: the member row's icon, name,
// tags and indentation for each kind of member, a reused row that keeps
// nothing of its previous member, the search and devops search looks, the
// group and root rows with their fold toggle, and the address row's two
// buttons; PNGs of a tree and a search list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/console/members/member_row_icons.h"
#include "app/console/members/ruz_group_cell.h"
#include "app/console/members/ruz_member_ip_cell.h"
#include "app/console/members/ruz_memer_cell.h"
#include "app/testkit/screen.h"
#include "app/uikit/ui_view.h"

namespace {

// Fills the row cells directly, without a table, and reads back their icon, tags, texts and
// indentation. Small builders turn plain strings into member and group objects, and recording
// delegates note what a press passes on. Most checks fill one cell again and again, as a reusing
// table would, so leftovers of an earlier fill show up. A fill with setModel or setDevop returns a
// cell to the list look, so uploadSearchUI has to come after it each time.
struct RowMember {
    std::string id, name, sn, devType, status, connect, path;
    bool local = false;
};

std::shared_ptr<VpnMember> MakeRowMember(const RowMember& r)
{
    auto m = std::make_shared<VpnMember>();
    m->_id = r.id;
    m->name = r.name;
    m->sn = r.sn;
    m->devType = r.devType;
    m->setStatus(r.status);
    m->connect_type = r.connect;
    // The id doubles as the last part of the address, so ids here should be plain numbers from 1
    // to 254.
    m->setIp("10.26.0." + r.id);
    VpnMemberBusinessInfo info;
    info.localHost = r.local;
    info.setPath(r.path);
    m->setBusinessInfo(info);
    return m;
}

VgroupRef MakeRowGroup(const std::string& id, const std::string& name, const std::string& path, int64_t count,
                       bool open)
{
    auto g = std::make_shared<Vgroup>();
    g->_id = id;
    g->name = name;
    // Path, count and fold state live in the group's integrator, not in the group itself. Writing
    // through node changes what the cell later reads from the group.
    auto node = g->dataIntegrator();
    node->path = path;
    node->memberCount = count;
    node->selected = open;
    return g;
}

class RecordingGroupDelegate : public GroupCellDelegate {
public:
    void selectedGroupClick(const VgroupRef& group, RuzGroupCell*) override { groups.push_back(group->_id); }
    void selectedRootClick(const std::shared_ptr<RuzMemerRootModel>& root, RuzGroupCell*) override
    {
        // Keeps the fold state as it is during the call, which shows whether the cell flips it
        // before or after telling its delegate.
        roots.push_back(root->selected);
    }
    std::vector<std::string> groups;
    std::vector<bool> roots;
};

class RecordingIpDelegate : public MemberIpCellDelegate {
public:
    void copyButtonClick(RuzMemberIPCell*) override { ++copies; }
    void segmentConflictButtonClick(RuzMemberIPCell*) override { ++conflicts; }
    // Two separate counters, so a press passed to the wrong call is noticed.
    int copies = 0, conflicts = 0;
};

void ClickRowButton(QWidget* button)
{
    QWidget* top = button->window();
    // The window must be shown first: the native window that receives the click below may not
    // exist before that.
    if (!top->isVisible()) {
        top->show();
        (void)QTest::qWaitForWindowExposed(top);
    }
    // The click goes to the window at the button's centre, not to the button itself. Qt then looks
    // up the widget under that point, so a covered or misplaced button would not get the press.
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      button->mapTo(top, button->rect().center()));
    QApplication::processEvents();
}

TEST(MemberRows, IconNameTagsAndIndentByMember)
{
    struct Case {
        RowMember m;
        const char* icon;
        QStringList tags;
        const char* name;
        qreal indent;
    };
    // The indentation grows with the parts of the path: two give 32, three 56 and four 88, and an
    // empty path falls back to 32. Among online members, links "1" and "4" are tagged p2p, "2" and
    // "5" fwd, and offline ones get no tag. Rows 6 to 8 show the serial number as the name: a
    // router's long one is cut to its first and last four characters, a short one or a user's
    // stays whole.
    const Case cases[] = {
        {{"1", "bob", "", "1", "1", "1", "Net\\Net"}, "user_online", {"transmit_p2p"}, "bob", 32},
        {{"2", "carol", "", "1", "1", "4", "Net\\Sales\\Sales"}, "user_online", {"transmit_p2p"}, "carol", 56},
        {{"3", "dave", "", "1", "1", "5", "Net\\Sales\\East\\East"}, "user_online", {"transmit_fwd"}, "dave", 88},
        {{"4", "erin", "", "1", "0", "1", "Net\\Net"}, "user_offline", {}, "erin", 32},
        {{"5", "alice", "", "1", "1", "1", "Net\\Net", true}, "user_online", {"local"}, "alice", 32},
        {{"6", "", "ABCDEFGHWXYZ", "0", "1", "5", "Net\\Net"}, "router_online", {"transmit_fwd"}, "ABCD **** WXYZ", 32},
        {{"7", "", "SHORTSN", "0", "0", "", ""}, "router_offline", {}, "SHORTSN", 32},
        {{"8", "", "ABCDEFGHWXYZ", "1", "0", "", ""}, "user_offline", {}, "ABCDEFGHWXYZ", 32},
        {{"9", "srv", "", "2", "1", "2", "Net\\Net"}, "service_online", {"transmit_fwd"}, "srv", 32},
        {{"10", "srv2", "", "2", "0", "", "Net\\Net"}, "service_offline", {}, "srv2", 32},
        // This device, whatever its type and link: the user icon and only "local".
        {{"11", "me", "", "0", "0", "5", "Net\\Net", true}, "user_online", {"local"}, "me", 32},
    };
    RuzMemerCell cell;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m.id);
        cell.setModel(MakeRowMember(c.m));
        EXPECT_EQ(cell.objectName(), QString::fromStdString("memberCell:" + c.m.id));
        EXPECT_EQ(cell.iconName(), c.icon);
        EXPECT_EQ(cell.tagNames(), c.tags);
        EXPECT_EQ(cell.nameLabel()->text().trimmed(), c.name);
        EXPECT_EQ(cell.memberImg_leftPadding(), c.indent);
        EXPECT_EQ(cell.memberImage()->frame().x(), c.indent);
        // Tag images are filled from the left, so with one tag image 0 is visible and the others
        // are hidden.
        for (size_t i = 0; i < cell.imgs().size(); ++i)
            EXPECT_EQ(cell.imgs()[i]->isHidden(), qsizetype(i) >= c.tags.size()) << i;
        EXPECT_TRUE(cell.pathLabel()->isHidden());
    }
}

TEST(MemberRows, AReusedRowKeepsNothingOfItsLastMember)
{
    RuzMemerCell cell;
    cell.setModel(MakeRowMember({"1", "bob", "", "1", "1", "1", "Net\\Sales\\East\\East"}));
    ASSERT_EQ(cell.memberImg_leftPadding(), 88);
    // A device type outside the table and an empty path: no icon from
    // bob, the base indentation, no tags.
    cell.setModel(MakeRowMember({"2", "odd", "", "3", "1", "1", ""}));
    EXPECT_EQ(cell.iconName(), "");
    EXPECT_TRUE(cell.memberImage()->image().isNull());
    EXPECT_EQ(cell.memberImg_leftPadding(), 32);
    EXPECT_EQ(cell.tagNames(), QStringList({"transmit_p2p"}));
    // A status outside the known ones gives neither icon nor tag, although the same link "1" was
    // tagged in the fill before.
    cell.setModel(MakeRowMember({"3", "bad state", "", "1", "7", "1", ""}));
    EXPECT_EQ(cell.iconName(), "");
    EXPECT_TRUE(cell.tagNames().isEmpty());
    // Null is a valid fill and must clear the name and tags, not leave the last member standing.
    cell.setModel(nullptr);
    EXPECT_EQ(cell.nameLabel()->text(), "");
    EXPECT_TRUE(cell.tagNames().isEmpty());
}

TEST(MemberRows, SearchAndDevopsSearchLooks)
{
    RuzMemerCell cell;
    cell.setModel(MakeRowMember({"2", "carol", "", "1", "1", "4", "Net\\Sales\\Sales"}));
    cell.uploadSearchUI();
    EXPECT_TRUE(cell.isSearchLook());
    // The search look uses a fixed 20 in place of the 56 that this path gives in the tree.
    EXPECT_EQ(cell.memberImg_leftPadding(), 20);
    EXPECT_EQ(cell.nameLabelCenterConstraintPriority(), 250);
    EXPECT_FALSE(cell.pathLabel()->isHidden());
    EXPECT_EQ(cell.pathLabel()->text(), "Net\\Sales\\Sales");
    // The name sits above the path, the two sharing the height of one row.
    EXPECT_LT(cell.nameLabel()->frame().bottom(), cell.pathLabel()->frame().bottom());

    // A path stored with two leading backslashes loses one more.
    cell.setModel(MakeRowMember({"3", "dave", "", "1", "1", "4", "\\\\Net\\Net"}));
    cell.uploadSearchUI();
    EXPECT_EQ(cell.pathLabel()->text(), "Net\\Net");

    Json::Value d(Json::objectValue);
    d["member"] = "ZV0001";
    d["name"] = "";
    d["model"] = "R300";
    d["is_online"] = true;
    cell.setDevop(RuzDevopsModel::fromJson(d));
    // A devops fill drops the member, so code that reads model() has to expect null on such a row.
    EXPECT_EQ(cell.model(), nullptr);
    EXPECT_FALSE(cell.isSearchLook()) << "a new fill starts from the list look";
    EXPECT_EQ(cell.iconName(), "router_online");
    // The name label shows the "member" field here and gives way to "Office box" once a name is
    // set below.
    EXPECT_EQ(cell.nameLabel()->text(), "ZV0001");
    EXPECT_EQ(cell.pathLabel()->text(), "R300");
    EXPECT_TRUE(cell.tagNames().isEmpty());
    // The path label is filled from the member, and after setDevop there is none, so this call
    // wipes the "R300" that the fill had put there.
    cell.uploadSearchUI();
    EXPECT_EQ(cell.pathLabel()->text(), "") << "no member, no path";
    d["is_online"] = false;
    d["name"] = "Office box";
    cell.setDevop(RuzDevopsModel::fromJson(d));
    EXPECT_EQ(cell.iconName(), "router_offline");
    EXPECT_EQ(cell.nameLabel()->text(), "Office box");
}

TEST(MemberRows, GroupAndRootRowsAndTheirFoldToggle)
{
    // Declared before the cell so that it is destroyed after it.
    RecordingGroupDelegate delegate;
    RuzGroupCell cell;
    cell.setDelegate(&delegate);
    auto sales = MakeRowGroup("20", "Sales", "Net\\Net", 5, false);
    cell.setModel(sales);
    EXPECT_EQ(cell.objectName(), "groupCell:20");
    EXPECT_EQ(cell.nameLabel()->text(), "Sales(5)");
    EXPECT_EQ(cell.arrow_leftPadding(), 24);
    EXPECT_FALSE(cell.arrowButton()->isSelected());
    // One press has to change three things together: the arrow's state, the fold flag in the
    // group's integrator and the delegate's record.
    ClickRowButton(cell.arrowButton());
    EXPECT_TRUE(cell.arrowButton()->isSelected());
    EXPECT_TRUE(sales->dataIntegrator()->selected);
    EXPECT_EQ(delegate.groups, std::vector<std::string>({"20"}));
    // Does the same as a press without the mouse, so the group is folded again.
    cell.expandAction();
    EXPECT_FALSE(sales->dataIntegrator()->selected);

    struct Indent {
        const char* path;
        qreal indent;
    };
    // With the same two-part path a group starts at 24 where a member starts at 32. Three parts
    // give 56, and a single part or none gives 0.
    for (const Indent& i : {Indent{"Net\\Net", 24}, Indent{"Net\\Sales\\Sales", 56}, Indent{"Net", 0}, Indent{"", 0}}) {
        cell.setModel(MakeRowGroup("21", "East", i.path, 1, true));
        EXPECT_EQ(cell.arrow_leftPadding(), i.indent) << i.path;
        EXPECT_GE(cell.arrowButton()->frame().x(), 0);
    }

    auto root = std::make_shared<RuzMemerRootModel>();
    root->name = "Net(9)";
    cell.setRoot(root);
    EXPECT_EQ(cell.objectName(), "rootCell");
    EXPECT_EQ(cell.model(), nullptr);
    EXPECT_EQ(cell.nameLabel()->text(), "Net(9)");
    // A new root model starts unfolded, so the first toggle below folds it.
    EXPECT_TRUE(cell.arrowButton()->isSelected());
    EXPECT_EQ(cell.arrow_leftPadding(), 0);
    cell.expandAction();
    EXPECT_FALSE(root->selected);
    // The recorded value is already false, so the cell flips the flag first and calls the delegate
    // afterwards.
    EXPECT_EQ(delegate.roots, std::vector<bool>({false}));

    // A delegate that is gone is not called.
    {
        RecordingGroupDelegate shortLived;
        // Replaces the first delegate by one that dies at the end of this block, leaving the cell
        // with a target that no longer exists.
        cell.setDelegate(&shortLived);
    }
    cell.expandAction();
    // The fold still toggles, from false back to true, with nobody to tell.
    EXPECT_TRUE(root->selected);
}

TEST(MemberRows, AddressRowPassesItsTwoPresses)
{
    RecordingIpDelegate delegate;
    UIView host;
    host.setBackgroundColor(QColor(30, 32, 40));
    host.resize(320, 40);
    auto* cell = new RuzMemberIPCell(RuzMemberIPCell::kReuseIdentifier, &host);
    cell->setDelegate(&delegate);
    EXPECT_EQ(cell->bottomPadding, 5);
    cell->ipLabel()->setText("10.26.0.3");
    // The icon button has to be visible before it can take the click below.
    cell->iconButton()->setHidden(false);
    host.show();
    (void)QTest::qWaitForWindowExposed(&host);
    QApplication::processEvents();
    // From left to right the row holds the address, the icon button and the copy button, without
    // overlap between address and icon.
    EXPECT_GT(cell->copyButton()->x(), cell->iconButton()->x());
    EXPECT_GE(cell->iconButton()->x(), cell->ipLabel()->frame().right());
    ClickRowButton(cell->copyButton());
    ClickRowButton(cell->iconButton());
    EXPECT_EQ(delegate.copies, 1);
    EXPECT_EQ(delegate.conflicts, 1);
    cell->setSelected(true, false);
    EXPECT_TRUE(cell->isSelected());
    SaveScreen(&host, "member-rows-address");
}

TEST(MemberRows, IconsAreDrawnOncePerNameAndSize)
{
    RuzMemerCell cell;
    cell.setModel(MakeRowMember({"1", "bob", "", "1", "1", "1", "Net\\Net"}));
    // The counter is shared by the whole test program, so it is compared with its value after the
    // first fill and not with zero.
    const int drawn = member_rows::IconsDrawn();
    // Each pass fills the cell with a new but equal member, so reuse must go by icon name and size
    // and not by the member object.
    for (int i = 0; i < 50; ++i) cell.setModel(MakeRowMember({"1", "bob", "", "1", "1", "1", "Net\\Net"}));
    EXPECT_EQ(member_rows::IconsDrawn(), drawn);
}

// A tree and a search list as the user sees them (240 points wide, dark).
TEST(MemberRows, PngOfATreeAndASearch)
{
    UIView tree;
    tree.setBackgroundColor(QColor(30, 32, 40));
    // Seven rows of 36 points: the root, three members, one group and the two members inside it.
    tree.resize(240, 36 * 7);
    int y = 0;
    // Places any kind of row, not just groups, below the one before it, so the order of the calls
    // is the order in the picture.
    auto addGroup = [&](QWidget* row) {
        row->setGeometry(0, y, 240, 36);
        y += 36;
    };
    auto* rootRow = new RuzGroupCell(RuzGroupCell::kReuseIdentifier, &tree);
    auto root = std::make_shared<RuzMemerRootModel>();
    root->name = "研发网络(6)";
    rootRow->setRoot(root);
    addGroup(rootRow);
    const RowMember tm[] = {{"5", "alice", "", "1", "1", "1", "Net\\Net", true},
                            {"1", "bob", "", "1", "1", "1", "Net\\Net"},
                            {"6", "", "ABCDEFGHWXYZ", "0", "1", "5", "Net\\Net"}};
    for (const RowMember& m : tm) {
        auto* row = new RuzMemerCell(RuzMemerCell::kReuseIdentifier, &tree);
        row->setModel(MakeRowMember(m));
        addGroup(row);
    }
    auto* groupRow = new RuzGroupCell(RuzGroupCell::kReuseIdentifier, &tree);
    // The count of 2 and the open state match the two indented members added next.
    groupRow->setModel(MakeRowGroup("20", "销售部", "Net\\Net", 2, true));
    addGroup(groupRow);
    for (const RowMember& m : {RowMember{"2", "carol", "", "2", "1", "4", "Net\\Sales\\Sales"},
                               RowMember{"4", "erin", "", "1", "0", "1", "Net\\Sales\\Sales"}}) {
        auto* row = new RuzMemerCell(RuzMemerCell::kReuseIdentifier, &tree);
        row->setModel(MakeRowMember(m));
        addGroup(row);
    }
    EXPECT_FALSE(SaveScreen(&tree, "member-rows-tree").empty());

    UIView search;
    search.setBackgroundColor(QColor(30, 32, 40));
    search.resize(360, 36 * 2);
    auto* s1 = new RuzMemerCell(RuzMemerCell::kReuseIdentifier, &search);
    s1->setGeometry(0, 0, 360, 36);
    s1->setModel(MakeRowMember({"2", "carol", "", "1", "1", "4", "Net\\Sales\\Sales"}));
    // Has to follow setModel, which would otherwise put the row back into the list look.
    s1->uploadSearchUI();
    auto* s2 = new RuzMemerCell(RuzMemerCell::kReuseIdentifier, &search);
    s2->setGeometry(0, 36, 360, 36);
    s2->setModel(MakeRowMember({"3", "dave", "", "1", "0", "4", "Net\\Sales\\East\\East"}));
    s2->uploadSearchUI();
    EXPECT_FALSE(SaveScreen(&search, "member-rows-search").empty());
}

}  // namespace
