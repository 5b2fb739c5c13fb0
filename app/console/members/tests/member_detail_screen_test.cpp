// The member detail page as a user meets it in the member tab's right pane:
// the rows each kind of member gets, the connection row and its help
// bubble, the title of a nameless member, the test button's two ways, the
// address row, the share row's pause, a quick second pick, and PNGs of the
// pages; then the child-device list with its test and copy.
#include <gtest/gtest.h>

#include "app/console/members/tests/member_detail_screen.h"
#include "app/uikit/ns_localized.h"
#include "app/widgets/common_remind_view.h"

namespace {

using detailtest::Make;
using detailtest::MemberSpec;
using Rows = std::vector<std::vector<std::string>>;

// The share depends on the "samba" entry; "usb" is there to show that other modules beside it do
// not matter.
const char* const kBoxShare = R"({"modules":["samba","usb"]})";
const char* const kNoShare = R"({"modules":[]})";
const char* const kThreeChildren =
    R"({"value":[{"name":"printer","ip":"192.168.8.20","online":true},
                 {"name":"nas","ip":"192.168.8.21","online":false},
                 {"name":"","ip":"192.168.8.22","online":true}]})";

// An online client. Connection type "2" with forced forwarding off is the combination that gives
// the help icon, so the bubble tests can use Bob as he is.
MemberSpec Bob()
{
    MemberSpec s;
    s.id = "3";
    s.name = "bob";
    s.sn = "bob-pc";
    s.ip = "10.26.0.3";
    s.connect = "2";
    return s;
}

// An online box with both a network address and a LAN address. Connection type "1" gives the
// direct text and no help icon, so box pages have no bubble.
MemberSpec Box()
{
    MemberSpec s;
    s.id = "20";
    s.name = "box one";
    s.sn = "ZV0001";
    s.devType = "0";
    s.ip = "10.26.0.20";
    s.lanIp = "192.168.8.1";
    s.connect = "1";
    s.platform = "";
    return s;
}

// Lookups for the page's cells and labels. They go by row key or object name, so the checks do not
// depend on a row's position.
class MemberDetail : public detailtest::DetailScreen {
protected:
    // isVisible() is true only when the button's ancestors are visible too; the window check makes
    // sure that it sits in the main window and not in one of its own.
    bool testButtonShown()
    {
        return page()->checkChildButton()->isVisible() &&
               page()->checkChildButton()->window() == mainWindow();
    }
    QString value(const std::string& key, bool twin = false)
    {
        auto* label = page()->tableview()->findChild<UILabel*>(
            QString::fromStdString("detailValue:" + key + (twin ? ":twin" : "")));
        return label ? label->text() : QString("<none>");
    }
    // Looks through eight rows of the first section, more than the six of the longest page tested
    // here. Returns null when no row has the key.
    UITableViewCell* row(const std::string& key)
    {
        for (int64_t r = 0; r < 8; ++r)
            if (page()->keyAt(0, r) == key) return page()->cellAt(0, r);
        return nullptr;
    }
};

