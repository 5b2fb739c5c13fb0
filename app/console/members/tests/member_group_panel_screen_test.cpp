// The group panel of the member tab's right pane: the containing group's
// name as the title (the account's service name for a group without a
// path), the group's name and the count line, kept for the same group
// object; the layout's paddings and fonts; a PNG.
#include "app/console/members/tests/member_tab_screen.h"
#include "app/uikit/ui_font.h"

namespace {

class MemberGroupPanel : public MemberTabScreen {};

TEST_F(MemberGroupPanel, TitleNameAndCountOfTheChosenGroup)
{
    auto data = Data();
    data->serviceModel.servicename = "企业版";
    RuzMemberViewController* t = openTab(data);
    ASSERT_NE(t, nullptr);
    RuzMemberGroupViewController* panel = t->groupViewController();
    EXPECT_TRUE(panel->isHideNaviBar());
    EXPECT_FALSE(panel->isHideTabBar());
    EXPECT_EQ(panel->topPadding, 49);
    for (qreal p : panel->contentPaddings) EXPECT_EQ(p, 12);
    EXPECT_EQ(panel->contentLabel()->font().pointSizeF(), UIFont::systemFontOfSize(20).pointSizeF());
    EXPECT_EQ(panel->memberCountLabel()->font().pointSizeF(), UIFont::systemFontOfSize(13).pointSizeF());

    const QString members = ConsoleKeyText("MEMBERS");
    auto sales = TabGroup("5", "Sales", "Net\\Net", 3);
    panel->setGroup(sales);
    EXPECT_EQ(panel->titleLabel()->text(), "Net");
    EXPECT_EQ(panel->contentLabel()->text(), "Sales");
    EXPECT_EQ(panel->memberCountLabel()->text(), "- 3" + members + " -");

    auto east = TabGroup("9", "East", "Net\\Sales\\Sales", 1);
    panel->setGroup(east);
    EXPECT_EQ(panel->titleLabel()->text(), "Sales");

    // The same object after its count changed keeps its texts; another
    // group and then this one again shows the new count.
    east->dataIntegrator()->memberCount = 2;
    panel->setGroup(east);
    EXPECT_EQ(panel->memberCountLabel()->text(), "- 1" + members + " -");
    panel->setGroup(sales);
    panel->setGroup(east);
    EXPECT_EQ(panel->memberCountLabel()->text(), "- 2" + members + " -");

    auto root = TabGroup("0", "Net", "", 6);
    panel->setGroup(root);
    EXPECT_EQ(panel->titleLabel()->text(), QString::fromUtf8("企业版"));
    EXPECT_EQ(panel->contentLabel()->text(), "Net");

    console_->sendStatus(2);
    sendMembers({TabMember("1", "alice", "1", "10.26.0.2")});
    run();
    t->chooseGroup(sales);
    run();
    tabPng("group-panel");
}

}  // namespace
