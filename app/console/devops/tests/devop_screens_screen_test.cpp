// The devops tab's outline list and overview page in the recording host:
// the two folding sections, group rows and member rows with their icons,
// titles and connected badge, the empty hints, the chosen member row by its
// placement, hover, the open groups kept across reloads and reset by
// configDevop; the overview's modes and counts. PNGs of the outline shut,
// open with a chosen connected member, with an empty hint, and of the
// overview in modes 0 and 3.
#include <gtest/gtest.h>

#include "app/console/devops/ruz_devop_outline_table_cell.h"
#include "app/console/members/tests/member_screens_host.h"
#include "app/widgets/theme/ui_image.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"

namespace {

// Drives the outline list and the overview page with a small plan built from JSON groups and short
// member strings. SetUp stores the plan and the connected index first, then openList places the
// list, configures it and shows it. Tests click through select, read the whole table back as one
// string from rows(), and use take() to fetch and clear the calls the host recorded. The list's
// folds and chosen row carry over from click to click, so each row number depends on what was
// opened before it.
RuzDevopsDeviceGroupModel OutlineDeviceGroup(int64_t id, const std::string& name, int64_t pid)
{
    Json::Value v(Json::objectValue);
    v["id"] = Json::Int64(id);
    v["name"] = name;
    v["pid"] = Json::Int64(pid);
    return RuzDevopsDeviceGroupModel::initWithGroupDictionary(v);
}

// These groups are read from the keys group_id and parent_id, where the device groups above use id
// and pid.
RuzDevopsVpnidGroupModel OutlineVpnidGroup(int64_t id, const std::string& name, int64_t parent)
{
    Json::Value v(Json::objectValue);
    v["group_id"] = Json::Int64(id);
    v["name"] = name;
    v["parent_id"] = Json::Int64(parent);
    return RuzDevopsVpnidGroupModel::initWithDictionary(v);
}

// Shanghai 3 holds office-box and Pudong 4 (RZ101, no name); lab-box is in
// no group. Ops 7 and Dev 8 both hold the laptop; db is listed twice in Ops.
std::shared_ptr<RuzAccDevopsChannelData> OutlinePlan(bool software = true)
{
    auto data = std::make_shared<RuzAccDevopsChannelData>();
    // The parts are serial, name, type, online flag and device group, then the software groups.
    // RZ101::0:0:4 thus has no name, is offline and sits in group 4, which the title and icon
    // checks below rely on.
    std::vector<RuzDevopsModel> members = {MemberScreenDevop("RZ100:office-box:0:1:3"),
                                           MemberScreenDevop("RZ101::0:0:4"), MemberScreenDevop("RZ102:lab-box:0:1:0")};
    // Without software the groups Ops and Dev stay in the plan, so tests can tell an empty section
    // from one that has no groups.
    if (software) {
        members.push_back(MemberScreenDevop("PC300:Laptop:1:1::7,8"));
        members.push_back(MemberScreenDevop("SV400:db:2:0::7,7"));
    }
    data->setMembers(members);
    data->setDeviceGroupList({OutlineDeviceGroup(3, "Shanghai", 0), OutlineDeviceGroup(4, "Pudong", 3)});
    data->setVpnidGroupList({OutlineVpnidGroup(7, "Ops", 0), OutlineVpnidGroup(8, "Dev", 0)});
    return data;
}

class DevopScreens : public MemberScreensFixture {
protected:
    explicit DevopScreens(const char* locale = "zh_CN.UTF-8") : MemberScreensFixture(locale) {}
    void SetUp() override
    {
        acc_->setDevopsChannelData(OutlinePlan());
        std::map<std::string, VpnMember> connected;
        VpnMember box;
        box.sn = "RZ100";
        // RZ100 is the one connected serial, so the badge mark "(c)" can appear on office-box and
        // on no other row.
        connected["RZ100"] = box;
        connected_->set(connected);
    }
    RuzDevopMbrListViewController* openList()
    {
        auto* list = new RuzDevopMbrListViewController();
        list->setDelegate(host_);
        host_->placeLeft(list);
        // configDevop puts the list in its starting state with both sections shut. The helpers
        // below go through list_, so a test must call openList before it uses them.
        list->configDevop();
        show();
        list_ = list;
        return list;
    }
    RuzDevopOutlineTableCell* cellAt(int64_t section, int64_t row)
    {
        // Gives null when there is no cell at that place or it has another class. rows() prints
        // "?" for it, and tests that might miss a row assert first.
        return qobject_cast<RuzDevopOutlineTableCell*>(
            list_->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, section)));
    }
    // The rows as a user reads them: "|" between sections, a group or root
    // with "+" open or "-" shut, "(c)" for the badge, "*" for the chosen row.
    std::string rows()
    {
        std::string out;
        UITableView* t = list_->tableView();
        for (int64_t s = 0; s < t->numberOfSections(); ++s) {
            if (s) out += " |";
            for (int64_t r = 0; r < t->numberOfRowsInSection(s); ++r) {
                RuzDevopOutlineTableCell* c = cellAt(s, r);
                if (!c) {
                    out += " ?";
                    continue;
                }
                out += " " + c->titleTextLabel()->text().toStdString();
                if (c->disclosureImageName() == "groupArrow1") out += "+";
                if (c->disclosureImageName() == "groupArrow") out += "-";
                if (!c->connectedBadgeView()->isHidden()) out += "(c)";
                // An unset colour is skipped before it is resolved, and just the exact selection
                // colour earns the star; the paler hover colour does not.
                if (c->backgroundColor().isValid() &&
                    c->backgroundColor().resolve(nullptr) == QColor(55, 115, 245, 41))
                    out += "*";
            }
        }
        return out;
    }
    void select(int64_t section, int64_t row)
    {
        // Rows are counted as currently shown, with the section's root as row 0, so opening a
        // group moves all rows below it down.
        list_->tableView()->selectRowByUser(NSIndexPath::indexPathForRow(row, section));
        run();
    }
    RuzDevopMbrListViewController* list_ = nullptr;
};