// Runs all kinds of member through one page, one after another. A client follows a box with two
// devices, so its expected count of 0 also proves that the earlier devices are cleared.
TEST_F(MemberDetail, RowsByKindOfMember)
{
    // `rows` holds one inner list per section, and `asked` the box requests the pick should send,
    // in order.
    struct Case {
        const char* name;
        MemberSpec m;
        int64_t netType;
        const char* samba;
        Rows rows;
        bool testButton;
        std::vector<std::string> asked;
        size_t children;
    };
    // The case below uses a type-1 network, so the role row stays while the connection row and the
    // test button go.
    MemberSpec local = Bob();
    local.local = true;
    MemberSpec offline = Bob();
    offline.status = "0";
    MemberSpec offlineBox = Box();
    offlineBox.status = "0";
    const Case cases[] = {
        {"online box with share and devices",
         Box(), 0, kBoxShare,
         {{"MEMBER_IP", "MEMBER_TYPE", "connectType", "memberEnterShare", "childDevice"}}, true,
         {"Detail samba ZV0001", "Detail children ZV0001"}, 2},
        {"the same on a type-1 network", Box(), 1, kBoxShare,
         {{"MEMBER_IP", "MEMBER_TYPE", "MEMBER_ROLE", "connectType", "memberEnterShare", "childDevice"}}, true,
         {"Detail samba ZV0001", "Detail children ZV0001"}, 2},
        {"client: no device request", Bob(), 0, kNoShare, {{"MEMBER_IP", "MEMBER_TYPE", "connectType"}}, true,
         {"Detail samba bob-pc"}, 0},
        {"client whose detail lists samba", Bob(), 0, kBoxShare,
         {{"MEMBER_IP", "MEMBER_TYPE", "connectType", "memberEnterShare"}}, true, {"Detail samba bob-pc"}, 0},
        {"this machine", local, 1, kNoShare, {{"MEMBER_IP", "MEMBER_TYPE", "MEMBER_ROLE"}}, false,
         {"Detail samba bob-pc"}, 0},
        {"offline client", offline, 0, kNoShare, {{"MEMBER_IP", "MEMBER_TYPE"}}, false, {"Detail samba bob-pc"}, 0},
        {"offline box: no device request", offlineBox, 0, kNoShare, {{"MEMBER_IP", "MEMBER_TYPE"}}, false,
         {"Detail samba ZV0001"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this `asked` would be compared with the requests of earlier cases too.
        journal->clear();
        services->netType = c.netType;
        // The three devices are offered in every case. Where the page sends no children request
        // nothing is waiting, so the reply goes unused and the count must be 0.
        show(Make(c.m), c.samba, kThreeChildren);
        EXPECT_EQ(page()->dataSource(), c.rows);
        EXPECT_EQ(testButtonShown(), c.testButton);
        EXPECT_EQ(lines("Detail "), c.asked);
        EXPECT_EQ(page()->childMembers().size(), c.children);
    }
    // The two online devices, in the reply's order.
    show(Make(Box()), kBoxShare, kThreeChildren);
    // ASSERT ends the test here if the count is wrong, before the two elements are read.
    ASSERT_EQ(page()->childMembers().size(), 2u);
    EXPECT_EQ(page()->childMembers()[0].name(), "printer");
    EXPECT_EQ(page()->childMembers()[1].ip(), "192.168.8.22");
    EXPECT_EQ(value("MEMBER_TYPE"), NSLocalizedString("RUZ_DETAIL_MEMBER_HARDWARE"));
    EXPECT_EQ(value("memberEnterShare"), QString::fromUtf8("访问"));
    save("member-detail-box");
}

// The two empty strings make both requests fail. The rows that need no reply must still appear,
// and only memberEnterShare and childDevice stay away.
TEST_F(MemberDetail, FailedRequestsHideTheShareAndDeviceRows)
{
    page()->reloadWithMembers(Make(Box()));
    services->answerAll("", "");
    drain();
    EXPECT_EQ(page()->dataSource(), (Rows{{"MEMBER_IP", "MEMBER_TYPE", "connectType"}}));
}

// A member with an online twin gets two sections, and the test button asks which of the two is
// meant. With the twin offline both effects disappear.
TEST_F(MemberDetail, TwinSectionsAndTheTestButton)
{
    MemberSpec main = Bob();
    main.twinMac = "02:00:00:00:00:04";
    MemberSpec second = Bob();
    second.id = "4";
    second.name = "bob-2";
    second.ip = "10.26.0.4";
    // The main member has type "2", so the two sections must show different connection texts, and
    // a mix-up between them would be noticed.
    second.connect = "4";
    second.platform = "1";
    // Filed before the pick, so that the page finds the twin when it builds its sections.
    twin(Make(second), main.twinMac);
    show(Make(main));
    EXPECT_EQ(page()->dataSource(),
              (Rows{{"MEMBER_IP", "MEMBER_TYPE", "connectType"}, {"MEMBER_IP", "MEMBER_TYPE", "connectType"}}));
    EXPECT_EQ(value("connectType"), NSLocalizedString("RUZ_DETAIL_TRAN_MODE_CONSTRAINT"));
    EXPECT_EQ(value("connectType", true), NSLocalizedString("CONNECT_TYPE_P2P"));
    // The twin's own address, the main member's type.
    auto* twinIp = page()->tableview()->findChild<RuzMemberIPCell*>("memberIpCell:twin");
    ASSERT_NE(twinIp, nullptr);
    EXPECT_EQ(twinIp->ipLabel()->text(), "10.26.0.4");
    EXPECT_EQ(value("MEMBER_TYPE", true), NSLocalizedString("RUZ_DETAIL_MEMBER_VISIT"));
    save("member-detail-twin");
    // Each address row copies its own member's address.
    click(page()->tableview()->findChild<UIButton*>("memberIpCopyButton:twin"));
    EXPECT_EQ(lines("Tab "), std::vector<std::string>{"Tab copyIPClick bob-2|10.26.0.4"});
    // Drops the copy line, so the "Tab" check after the chooser sees only the ping.
    journal->clear();

    // With two candidates the click opens the chooser with both names instead of calling the
    // delegate.
    click(page()->checkChildButton());
    EXPECT_EQ(lines("RuzIcmpCardFactory"), std::vector<std::string>{"RuzIcmpCardFactory chooser bob|bob-2"});
    EXPECT_EQ(lines("RUZAnalyticsManager"), std::vector<std::string>{"RUZAnalyticsManager click 我的网络|成员列表_PING|"});
    ASSERT_TRUE(cards->lastChoose);
    // Plays the user's choice by calling the callback the page gave the chooser. The member
    // chosen, here the twin, is the one the delegate must receive.
    cards->lastChoose(members->memberSource_mac()->find(main.twinMac)->second);
    EXPECT_EQ(lines("Tab "), std::vector<std::string>{"Tab pingClick bob-2|10.26.0.4"});

    // The twin offline: one section, and the test goes straight to the tab.
    second.status = "0";
    // Make() copied the old values, so the changed spec has to be built and filed again.
    twin(Make(second), main.twinMac);
    journal->clear();
    show(Make(main));
    // The twin's address is still set on the main member; being offline alone removes the second
    // section.
    EXPECT_EQ(page()->dataSource().size(), 1u);
    click(page()->checkChildButton());
    EXPECT_TRUE(lines("RuzIcmpCardFactory").empty());
    EXPECT_EQ(lines("Tab "), std::vector<std::string>{"Tab pingClick bob|10.26.0.3"});
}

// Types "1", "4" and "5" read as direct whatever the force value is. Types "2" and "0" read as
// constrained, and the help icon then appears only if forwarding is not forced, with "1" and
// "true" both counting as forced.
TEST_F(MemberDetail, ConnectionRowAndItsHelpIcon)
{
    // `text` is a localisation key, and `icon` stands for the help icon and its bubble together.
    struct Case {
        const char* connect;
        const char* force;
        const char* text;
        bool icon;
    };
    const Case cases[] = {
        {"5", "0", "CONNECT_TYPE_P2P", false},
        {"1", "0", "CONNECT_TYPE_P2P", false},
        {"4", "1", "CONNECT_TYPE_P2P", false},
        {"2", "0", "RUZ_DETAIL_TRAN_MODE_CONSTRAINT", true},
        {"2", "1", "RUZ_DETAIL_TRAN_MODE_CONSTRAINT", false},
        {"0", "true", "RUZ_DETAIL_TRAN_MODE_CONSTRAINT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.connect) + "/" + c.force);
        MemberSpec m = Bob();
        m.connect = c.connect;
        m.force = c.force;
        show(Make(m));
        EXPECT_EQ(value("connectType"), NSLocalizedString(c.text));
        // The icon and the bubble must come and go together, as the bubble is anchored on the
        // icon. Since the cases share one page, the fourth creates them and the fifth must remove
        // them.
        EXPECT_EQ(page()->questionIcon() != nullptr, c.icon);
        EXPECT_EQ(page()->bubbleView() != nullptr, c.icon);
    }
}

// Follows the bubble through its life: tied to the row's icon, replaced at the next pick, opened
// by hovering, closed by a tap on its text.
TEST_F(MemberDetail, TheHelpBubbleOpensTheHelpPageAndEachPickReanchorsIt)
{
    show(Make(Bob()));
    CustomPositionBubbleView* first = page()->bubbleView();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sourceView(), page()->questionIcon());
    // Another pick: a new bubble on the new row's icon.
    MemberSpec carol = Bob();
    carol.name = "carol";
    carol.ip = "10.26.0.5";
    show(Make(carol));
    drain();
    ASSERT_NE(page()->bubbleView(), nullptr);
    // A rebuild makes new cells, so a bubble kept from the first pick would still point at the old
    // icon.
    EXPECT_NE(page()->bubbleView(), first);
    EXPECT_EQ(page()->bubbleView()->sourceView(), page()->questionIcon());

    CustomPositionBubbleView* bubble = page()->bubbleView();
    // Calls the tracking hook directly in place of a real pointer entering the icon. The bubble
    // appears only once the manual clock has moved on and the queued work has run.
    bubble->appKitTrackArea(bubble->trackArea(), 0, {}, page()->questionIcon());
    advance(400);
    drain();
    ASSERT_TRUE(bubble->isVisible());
    auto* text = bubble->findChild<UILabel*>("memberDetailBubbleText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(NSLocalizedString("CHECK_HELP")));
    // The width has an upper limit, so a long help text must not stretch the bubble beyond it.
    EXPECT_LE(bubble->customContentView()->width(), RuzMemberMemberViewController::kBubbleWidth);
    save("member-detail-bubble");
    // The tap asks for the short link of type 46, opens the address it gets back and closes the
    // bubble.
    click(text);
    advance(400);
    drain();
    EXPECT_EQ(lines("Detail shortLink"), std::vector<std::string>{"Detail shortLink 46"});
    EXPECT_EQ(lines("RuzWebPageRouter"), std::vector<std::string>{"RuzWebPageRouter open https://s.test/46"});
    EXPECT_FALSE(bubble->isVisible());
}

// Both members have connection type "2", so each section has its own icon and bubble, and the
// twin's must answer for itself.
TEST_F(MemberDetail, ATapInTheTwinsBubbleClosesThatBubble)
{
    MemberSpec main = Bob();
    main.twinMac = "02:00:00:00:00:04";
    MemberSpec second = Bob();
    second.name = "bob-2";
    second.ip = "10.26.0.4";
    twin(Make(second), main.twinMac);
    show(Make(main));
    drain();
    CustomPositionBubbleView* bubble = page()->bubbleView_twin();
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->sourceView(), page()->questionIcon_twin());
    bubble->appKitTrackArea(bubble->trackArea(), 0, {}, page()->questionIcon_twin());
    advance(400);
    drain();
    ASSERT_TRUE(bubble->isVisible());
    // The label is looked up inside the twin's bubble, because the main member's bubble can have
    // one of the same name.
    click(bubble->findChild<UILabel*>("memberDetailBubbleText"));
    advance(400);
    drain();
    EXPECT_FALSE(bubble->isVisible());
    // One tap opens the help page exactly once, even with two bubbles on the page.
    EXPECT_EQ(lines("RuzWebPageRouter").size(), 1u);
}

// A nameless box shows its serial number masked: "ABCDEFGHIJKL" becomes the first four characters,
// " **** ", the last four and a closing space. A client's number is shown in full, as is the
// five-character "SHORT". A name that looks like markup must appear letter by letter.
TEST_F(MemberDetail, TitleOfAMemberWithoutAName)
{
    struct Case {
        const char* name;
        const char* sn;
        const char* devType;
        const char* title;
    };
    const Case cases[] = {
        {"", "ABCDEFGHIJKL", "0", "ABCD **** IJKL "},
        {"", "ABCDEFGHIJKL", "1", "ABCDEFGHIJKL"},
        {"", "SHORT", "0", "SHORT"},
        {"<b>box</b>", "ABCDEFGHIJKL", "0", "<b>box</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        MemberSpec m = Box();
        m.name = c.name;
        m.sn = c.sn;
        m.devType = c.devType;
        show(Make(m));
        EXPECT_EQ(page()->nameTitleLbael()->text().toStdString(), c.title);
    }
}

// The text starts at 40 when there is an icon before it and at 16 when there is none. The icon can
// be clicked only in a conflict; for a known platform it is shown but disabled.
TEST_F(MemberDetail, AddressRowByMember)
{
    struct Case {
        const char* name;
        bool conflict;
        const char* platform;
        const char* lanIp;
        const char* text;
        bool iconShown, iconEnabled;
        qreal leading;
    };
    const Case cases[] = {
        {"conflict", true, "2", "", "10.26.0.3", true, true, 40},
        {"linux", false, "2", "", "10.26.0.3", true, false, 40},
        {"macOS", false, "5", "", "10.26.0.3", true, false, 40},
        {"unknown platform", false, "9", "", "10.26.0.3", false, false, 16},
        {"LAN address first", false, "", "192.168.8.1", "192.168.8.1", false, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bob has no LAN address of his own, so only the last case sets one, and it then takes the
        // place of 10.26.0.3.
        MemberSpec m = Bob();
        m.conflict = c.conflict;
        m.platform = c.platform;
        m.lanIp = c.lanIp;
        show(Make(m));
        auto* cell = page()->tableview()->findChild<RuzMemberIPCell*>("memberIpCell");
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->ipLabel()->text(), c.text);
        // isHidden() looks at the icon's own flag, so the result does not depend on whether its
        // ancestors are on screen.
        EXPECT_EQ(!cell->iconButton()->isHidden(), c.iconShown);
        EXPECT_EQ(cell->iconButton()->isEnabled(), c.iconEnabled);
        EXPECT_EQ(cell->ipLabelLeftConstraint, c.leading);
    }
    // Copy goes to the tab with the row's member; the conflict icon explains.
    MemberSpec m = Bob();
    m.conflict = true;
    show(Make(m));
    // Leaves only the lines that the two clicks below produce.
    journal->clear();
    click(page()->tableview()->findChild<UIButton*>("memberIpCopyButton"));
    click(page()->tableview()->findChild<RuzMemberIPCell*>("memberIpCell")->iconButton());
    EXPECT_EQ(lines("Tab "),
              (std::vector<std::string>{"Tab copyIPClick bob|10.26.0.3", "Tab segmentConflictButtonClick"}));
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              std::vector<std::string>{"RUZAnalyticsManager click 我的网络|成员列表_ip冲突_查看帮助|"});
}

TEST_F(MemberDetail, TheMainMembersCopyAndConflictActionsSendTheirEvents)
{
    show(Make(Box()));
    journal->clear();
    page()->copyButtonClick();
    page()->segmentConflictButtonClick();
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              (std::vector<std::string>{"RUZAnalyticsManager click 我的网络|成员列表_拷贝ip|",
                                        "RUZAnalyticsManager click 我的网络|成员列表_ip冲突_查看帮助|"}));
    EXPECT_EQ(lines("Tab "),
              (std::vector<std::string>{"Tab copyIPClick box one|10.26.0.20", "Tab segmentConflictButtonClick"}));
    // Without a delegate nothing is sent, and nothing breaks.
    page()->setDelegate(nullptr);
    journal->clear();
    // The box has no twin, so this click takes the direct way to the delegate, which is now null.
    click(page()->checkChildButton());
    EXPECT_TRUE(lines("Tab ").empty());
}

// A missing link and an empty one are treated alike. The two link requests in the journal show
// that the page did ask both times, and the router must have heard nothing.
TEST_F(MemberDetail, AnEmptyHelpLinkOpensNothing)
{
    for (const std::optional<std::string>& link : {std::optional<std::string>(), std::optional<std::string>("")}) {
        services->shortLink = link;
        show(Make(Bob()));
        page()->openHelpURL();
    }
    EXPECT_EQ(lines("Detail shortLink").size(), 2u);
    EXPECT_TRUE(lines("RuzWebPageRouter").empty());
}

// After a click the share row ignores further ones until kSelectionPauseMs has passed.
TEST_F(MemberDetail, TheShareRowTwiceWithinASecondActsOnce)
{
    show(Make(Box()), kBoxShare, kThreeChildren);
    ASSERT_NE(row("memberEnterShare"), nullptr);
    click(row("memberEnterShare"));
    // The manual clock has not moved since the first click, so this one falls within the pause.
    // The row is looked up again each time instead of keeping a cell pointer.
    click(row("memberEnterShare"));
    EXPECT_EQ(lines("Tab ").size(), 1u);
    // Moves the clock by exactly the length of the pause, after which the third click must count
    // again.
    advance(RuzMemberMemberViewController::kSelectionPauseMs);
    drain();
    click(row("memberEnterShare"));
    EXPECT_EQ(lines("Tab "), (std::vector<std::string>{"Tab memberEnterShareClick box one|10.26.0.20",
                                                       "Tab memberEnterShareClick box one|10.26.0.20"}));
    // The type and connection rows have no action.
    click(row("MEMBER_TYPE"));
    click(row("connectType"));
    EXPECT_EQ(lines("Tab ").size(), 2u);
}

// Replies to an earlier pick must not change the page of a later one. Both orders are tried: the
// box's replies before the client's, and after them.
TEST_F(MemberDetail, APickThenAQuickSecondShowsOnlyTheSecond)
{
    for (bool oldFirst : {true, false}) {
        SCOPED_TRACE(oldFirst ? "A's answers first" : "B's answers first");
        MemberSpec b = Bob();
        page()->reloadWithMembers(Make(Box()));
        // No drain between the two picks, so the second arrives while the first one's requests are
        // still waiting.
        page()->reloadWithMembers(Make(b));
        if (oldFirst) {
            // Answering by serial number picks out the box's requests, although the client's is in
            // the queue as well.
            services->answer("samba", kBoxShare, "ZV0001");
            services->answer("children", kThreeChildren, "ZV0001");
            drain();
        }
        services->answer("samba", kNoShare, "bob-pc");
        drain();
        // Here the client's page is already built when the box's replies come in, offering a share
        // and two devices.
        if (!oldFirst) services->answerAll(kBoxShare, kThreeChildren);
        drain();
        EXPECT_EQ(page()->nameTitleLbael()->text(), "bob");
        EXPECT_EQ(page()->dataSource(), (Rows{{"MEMBER_IP", "MEMBER_TYPE", "connectType"}}));
        EXPECT_TRUE(page()->childMembers().empty());
        // The share flag is checked apart from the rows, since a late reply could set it without a
        // rebuild.
        EXPECT_FALSE(page()->supportSamba());
    }
}

// Clicking the row presents the list modally over the page, filled with the two online devices
// already read from the reply.
TEST_F(MemberDetail, TheDeviceRowOpensTheListOfOnlineDevices)
{
    show(Make(Box()), kBoxShare, kThreeChildren);
    click(row("childDevice"));
    auto* list = qobject_cast<RuzMemberchildListViewController*>(page()->presentedViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->dataSource().size(), 2u);
    // An exact comparison: the pick itself sends no analytics event, and the click sends one.
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              std::vector<std::string>{"RUZAnalyticsManager click 我的网络|成员列表_查看子设备|"});
    drain();
    save("member-detail-child-list");
}

