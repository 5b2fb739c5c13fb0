// The devops member tab in the real main window: the overview first; each
// state of a member's detail (footer, rows, name, LAN IP and its copy); the
// connect and disconnect questions with their analytics; the disconnect
// overlay's end; the channel errors as prompts; the child devices; the ping;
// the right pane's switches and the search button. PNGs of each, one
// English pass.
#include <gtest/gtest.h>

#include "app/console/devops/tests/devop_tab_screen.h"

namespace {

// Common start of the journal lines for clicks on this page. A test adds the element's name and
// the closing bar; comparing the whole result of lines() with one entry also proves that no second
// click was reported.
const std::string kDevopClick = "RUZAnalyticsManager click 网络中心|";

class DevopDetailScreen : public DevopTabScreen {};

TEST_F(DevopDetailScreen, TabThreeIsTheDevopsTabOnItsOverview)
{
    RuzDevopViewController* t = openTab();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(RuzMacMaintabViewController::main()->currentVC(), t);
    // The recorded pane and the hidden flags are checked separately because setupSubviews sets
    // each by hand, without transitionTo keeping them in step.
    EXPECT_EQ(t->curDetialVC(), t->devopRootViewController());
    EXPECT_FALSE(t->devopRootViewController()->view()->isHidden());
    EXPECT_TRUE(t->devopDetailViewController()->view()->isHidden());
    EXPECT_EQ(t->searchButton()->currentTitle(), ConsoleKeyText("HOST_SEARCH"));
    EXPECT_EQ(t->devopListViewController()->view()->parentWidget(), t->leftView());
    EXPECT_EQ(t->devopRootViewController()->view()->parentWidget(), t->rightView());
    tabPng("overview");
}

// Walks the detail through its states with two inputs: choose() picks the member and connect()
// replaces the connected set, which re-renders the member on show without a new choice.
TEST_F(DevopDetailScreen, EachStateHasItsFooterAndRows)
{
    openTab();
    const std::string kConnect = "tableviewFoot_connect_connectBtn";
    const std::string kDisconnect = "tableviewFoot_disconnect_disconnectBtn";
    // The order counts, as footerButtons() is compared as a whole list.
    const std::vector<std::string> kTerminal = {"tableviewFoot_terminal_disconnectButton",
                                                "tableviewFoot_terminal_terminalButton"};
    const QString hw = ConsoleKeyText("RUZ_DETAIL_MEMBER_HARDWARE"), unconnected = ConsoleKeyText("CONNECT_TYPE_UNCONNECT");
    const QString type = ConsoleKeyText("DEVOP_MEMBERTYPE"), how = ConsoleKeyText("DEVOP_CONNECTTYPE");

    choose("ZV0001");
    EXPECT_EQ(detail()->devopNameLabel()->text(), "office-box") << "the last record of a serial";
    EXPECT_EQ(detail()->devopIpLabel()->text(), "192.168.10.1");
    EXPECT_FALSE(detail()->copyipButton()->isHidden());
    EXPECT_EQ(footerButtons(), std::vector<std::string>{kConnect});
    EXPECT_EQ(rows(), (type + " " + hw + "; " + how + " " + unconnected).toStdString());
    EXPECT_EQ(detail()->tableView()->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).height(), 34);
    tabPng("detail-online");