TEST_F(DevopScreens, BothSectionsShutAreTwoRowsWithoutFooters)
{
    openList();
    EXPECT_EQ(list_->tableView()->objectName(), "devopOutlineTable");
    EXPECT_EQ(rows(), QString::fromUtf8(" 硬件设备- | 软件成员-").toStdString());
    EXPECT_EQ(list_->tableView()->totalRowCount(), 2);
    for (int64_t s : {0, 1}) {
        // Below 1 rather than equal to 0, which also accepts a tiny height, as long as no footer
        // view exists.
        EXPECT_LT(list_->tableView()->rectForFooterInSection(s).height(), 1);
        EXPECT_EQ(list_->tableView()->footerViewForSection(s), nullptr);
    }
    RuzDevopOutlineTableCell* root = cellAt(0, 0);
    EXPECT_EQ(root->objectName(), "devopRoot:0");
    EXPECT_EQ(root->leadingToContentLeadingConstraint(), 0);
    EXPECT_EQ(root->rect().height(), 36);
    png("devop-outline-shut");
}

TEST_F(DevopScreens, OpeningSectionsAndGroupsShowsTheTree)
{
    openList();
    select(0, 0);
    EXPECT_EQ(take(), std::vector<std::string>{"chooseDevopHardwareSectionRoot"});
    // lab-box has group 0 and would otherwise have no place in the tree. It goes under Shanghai,
    // so opening the root does not show it yet.
    EXPECT_EQ(rows(), QString::fromUtf8(" 硬件设备+ Shanghai- | 软件成员-").toStdString())
        << "a box of group 0 sits in the plan's top group";
    select(0, 1);
    EXPECT_EQ(take(), std::vector<std::string>{"chooseDevopHardwareSubgroup Shanghai"});
    const std::string open = rows();
    // Subgroups come before the group's own members, which puts Pudong at row 2 and office-box at
    // row 3.
    EXPECT_NE(open.find("Shanghai+ Pudong- office-box(c)"), std::string::npos) << open;
    // Insets: a subgroup below a group, members by depth.
    RuzDevopOutlineTableCell* pudong = cellAt(0, 2);
    ASSERT_NE(pudong, nullptr);
    EXPECT_EQ(pudong->titleTextLabel()->text(), "Pudong");
    // Two steps of 16 give 32: Pudong is a subgroup of Shanghai, which is itself below the root
    // with its inset of 0.
    EXPECT_EQ(pudong->leadingToContentLeadingConstraint(), 16 * 2);
    RuzDevopOutlineTableCell* box = cellAt(0, 3);
    EXPECT_EQ(box->titleTextLabel()->text(), "office-box");
    EXPECT_EQ(box->leadIconView()->image(), UIImage::imageNamed("router_online"));
    EXPECT_EQ(box->disclosureImageView()->alpha(), 0);
    EXPECT_EQ(box->connectedWidthConstraint(), 40) << "18 x 40 / 18";
    EXPECT_EQ(box->objectName(), "devopCell:0|3|RZ100");
    // Opening Pudong inserts RZ101 at row 3, where office-box was, so the cell has to be fetched
    // again.
    select(0, 2);
    RuzDevopOutlineTableCell* unnamed = cellAt(0, 3);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->titleTextLabel()->text(), "RZ101") << "no name: the serial number";
    EXPECT_EQ(unnamed->leadIconView()->image(), UIImage::imageNamed("router_offline"));
    EXPECT_TRUE(unnamed->connectedBadgeView()->isHidden());
    // Closing an open group shuts it and still tells the host.
    take();
    select(0, 2);
    EXPECT_EQ(take(), std::vector<std::string>{"chooseDevopHardwareSubgroup Pudong"});
    EXPECT_EQ(cellAt(0, 2)->disclosureImageName(), "groupArrow");
}