// The role row needs a type-1 network, and member type "1" gives it the centre text. The same spec
// marked as this machine then loses its test button.
TEST_F(MemberDetail, PagesOfAClientAndOfThisMachine)
{
    services->netType = 1;
    MemberSpec m = Bob();
    m.type = "1";
    show(Make(m));
    EXPECT_EQ(value("MEMBER_ROLE"), NSLocalizedString("RUZ_DETAIL_MEMBER_CENTER"));
    EXPECT_EQ(page()->checkChildButton()->currentTitle(), QString::fromUtf8("连通性测试"));
    save("member-detail-client");
    m.local = true;
    m.name = "alice";
    m.ip = "10.26.0.2";
    show(Make(m));
    EXPECT_FALSE(testButtonShown());
    save("member-detail-local");
}

// The same setup on the base screen instead of the Chinese one, so the texts come out in English.
class MemberDetailEnglish : public detailtest::DetailScreenIn<WidgetScreen> {};

TEST_F(MemberDetailEnglish, ABoxPageInEnglish)
{
    show(Make(Box()), kBoxShare, kThreeChildren);
    EXPECT_EQ(page()->checkChildButton()->currentTitle(), "Connectivity test");
    save("member-detail-box-en");
}

// ---- the child-device list ----

class ChildList : public detailtest::DetailScreen {
protected:
    // Presents the list as the page does, but with devices chosen by the test, so no request is
    // involved.
    RuzMemberchildListViewController* present(std::vector<vpnChildMember> children)
    {
        auto* list = new RuzMemberchildListViewController(std::move(children), page());
        // Set before presenting. This style leaves the page visible behind the list, and the
        // background below dims it with black at 153 of 255, or 60 percent.
        list->modalPresentationStyle = UIViewController::kPresentationOverFullScreen;
        if (auto* v = qobject_cast<UIView*>(list->view())) v->setBackgroundColor(QColor(0, 0, 0, 153));
        page()->presentViewController(list, false);
        drain();
        return list;
    }
    // Builds the device from JSON, the form a reply has. All devices share one MAC address, so the
    // tests find rows by index, as in "childCell:1".
    static vpnChildMember Child(const char* name, const char* ip)
    {
        Json::Value v;
        v["name"] = name;
        v["ip"] = ip;
        v["mac"] = "aa:bb:cc:00:00:01";
        return vpnChildMember::initWithDictionary(v);
    }
};