    connect({"ZV0001"});
    // The same member changes from one footer to the other just by entering the connected set.
    EXPECT_EQ(footerButtons(), kTerminal) << "a box: disconnect and its devices";
    EXPECT_EQ(rows(), (type + " " + hw + "; " + how + " " + ConsoleKeyText("CONNECT_TYPE_P2P") + "; " +
                       ConsoleKeyText("DEVOP_NETPING") + " PING")
                          .toStdString());
    // Index 2 is the third row, the ping, which exists only while the member is connected; before
    // the connect there were two rows.
    auto* ping = detail()->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(2, 0));
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping->objectName(), "DEVOP_NETPING");
    EXPECT_NE(ping->findChild<QWidget*>("arrow_lightgray"), nullptr);
    // Checked together with the next line: as in UIKit, a cell that preserved its superview's
    // margins could end up with a larger left margin than its own 0.
    EXPECT_EQ(ping->layoutMargins.left, 0);
    EXPECT_FALSE(ping->preservesSuperviewLayoutMargins);
    tabPng("detail-terminal");

    // The second argument selects the connection type: "2" gives the forwarded text, where the
    // default gave P2P. ZV0001 stays connected too, so the footer must follow the chosen member
    // and not merely a non-empty set.
    connect({"ZV0001", "bob-vpn"}, "2");
    choose("bob-vpn");
    EXPECT_EQ(footerButtons(), std::vector<std::string>{kDisconnect}) << "a client: disconnect only";
    EXPECT_NE(rows().find(ConsoleKeyText("CONNECT_TYPE_Forward").toStdString()), std::string::npos) << rows();
    // The blank address is a single space, not an empty string, and the copy button is hidden with
    // it.
    EXPECT_EQ(detail()->devopIpLabel()->text(), " ") << "no LAN IP anywhere";
    EXPECT_TRUE(detail()->copyipButton()->isHidden());
    tabPng("detail-disconnect");

    connect({"SV0003"});
    choose("SV0003");
    EXPECT_EQ(detail()->devopNameLabel()->text(), "SV0003") << "nameless: the serial";
    EXPECT_EQ(footerButtons(), kTerminal) << "type 2: both buttons";

    choose("ZV0002");
    EXPECT_TRUE(footerButtons().empty()) << "offline";
    EXPECT_EQ(detail()->dataSource().size(), 2u);
    // Footer and rows follow different rules. An offline member has no buttons whether connected
    // or not, but being connected still adds the ping row, so the count goes from 2 to 3.
    connect({"ZV0002"});
    EXPECT_TRUE(footerButtons().empty()) << "offline but still connected";
    EXPECT_EQ(detail()->dataSource().size(), 3u);
    tabPng("detail-offline-connected");

    // A serial with no record leaves the name empty, unlike a nameless member, whose serial is
    // shown in its place.
    detail()->setDevop_member("GONE");
    run();
    EXPECT_TRUE(footerButtons().empty()) << "not found";
    EXPECT_EQ(detail()->dataSource().size(), 2u);
    EXPECT_EQ(detail()->devopNameLabel()->text(), "");
}

TEST_F(DevopDetailScreen, TheIndexLanIpShowsAndCopies)
{
    openTab();
    // The record of bob-vpn has no LAN IP, as its blank label in the state test shows, so the
    // address seen here can only come from the index of connected members.
    std::map<std::string, VpnMember> index;
    VpnMember m;
    m.sn = "bob-vpn";
    m.setLanIp("172.16.5.9");
    index["bob-vpn"] = m;
    connected_->set(index);
    choose("bob-vpn");
    EXPECT_EQ(detail()->devopIpLabel()->text(), "172.16.5.9");
    ASSERT_FALSE(detail()->copyipButton()->isHidden());
    click(detail()->copyipButton());
    // The whole list is compared, so one click writes to the pasteboard exactly once.
    EXPECT_EQ(pasteboard_->written(), std::vector<std::string>{"172.16.5.9"});
    EXPECT_TRUE(has(kDevopClick + "硬件列表_复制ip|"));
    EXPECT_EQ(hudText(), ConsoleKeyText("COPY_SUCCESS"));
}

TEST_F(DevopDetailScreen, ConnectAsksWhileTheFacadeListsMembers)
{
    openTab();
    choose("ZV0001");
    // This flag stands for the facade listing members, and it alone decides whether the press asks
    // first.
    devopServices_->membersListed = true;
    journal_->clear();
    click(detail()->tableviewFoot_connect_connectBtn());
    ASSERT_NE(alertButton("alertCancelButton"), nullptr);
    EXPECT_EQ(alertButton("alertConfirmButton")->text(), ConsoleKeyText("ALERT_SURE"));
    tabPng("question-connect");
    click(alertButton("alertCancelButton"));
    run(RuzAlert::kFadeMs + 40);
    // The one line is the cancel itself: when the question comes up, the plain connect click is
    // not reported.
    EXPECT_EQ(lines(kDevopClick), std::vector<std::string>{kDevopClick + "硬件列表_立即连接_取消切换|"});
    EXPECT_TRUE(lines("Devop channel").empty()) << "cancel opens nothing";

    journal_->clear();
    click(detail()->tableviewFoot_connect_connectBtn());
    click(alertButton("alertConfirmButton"));
    run(RuzAlert::kFadeMs + 40);
    EXPECT_EQ(lines(kDevopClick), std::vector<std::string>{kDevopClick + "硬件列表_立即连接_确定切换|"});
    // In these journal lines the last field is 1 for opening a channel and 0 for closing it.
    EXPECT_EQ(lines("Devop channel"), std::vector<std::string>{"Devop channel ZV0001 1"});

    devopServices_->membersListed = false;
    journal_->clear();
    click(detail()->tableviewFoot_connect_connectBtn());
    // No wait is needed here: without a question the press opens the channel within the click.
    EXPECT_EQ(alertButton("alertCancelButton"), nullptr) << "no question without members";
    EXPECT_EQ(lines(kDevopClick), std::vector<std::string>{kDevopClick + "硬件列表_立即连接|"});
    EXPECT_EQ(lines("Devop channel"), std::vector<std::string>{"Devop channel ZV0001 1"});
}