TEST_F(DevopScreens, AMemberUnderTwoGroupsMarksOnlyTheClickedRow)
{
    openList();
    select(1, 0);
    select(1, 1);  // Ops
    // Opening Ops at row 1 adds Laptop at 2 and db at 3, which moves Dev from row 2 to row 4.
    select(1, 4);  // Dev, below Ops' laptop and db
    const std::string tree = rows();
    EXPECT_EQ(tree, QString::fromUtf8(" 硬件设备- | 软件成员+ Ops+ Laptop db Dev+ Laptop").toStdString())
        << "db, listed twice in Ops, has one row";
    // Dev 8 and Ops 7 each hold the laptop.
    size_t laptops = 0;
    for (size_t at = tree.find("Laptop"); at != std::string::npos; at = tree.find("Laptop", at + 1)) ++laptops;
    // Two laptop rows must be on show, or the check for a single star further down would prove
    // nothing.
    ASSERT_EQ(laptops, 2u) << tree;
    take();
    int64_t first = -1;
    // Starts after the root and keeps the first match, which is row 2 under Ops.
    for (int64_t r = 1; r < list_->tableView()->numberOfRowsInSection(1); ++r)
        if (cellAt(1, r)->titleTextLabel()->text() == "Laptop" && first < 0) first = r;
    ASSERT_GT(first, 0);
    select(1, first);
    EXPECT_EQ(take(), std::vector<std::string>{"chooseDevopMember PC300"});
    const std::string marked = rows();
    EXPECT_NE(marked.find("Laptop*"), std::string::npos);
    // The first and the last hit are at the same position, so exactly one laptop row carries the
    // star. Choosing by serial number alone would mark both.
    EXPECT_EQ(marked.find("Laptop*"), marked.rfind("Laptop*")) << "one row: " << marked;
    EXPECT_TRUE(list_->selectedDevopsMemberPlacementToken().has_value());
    // rfind with position 0 tests for a prefix: the token begins with the section, here 1 for
    // software.
    EXPECT_EQ(list_->selectedDevopsMemberPlacementToken()->rfind("1|", 0), 0u);

    // Hover keeps the chosen row's colour; another row comes back clear.
    RuzDevopOutlineTableCell* chosen = cellAt(1, first);
    hoverEnter(chosen);
    EXPECT_EQ(chosen->backgroundColor().resolve(nullptr), QColor(55, 115, 245, 41));
    hoverLeave(chosen);
    EXPECT_EQ(chosen->backgroundColor().resolve(nullptr), QColor(55, 115, 245, 41));
    RuzDevopOutlineTableCell* other = cellAt(1, 1);
    hoverEnter(other);
    EXPECT_EQ(other->backgroundColor().resolve(nullptr), QColor(255, 255, 255, 15));
    hoverLeave(other);
    // Leaving must unset the colour altogether; a valid but transparent colour would fail here.
    EXPECT_FALSE(other->backgroundColor().isValid());
    EXPECT_EQ(UIHoverGestureRecognizer::recognizersOf(other).size(), 1) << "one recogniser, however often reused";
}

TEST_F(DevopScreens, ReloadsKeepFoldsAndChoiceUntilConfigDevop)
{
    openList();
    select(0, 0);
    select(0, 1);
    // Row 3 is office-box, because Pudong at row 2 is still shut.
    select(0, 3);
    take();
    const std::string before = rows();
    EXPECT_NE(before.find("office-box(c)*"), std::string::npos) << before;
    png("devop-outline-open");
    // New channel data objects: the same plan.
    acc_->setDevopsChannelData(OutlinePlan());
    services_->sendDevopModify();
    run();
    EXPECT_EQ(rows(), before) << "folds and choice kept";
    // The explicit call is what resets the list: it drops the chosen placement, the open group ids
    // and the section flags together.
    list_->configDevop();
    run();
    EXPECT_EQ(rows(), QString::fromUtf8(" 硬件设备- | 软件成员-").toStdString());
    EXPECT_FALSE(list_->selectedDevopsMemberPlacementToken());
    EXPECT_TRUE(list_->expandedIdsForSection(0).empty());
    EXPECT_FALSE(list_->hardwareSectionExpanded);
}