// Covers what a row shows, its test and copy buttons, how long the copy notice stays, and closing
// the list.
TEST_F(ChildList, RowsTestAndCopy)
{
    // The ping card names the member it tests from, taken from currVpn(); "bob" in the card's line
    // below comes from here.
    services->own = Make(Bob());
    auto* list = present({Child("printer", "192.168.8.20"), Child("", "192.168.8.22"), Child("<i>cam</i>", "192.168.8.23")});
    EXPECT_FALSE(list->tableview()->isHidden());
    auto* second = list->tableview()->findChild<RuzMemberchildCell*>("childCell:1");
    ASSERT_NE(second, nullptr);
    // An empty name is shown as "-", and the card gets the same "-" in place of the name.
    EXPECT_EQ(second->namelabel()->text(), "-");
    EXPECT_EQ(list->tableview()->findChild<RuzMemberchildCell*>("childCell:2")->namelabel()->text(), "<i>cam</i>");
    EXPECT_EQ(second->height(), RuzMemberchildListViewController::kRowHeight);
    EXPECT_EQ(second->cpyIpButton()->toolTip(), QString::fromUtf8("复制IP"));
    save("member-child-list-three");

    click(second->pingButton());
    EXPECT_EQ(lines("RuzIcmpCardFactory"), std::vector<std::string>{"RuzIcmpCardFactory card bob|-|192.168.8.22"});
    click(second->cpyIpButton());
    EXPECT_EQ(pasteboard->written(), std::vector<std::string>{"192.168.8.22"});
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              (std::vector<std::string>{"RUZAnalyticsManager click 我的网络|成员列表_查看子设备_PING|",
                                        "RUZAnalyticsManager click 我的网络|成员列表_查看子设备_复制IP|"}));
    CommonRemindView* remind = list->commonRemindDialogView();
    // The notice is watched on the manual clock: still there 300 and 1800 ms after the copy, gone
    // at 2800 ms.
    advance(300);
    drain();
    EXPECT_TRUE(remind->isVisible());
    EXPECT_EQ(remind->label()->text(), QString::fromUtf8("复制成功"));
    // Centred on the list's panel; the 2 points allow for rounding to whole pixels.
    EXPECT_NEAR(remind->geometry().center().x(), list->layoutBackground()->geometry().center().x(), 2);
    save("member-child-list-copied");
    advance(1500);
    drain();
    EXPECT_TRUE(remind->isVisible());
    advance(1000);
    drain();
    EXPECT_FALSE(remind->isVisible());

    // Closing must also clear the page's reference to the presented list.
    click(list->closeButton());
    drain();
    EXPECT_EQ(page()->presentedViewController(), nullptr);
}

// With no devices only the table disappears, and the header stays.
TEST_F(ChildList, AnEmptyListHidesTheTable)
{
    auto* list = present({});
    EXPECT_TRUE(list->tableview()->isHidden());
    EXPECT_TRUE(list->headview()->isVisible());
    save("member-child-list-empty");
}

TEST_F(ChildList, ADeviceWithoutAnAddressCopiesNothing)
{
    auto* list = present({Child("printer", "")});
    // This write is recorded too, so the count of 1 below stands for "kept" alone. Copying an
    // empty address would raise it to 2.
    pasteboard->setString("kept");
    click(list->tableview()->findChild<RuzMemberchildCell*>("childCell:0")->cpyIpButton());
    EXPECT_EQ(pasteboard->string(), "kept");
    EXPECT_EQ(pasteboard->written().size(), 1u);
}

}  // namespace