TEST_F(DevopDetailScreen, DisconnectAsksThenShowsProgressUntilTheStateChanges)
{
    openTab();
    connect({"bob-vpn"});
    choose("bob-vpn");
    journal_->clear();
    click(detail()->tableviewFoot_disconnect_disconnectBtn());
    // Reported with the press, before the question is answered, whereas connect reports the answer
    // given.
    EXPECT_EQ(lines(kDevopClick), std::vector<std::string>{kDevopClick + "硬件列表_断开连接|"});
    ASSERT_NE(alertButton("alertConfirmButton"), nullptr);
    tabPng("question-disconnect");
    click(alertButton("alertConfirmButton"));
    run(RuzAlert::kFadeMs + 40);
    EXPECT_EQ(lines("Devop channel"), std::vector<std::string>{"Devop channel bob-vpn 0"});
    EXPECT_TRUE(hudShown());
    // The request has been sent but nothing has answered, so the overlay and the flag are both up.
    EXPECT_TRUE(detail()->isDisconnecting());
    tabPng("progress-disconnecting");
    // The set is emptied before the status goes out, so whatever handles the status already finds
    // the member gone.
    connect({});
    console_->sendStatus(0);
    run(400);
    EXPECT_FALSE(detail()->isDisconnecting());
    EXPECT_FALSE(hudShown()) << "the state change ends it";
    EXPECT_EQ(footerButtons(), std::vector<std::string>{"tableviewFoot_connect_connectBtn"});
}

// No status is sent and bob-vpn stays in the connected set, so the timer is the only thing that
// can end the overlay.
TEST_F(DevopDetailScreen, TheDisconnectOverlayEndsAfterThirtySecondsWithoutAnAnswer)
{
    openTab();
    connect({"bob-vpn"});
    choose("bob-vpn");
    click(detail()->tableviewFoot_disconnect_disconnectBtn());
    click(alertButton("alertConfirmButton"));
    run(RuzAlert::kFadeMs + 40);
    ASSERT_TRUE(hudShown());
    // Stops one second early: 29,000 of 30,000 ms. That second also has to absorb the time spent
    // in the steps since the confirm click, such as the alert's fade, or the overlay would be gone
    // before the check.
    rt_->Advance(RuzDevopMbrDetailViewController::kDisconnectingMs - 1000);
    run();
    EXPECT_TRUE(detail()->isDisconnecting());
    rt_->Advance(1000);
    // The extra 400 ms lets the overlay leave the screen after the timer has fired.
    run(400);
    EXPECT_FALSE(detail()->isDisconnecting());
    EXPECT_FALSE(hudShown());
}