TEST_F(DevopScreens, AnOpenSectionWithoutMembersShowsItsHint)
{
    // Replaces the plan from SetUp, and has to come before openList so that the list starts out
    // without software members.
    acc_->setDevopsChannelData(OutlinePlan(false));
    openList();
    select(1, 0);
    // The root is the one row even though the section is open: groups Ops and Dev are in the plan
    // but are not listed when there are no software members.
    EXPECT_EQ(list_->tableView()->numberOfRowsInSection(1), 1);
    QWidget* footer = list_->tableView()->footerViewForSection(1);
    ASSERT_NE(footer, nullptr);
    EXPECT_TRUE(footer->isVisible());
    auto* hint = footer->findChild<UILabel*>("emptyHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), QString::fromUtf8("暂无软件成员"));
    EXPECT_EQ(hint->x(), 52);
    EXPECT_GE(list_->tableView()->rectForFooterInSection(1).height(), 4 + 8 + 13);
    // Section 0 is shut, so it gets no hint footer.
    EXPECT_EQ(list_->tableView()->footerViewForSection(0), nullptr);
    png("devop-outline-empty");
}

TEST_F(DevopScreens, TheOverviewCountsByMode)
{
    auto* page = new RuzDevopRootViewController();
    host_->placeRight(page);
    auto* list = openList();
    (void)list;
    EXPECT_EQ(page->titleLabel()->text(), QString::fromUtf8("运维成员"));
    // Five is three boxes plus two software members; db is in Ops twice but is one member.
    EXPECT_EQ(page->contentLabel()->text(), QString::fromUtf8("共 5 台运维设备"));
    png("devop-overview-all");
    page->configureDevopHardwareSection();
    EXPECT_EQ(page->contentLabel()->text(), QString::fromUtf8("硬件设备共 3 台"));
    page->configureDevopSoftwareSection();
    EXPECT_EQ(page->titleLabel()->text(), QString::fromUtf8("软件成员"));
    EXPECT_EQ(page->contentLabel()->text(), QString::fromUtf8("软件成员共 2 个"));
    page->configureDevopHardwareGroup(OutlineDeviceGroup(3, "Shanghai", 0));
    EXPECT_EQ(page->displayMode(), 3);
    EXPECT_EQ(page->titleLabel()->text(), "Shanghai");
    // Counts just the members whose own group is 3, which is office-box. RZ101 in the subgroup
    // Pudong is left out, and so is lab-box, although the outline shows it under Shanghai.
    EXPECT_EQ(page->contentLabel()->text(), QString::fromUtf8("本分组共 1 台硬件设备"));
    png("devop-overview-group");
    page->configureDevopHardwareGroup(OutlineDeviceGroup(0, "", 0));
    EXPECT_EQ(page->contentLabel()->text(), QString::fromUtf8("本分组共 1 台硬件设备")) << "lab-box is in group 0";
    EXPECT_EQ(page->titleLabel()->text(), "");
    page->configureDevopSoftwareSection();
    // A group left over from the earlier mode must not survive, or the page would hold a device
    // group while it shows software.
    EXPECT_FALSE(page->hardwareGroupModel()) << "switching clears the device group";
    page->configureDevopSoftwareGroup(OutlineVpnidGroup(7, "Ops", 0));
    EXPECT_EQ(page->contentLabel()->text(), QString::fromUtf8("本分组共 2 个软件成员")) << "db counts once";
    EXPECT_FALSE(page->hardwareGroupModel());
    EXPECT_TRUE(page->softwareGroupModel());
    page->configureDevopSoftwareGroup(OutlineVpnidGroup(8, "Dev", 0));
    // The laptop is in both groups and counts in each, so the group counts of 2 and 1 add up to
    // more than the two software members.
    EXPECT_EQ(page->contentLabel()->text(), QString::fromUtf8("本分组共 1 个软件成员"));
    // The host's refresh reads the data again.
    acc_->setDevopsChannelData(OutlinePlan(false));
    // The page keeps its mode and the group Dev, and takes just the members anew: the count falls
    // from 1 to 0.
    page->reloadDevopRootDisplay();
    EXPECT_EQ(page->contentLabel()->text(), QString::fromUtf8("本分组共 0 个软件成员"));
}

// Same plan and helpers in another locale. Group and member names come from the plan, so just the
// fixed texts differ.
class EnglishDevopScreens : public DevopScreens {
protected:
    EnglishDevopScreens() : DevopScreens("en_US.UTF-8") {}
};

TEST_F(EnglishDevopScreens, InEnglish)
{
    auto* page = new RuzDevopRootViewController();
    host_->placeRight(page);
    openList();
    select(0, 0);
    select(0, 1);
    select(0, 3);
    select(1, 0);
    // lab-box shows here below office-box, as a member of Shanghai. Rows are numbered per section,
    // so opening the hardware tree did not move the software root from row 0.
    EXPECT_EQ(rows(), " Hardware+ Shanghai+ Pudong- office-box(c)* lab-box | Software+ Ops- Dev-");
    page->configureDevopHardwareSection();
    EXPECT_EQ(page->contentLabel()->text(), "3 hardware devices");
    png("devop-outline-en");
}

}  // namespace