TEST_F(DevopDetailScreen, ChannelErrorsBecomePrompts)
{
    openTab();
    choose("ZV0001");
    // Makes the fake service fail the next requests. The error string picks the kind of prompt,
    // and the message supplies only its text.
    devopServices_->fail = true;
    devopServices_->failMessage = "当前套餐最多 2 个运维通道";
    devopServices_->failResult["error"] = "sdwan/channel_number_limit";
    click(detail()->tableviewFoot_connect_connectBtn());
    ASSERT_NE(alertButton("alertConfirmButton"), nullptr);
    EXPECT_EQ(alertButton("alertConfirmButton")->text(), ConsoleKeyText("DEVOP_CHANNEL_LIMIT_ADD"));
    bool messageShown = false;
    // The fade has to finish before the labels are searched, since the loop accepts visible ones
    // only.
    run(RuzAlert::kFadeMs + 40);
    for (QWidget* w : QApplication::allWidgets())
        if (auto* l = dynamic_cast<UILabel*>(w); l && l->isVisible() && l->objectName() == "alertMessage" &&
                                                 l->text() == QString::fromStdString(devopServices_->failMessage))
            messageShown = true;
    EXPECT_TRUE(messageShown) << "the server's own message";
    tabPng("alert-channel-limit");
    journal_->clear();
    click(alertButton("alertConfirmButton"));
    run(RuzAlert::kFadeMs + 40);
    // The prefix covers the fake service's lines in general, so the exact pair also shows that
    // confirming asks for the link, opens it, and does not try the channel again.
    EXPECT_EQ(lines("Devop "), (std::vector<std::string>{"Devop shortLink 25", "Devop browser https://s.example.test/25"}));

    devopServices_->failMessage = "该成员已在网络中";
    devopServices_->failResult["error"] = "sdwan/member_in_network";
    click(detail()->tableviewFoot_connect_connectBtn());
    ASSERT_NE(alertButton("alertConfirmButton"), nullptr);
    EXPECT_EQ(alertButton("alertCancelButton"), nullptr) << "one button";
    EXPECT_EQ(alertButton("alertConfirmButton")->text(), ConsoleKeyText("ALERT_SURE"));
    tabPng("alert-member-in-network");
    click(alertButton("alertConfirmButton"));
    run(RuzAlert::kFadeMs + 40);

    // The message contains markup on purpose: it must come out letter for letter, with the tags
    // visible.
    devopServices_->failMessage = "<b>busy</b>";
    devopServices_->failResult["error"] = "sdwan/other";
    click(detail()->tableviewFoot_connect_connectBtn());
    EXPECT_EQ(alertButton("alertConfirmButton"), nullptr);
    EXPECT_EQ(hudText(), "<b>busy</b>") << "an unknown error shows its message";
    // Equal text alone would not prove it, as a rich-text label returns the same source string;
    // the label's format is therefore checked as well.
    auto* label = RuzMacMaintabViewController::main()->contentView()->findChild<QLabel*>("progressDetails");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << "server text is never markup";
}

TEST_F(DevopDetailScreen, ChildDevicesListOnlyOnlineOnesAndAFailureDropsTheButton)
{
    openTab();
    connect({"ZV0001"});
    choose("ZV0001");
    // The same button object is used throughout, across the renders and after the list has been
    // dismissed.
    UIButton* terminal = detail()->tableviewFoot_terminal_terminalButton();
    journal_->clear();
    click(terminal);
    EXPECT_FALSE(terminal->isEnabled()) << "off while the request is in flight";
    // This second press falls on a disabled button and must not reach the service.
    click(terminal);
    EXPECT_EQ(lines("Devop children"), std::vector<std::string>{"Devop children ZV0001"}) << "one press, one request";
    ASSERT_TRUE(children_->answerChildren(
        R"({"value":[{"online":true,"iface":"lan1","ip":"192.168.10.20","name":"printer","mac":"aa:bb:cc:00:00:01"},
                     {"online":false,"iface":"lan1","ip":"192.168.10.21","name":"nas","mac":"aa:bb:cc:00:00:02"},
                     {"online":true,"iface":"wlan0","ip":"192.168.10.22","name":"","mac":"aa:bb:cc:00:00:03"}]})"));
    run(400);
    EXPECT_TRUE(terminal->isEnabled());
    ASSERT_EQ(detail()->childMembers().size(), 2u);
    EXPECT_EQ(detail()->childMembers()[1].ip(), "192.168.10.22");
    EXPECT_TRUE(has(kDevopClick + "硬件列表_查看终端|"));
    EXPECT_FALSE(has(kDevopClick + "硬件列表_断开连接|")) << "a look is no disconnect";
    auto* list = qobject_cast<RuzMemberchildListViewController*>(detail()->presentedViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->dataSource().size(), 2u);
    tabPng("child-list");
    // The list must be closed before the button under it is pressed again.
    list->dismissButtonClick();
    run(400);

    click(terminal);
    // An empty answer with a message stands for a failed request; the message goes to the overlay.
    ASSERT_TRUE(children_->answerChildren("", "设备离线"));
    run();
    EXPECT_EQ(footerButtons(), std::vector<std::string>{"tableviewFoot_disconnect_disconnectBtn"});
    EXPECT_EQ(hudText(), QString::fromUtf8("设备离线"));
    // The set is unchanged, so this only causes a render. The dropped button is not remembered:
    // the footer is worked out afresh from the member's state.
    connect({"ZV0001"});
    EXPECT_EQ(footerButtons().size(), 2u) << "the next render brings the button back";
}

TEST_F(DevopDetailScreen, RequestChildmemberPicksTheFooter)
{
    openTab();
    connect({"ZV0001"});
    choose("ZV0001");
    // Called directly, without the button, to test how the answer alone picks the footer.
    detail()->requestChildmember();
    // The one device is offline, so nothing is left after filtering and the devices button has no
    // purpose.
    children_->answerChildren(R"({"value":[{"online":false,"ip":"1.2.3.4"}]})");
    run();
    EXPECT_EQ(footerButtons(), std::vector<std::string>{"tableviewFoot_disconnect_disconnectBtn"}) << "none online";
    detail()->requestChildmember();
    // The same device online brings both buttons back, so an earlier empty answer does not stick.
    children_->answerChildren(R"({"value":[{"online":true,"ip":"1.2.3.4"}]})");
    run();
    EXPECT_EQ(footerButtons().size(), 2u);
    detail()->requestChildmember();
    // The value is a string where a list is expected. It must clear the one device kept from the
    // answer before, not leave it standing.
    children_->answerChildren(R"({"value":"x"})");
    run();
    EXPECT_TRUE(detail()->childMembers().empty());
}

TEST_F(DevopDetailScreen, PingOpensOnlyForAnIpv4VirtualAddress)
{
    openTab();
    connect({"ZV0001"});
    choose("ZV0001");
    journal_->clear();
    detail()->tableView()->selectRowByUser(NSIndexPath::indexPathForRow(2, 0));
    run();
    // The journal line carries two names and then the address to be pinged, the member's virtual
    // IP.
    EXPECT_EQ(lines("RuzIcmpCardFactory"),
              std::vector<std::string>{"RuzIcmpCardFactory card alice-linux|office-box|10.26.0.1"});
    detail()->tableView()->selectRowByUser(NSIndexPath::indexPathForRow(0, 0));
    run();
    // The journal is not cleared between the steps, so a count that stays at 1 means no further
    // card was made.
    EXPECT_EQ(lines("RuzIcmpCardFactory").size(), 1u) << "other rows do nothing";

    auto odd = Members();
    // Added last, so it wins over the earlier records of ZV0001. Its address begins with a valid
    // IPv4 literal followed by other text: a check of the start alone would accept it, so the
    // whole string has to be an address.
    odd.push_back(DevopTabMember("ZV0001", "office-box", 0, true, "", "10.26.0.1; rm -rf /"));
    acc_->devops = odd;
    // Makes the detail read the account again; replacing the list in acc_ does not redraw it.
    detail()->configDevop();
    run();
    detail()->tableView()->selectRowByUser(NSIndexPath::indexPathForRow(2, 0));
    run();
    EXPECT_EQ(lines("RuzIcmpCardFactory").size(), 1u) << "no IPv4 literal, no test";
}

TEST_F(DevopDetailScreen, ThePaneSwitchesOnlyWhenItMust)
{
    RuzDevopViewController* t = openTab();
    choose("ZV0001");
    EXPECT_EQ(t->curDetialVC(), t->devopDetailViewController());
    // The counter is followed through the test: 1 for overview to detail, still 1 for two more
    // members, 2 for the group, and still 2 for the section title.
    EXPECT_EQ(t->transitions(), 1);
    EXPECT_FALSE(t->devopDetailViewController()->view()->isHidden());
    choose("bob-vpn");
    EXPECT_EQ(t->transitions(), 1) << "the same pane re-renders in place";
    EXPECT_EQ(detail()->devopNameLabel()->text(), "bob");
    choose("bob-vpn");
    EXPECT_EQ(t->transitions(), 1);

    // A group is built from its dictionary, as the list would hand it over, and passed straight to
    // the delegate method.
    Json::Value g(Json::objectValue);
    g["id"] = 3;
    g["name"] = "Shanghai";
    t->chooseDevopHardwareSubgroup(RuzDevopsDeviceGroupModel::initWithGroupDictionary(g));
    run();
    EXPECT_EQ(t->devopRootViewController()->displayMode(), RuzDevopRootViewController::kModeHardwareGroup);
    EXPECT_EQ(t->curDetialVC(), t->devopRootViewController());
    EXPECT_EQ(t->transitions(), 2);
    t->chooseDevopSoftwareSectionRoot();
    run();
    EXPECT_EQ(t->devopRootViewController()->displayMode(), RuzDevopRootViewController::kModeSoftware);
    EXPECT_EQ(t->transitions(), 2) << "a section title on the overview: no transition";

    // Posted in the account manager's name, this leads to _refreshUI, which redraws the children
    // without calling transitionTo.
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification, RuzAccMgr::shared().get());
    run();
    EXPECT_EQ(t->curDetialVC(), t->devopRootViewController()) << "a refresh keeps the pane";
}

TEST_F(DevopDetailScreen, TheSearchButtonShowsTheChosenMemberUntilCancelled)
{
    RuzDevopViewController* t = openTab();
    journal_->clear();
    click(t->searchButton());
    EXPECT_TRUE(has("RUZAnalyticsManager click 我的网络|成员列表_搜索|"));
    EXPECT_TRUE(t->searchView()->isHidden());
    auto* search = qobject_cast<RuzMemberSearchViewController*>(t->presentedViewController());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->modalPresentationStyle, UIViewController::kPresentationOverFullScreen);
    // Closed by hand, because the rest of the test calls the delegate methods directly instead of
    // working the search page.
    t->dismissViewController(false);
    run();

    // Depends on the fixture's order: entry 4 is the record of ZV0001 named office-box, and entry
    // 3, used at the end, is the nameless SV0003.
    t->selectSearchDrvop(Members()[4]);
    run();
    EXPECT_TRUE(t->searchButton()->isSelected());
    EXPECT_FALSE(t->searchView()->isHidden());
    EXPECT_EQ(t->searchButton()->currentTitle(), "office-box");
    EXPECT_EQ(detail()->devop_member(), "ZV0001");
    EXPECT_EQ(t->curDetialVC(), t->devopDetailViewController());
    tabPng("search-selected");
    t->searchCancel();
    run();
    EXPECT_FALSE(t->searchButton()->isSelected());
    EXPECT_EQ(t->searchButton()->currentTitle(), ConsoleKeyText("HOST_SEARCH"));
    // Cancelling affects the search controls only, so both the member and the pane stay as the
    // search left them.
    EXPECT_EQ(detail()->devop_member(), "ZV0001") << "the detail keeps its member";
    EXPECT_EQ(t->curDetialVC(), t->devopDetailViewController());

    t->selectSearchDrvop(Members()[3]);
    run();
    EXPECT_EQ(t->searchButton()->currentTitle(), "SV0003") << "a nameless result: its serial";
}

class DevopDetailScreenEnglish : public DevopTabScreen {
protected:
    // The locale goes to the base constructor, so it is fixed before the test body opens the tab;
    // that is why English has a fixture of its own.
    DevopDetailScreenEnglish() : DevopTabScreen("en_US.UTF-8") {}
};

TEST_F(DevopDetailScreenEnglish, TheButtonsAndQuestionsFitInEnglish)
{
    openTab();
    tabPng("en-overview");
    connect({"ZV0001"});
    choose("ZV0001");
    UIButton* a = detail()->tableviewFoot_terminal_disconnectButton();
    UIButton* b = detail()->tableviewFoot_terminal_terminalButton();
    // Compared with a literal, not ConsoleKeyText, which would agree with the button even if the
    // language had not been switched.
    EXPECT_EQ(b->currentTitle(), "Devices");
    // The titles differ in length between languages, so the first button must still end before the
    // second begins.
    EXPECT_LE(a->geometry().right(), b->geometry().left()) << "side by side";
    tabPng("en-detail-terminal");
    click(a);
    ASSERT_NE(alertButton("alertConfirmButton"), nullptr);
    tabPng("en-question-disconnect");
}

}  // namespace
