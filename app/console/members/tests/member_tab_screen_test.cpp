// The member tab as a user meets it in the main window: the empty-state
// view by the facade's state and error type, by the account's state, the
// reconnect countdown, the main button by status (real clicks, the
// one-second guard, no network), the right pane's switch, the search
// result, copy, the segment conflict and the network panels; PNGs in
// Chinese and one English pass.
#include "app/console/members/tests/member_tab_screen.h"
#include "app/shell/ruz_new_scence_manager.h"

#include <set>

namespace {

// Checks the member tab from the console's reports down to what the user sees. A test calls
// openTab() first, because empty() reads the tab it opens. It then sends states, lists or
// countdowns through the recorded console and calls run(), or presses buttons and calls the tab's
// methods directly, and reads the empty view, the right pane or the journal. The empty view's
// status number ties these together: connection and account states set it, and the main button
// acts by it. After a recorded connect the test itself sends the state that would follow.
class MemberTab : public MemberTabScreen {};
class EnglishMemberTab : public MemberTabScreen {
protected:
    EnglishMemberTab() : MemberTabScreen("en_US.UTF-8") {}
};

// Being connected is not enough to show the tree: state 2 only turns the view to status 2, and an
// empty list leaves it up; the first list with members takes it away. Losing the connection resets
// the right pane and the search button as well as bringing the view back.
TEST_F(MemberTab, StartsEmptyAndTheTreeComesWithAConnectedNonEmptyList)
{
    RuzMemberViewController* t = openTab();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->view()->size(), QSize(728, 548));
    EXPECT_TRUE(t->isEmptyViewShown());
    EXPECT_EQ(empty()->status(), 1u);
    EXPECT_EQ(empty()->geometry(), t->view()->rect());
    EXPECT_EQ(empty()->titleLabel->text(), QString::fromUtf8("虚拟网络未连接，连接后即可查看成员。"));
    EXPECT_EQ(empty()->confirmButton->currentTitle(), QString::fromUtf8("立即连接"));
    EXPECT_EQ(t->curDetialVC(), t->rootViewController());
    EXPECT_EQ(t->searchButton()->titleForState(UIControlStateNormal), ConsoleKeyText("HOST_SEARCH"));
    tabPng("vpn-off");

    click(empty()->confirmButton);
    EXPECT_TRUE(has("Console startVpnConnect 1"));
    console_->sendStatus(1);
    run();
    EXPECT_EQ(empty()->status(), 1u);
    console_->sendStatus(2);
    run();
    EXPECT_EQ(empty()->status(), 2u);
    EXPECT_TRUE(t->isEmptyViewShown()) << "connected, but nothing listed yet";
    EXPECT_EQ(empty()->titleLabel->text(), QString::fromUtf8("加载中…"));
    tabPng("loading");
    sendMembers({});
    run();
    EXPECT_TRUE(t->isEmptyViewShown()) << "an empty list keeps the loading view";
    sendMembers({TabMember("1", "alice", "1", "10.26.0.2"), TabMember("2", "bob", "1", "10.26.0.3")});
    run();
    EXPECT_FALSE(t->isEmptyViewShown());
    EXPECT_TRUE(t->infoAvalible());
    tabPng("connected");

    // Off again: back to the root panel, the search ended, the view up.
    t->chooseMember(TabMember("2", "bob", "1", "10.26.0.3"));
    EXPECT_EQ(t->curDetialVC(), t->memberViewController());
    t->searchButton()->setSelected(true);
    // The pane shows a member and the search button is selected beforehand, so that the reset has
    // something to undo. Error type 3 in state 0 gives status 0.
    console_->sendStatus(0, 3);
    run();
    EXPECT_EQ(t->curDetialVC(), t->rootViewController());
    EXPECT_FALSE(t->searchButton()->isSelected());
    EXPECT_TRUE(t->isEmptyViewShown());
    EXPECT_EQ(empty()->status(), 0u);
}

TEST_F(MemberTab, StateAndErrorTypeGiveTheEmptyStatus)
{
    RuzMemberViewController* t = openTab();
    struct Row {
        int32_t state, errType;
        uint64_t status;
    };
    // Error type 0 gives status 8 in state 0 but 1 and 2 in states 1 and 2, so the state counts
    // first. Within state 0 several types share a status: -1, 0, 5, 35 and 36 all give 8.
    const Row rows[] = {{0, -1, 8}, {0, 0, 8},  {0, 5, 8},  {0, 35, 8}, {0, 36, 8}, {0, 1, 4},
                        {0, 8, 10}, {0, 38, 7}, {0, 3, 0},  {0, 99, 0}, {1, 0, 1},  {2, 0, 2}};
    std::set<uint64_t> shot;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.state) + "/" + std::to_string(r.errType));
        console_->sendStatus(r.state, r.errType);
        run();
        EXPECT_EQ(empty()->status(), r.status);
        EXPECT_TRUE(t->isEmptyViewShown());
        // insert().second is true just for a status not seen before, so the twelve rows leave
        // seven pictures.
        if (shot.insert(r.status).second) tabPng("empty-status-" + std::to_string(r.status));
    }
    EXPECT_EQ(count("RuzMemberRootViewController"), 0u);
    // The last row left the view at status 2, so the 8 that follows must come from the unreachable
    // report.
    console_->sendUnreachable();
    run();
    EXPECT_EQ(empty()->status(), 8u);
    EXPECT_TRUE(t->isEmptyViewShown());
    tabPng("network-error");
}

TEST_F(MemberTab, AccountStateGivesTheEmptyStatus)
{
    RuzMemberViewController* t = openTab();
    struct Row {
        int64_t userStatus;
        uint64_t status;
    };
    // States 5 and 8 share status 4. The number 42, far outside the other rows, ends at 1 just as
    // 0, 6 and 7 do. setUserStatus acts at once, so the view is read without a run() in between.
    const Row rows[] = {{2, 6}, {3, 5}, {4, 7}, {5, 4}, {8, 4}, {9, 9}, {0, 1}, {6, 1}, {7, 1}, {42, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.userStatus);
        t->setUserStatus(r.userStatus);
        EXPECT_EQ(t->userStatus(), r.userStatus);
        EXPECT_EQ(empty()->status(), r.status);
        EXPECT_TRUE(t->isEmptyViewShown());
        if (r.userStatus >= 2 && r.userStatus <= 9) tabPng("account-state-" + std::to_string(r.userStatus));
    }
    // Available: the view stays as it is.
    empty()->setStatus(1);
    t->setUserStatus(1);
    EXPECT_EQ(empty()->status(), 1u);
    EXPECT_TRUE(t->isEmptyViewShown());
}

// At n = 5 the "%ld" of the text becomes 5 and the coloured part is "5s": its first and last
// characters must have the colour, and the first character of the text must not. Zero is counted
// too and still gives status 3. The state sent beforehand stands at status 8, so the countdown has
// to replace it.
TEST_F(MemberTab, ReconnectCountdownWritesTheTitleWithItsNumberColoured)
{
    RuzMemberViewController* t = openTab();
    console_->sendStatus(0, -1);
    run();
    for (int64_t n = 5; n >= 0; --n) {
        SCOPED_TRACE(n);
        sendCountdown(n);
        run();
        EXPECT_EQ(empty()->status(), 3u);
        QString expected = ConsoleKeyText("VPN_RECONNECT");
        expected.replace("%ld", QString::number(n));
        EXPECT_EQ(empty()->titleLabel->text(), expected);
        const QString mark = QString::number(n) + "s";
        const int at = int(expected.indexOf(mark));
        ASSERT_GE(at, 0);
        const NSAttributedString& shown = empty()->titleLabel->attributedText();
        EXPECT_EQ(shown.formatAt(at).foreground().color(), QColor(55, 115, 245));
        EXPECT_EQ(shown.formatAt(at + int(mark.size()) - 1).foreground().color(), QColor(55, 115, 245));
        EXPECT_NE(shown.formatAt(0).foreground().color(), QColor(55, 115, 245));
        EXPECT_TRUE(t->isEmptyViewShown());
        if (n == 5) tabPng("countdown");
    }
    reach_->Set(false);
    // With the network gone a countdown gives status 8 instead of 3, so reachability outranks the
    // seconds left.
    sendCountdown(3);
    run();
    EXPECT_EQ(empty()->status(), 8u);
    reach_->Set(true);
}

// Each row sets the status and calls the handler directly, which lets the rows follow one another
// without the one-second wait that real clicks need. The whole journal is compared, so order
// counts: for 4, 7 and 6 the link is fetched before it is opened, and 2, 9 and 10 must leave no
// line at all.
TEST_F(MemberTab, MainButtonByStatus)
{
    RuzMemberViewController* t = openTab();
    struct Row {
        uint64_t status;
        std::vector<std::string> lines;
    };
    const std::string sso = "RuzWebPageRouter openZovoAuth https://s.example.test/l";
    const Row rows[] = {
        {4, {"RUZAnalyticsManager click 我的网络|我的网络_授权未开启_前往开启|", "Console getShortLinkURL 29", sso}},
        {7, {"RUZAnalyticsManager click 我的网络|我的网络_授权未开启_前往开启|", "Console getShortLinkURL 29", sso}},
        {5, {"RUZAnalyticsManager click 我的网络|我的网络_服务过期_立即续费|", "Console presentPurchasePageRenew 1"}},
        {6, {"Console getShortLinkURL 30", sso}},
        {0, {"Console startVpnConnect 1"}},
        {1, {"Console startVpnConnect 1"}},
        {3, {"Console startVpnConnect 1"}},
        {8, {"Console startVpnConnect 1"}},
        {2, {}},
        {9, {}},
        {10, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        journal_->clear();
        empty()->setStatus(r.status);
        t->confirmButtonCick(empty());
        EXPECT_EQ(*journal_, r.lines);
    }
    // A failed token refresh on the way signs out with its text; another
    // failure shows nothing.
    router_->zovoAuthCode = 600002;
    router_->zovoAuthMessage = "token refresh failed";
    journal_->clear();
    empty()->setStatus(4);
    t->confirmButtonCick(empty());
    EXPECT_TRUE(has("RuzAccMgr logout clean=1"));
    router_->zovoAuthCode = 500;
    journal_->clear();
    // Status 4 is still set from the press above, so this one takes the same route and differs
    // only in the code that comes back.
    t->confirmButtonCick(empty());
    EXPECT_EQ(count("RuzAccMgr logout"), 0u);
    // No link built: nothing opened.
    console_->shortLink = std::nullopt;
    journal_->clear();
    t->confirmButtonCick(empty());
    EXPECT_EQ(count("RuzWebPageRouter"), 0u);
    // The second button opens the self-diagnosis window.
    t->subButtonCick(empty());
    run();
    EXPECT_EQ(RuzNewScenceManager::_windowSceneCache().count("RuzDumpViewController"), 1u);
    // Another view's press changes nothing.
    journal_->clear();
    // Status 1 on the tab's own view would start a connect, so an empty journal shows that the
    // handler looks at which view was pressed.
    EmptyView other;
    other.setStatus(1);
    t->confirmButtonCick(&other);
    EXPECT_TRUE(journal_->empty());
}

// The second click comes with no virtual time in between and is dropped; after run(1000) the third
// one counts.
TEST_F(MemberTab, ASecondPressWithinASecondIsNotSeenAndNoNetworkAlerts)
{
    openTab();
    click(empty()->confirmButton);
    click(empty()->confirmButton);
    EXPECT_EQ(count("Console startVpnConnect 1"), 1u);
    run(1000);
    click(empty()->confirmButton);
    EXPECT_EQ(count("Console startVpnConnect 1"), 2u);

    // Waits out the guard once more. Otherwise the guard would swallow the next click, and a count
    // of 2 would say nothing about the missing network.
    run(1000);
    reach_->Set(false);
    click(empty()->confirmButton);
    EXPECT_EQ(count("Console startVpnConnect 1"), 2u);
    QAbstractButton* ok = alertButton("alertConfirmButton");
    ASSERT_NE(ok, nullptr) << "the network-error alert";
    EXPECT_EQ(ok->text(), ConsoleKeyText("OK"));
    EXPECT_EQ(alertButton("alertCancelButton"), nullptr) << "a confirm button only";
    tabPng("alert-network-error");
    click(ok);
    run(RuzAlert::kFadeMs + 40);
    EXPECT_EQ(count("Console startVpnConnect 1"), 2u) << "the alert's button does nothing";
    reach_->Set(true);
}

// transitionCount rises once for each change of panel: 1 for the group, 2 for the root, 3 for the
// member. Choosing the group already shown adds none and does not refill the panel, so the label
// keeps its 3 although the shared group object now says 4. A null root is accepted and still
// switches.
TEST_F(MemberTab, TheRightPaneSwitchesOncePerPanel)
{
    RuzMemberViewController* t = openTab();
    auto sales = TabGroup("20", "Sales", "Net\\Net", 3);
    t->chooseGroup(sales);
    EXPECT_EQ(t->curDetialVC(), t->groupViewController());
    EXPECT_EQ(t->transitionCount(), 1);
    EXPECT_FALSE(t->groupViewController()->view()->isHidden());
    EXPECT_TRUE(t->rootViewController()->view()->isHidden());
    EXPECT_EQ(t->groupViewController()->view()->geometry(), t->rightView()->rect());
    EXPECT_EQ(t->groupViewController()->titleLabel()->text(), "Net");
    EXPECT_EQ(t->groupViewController()->contentLabel()->text(), "Sales");
    EXPECT_EQ(t->groupViewController()->memberCountLabel()->text(), "- 3" + ConsoleKeyText("MEMBERS") + " -");
    // The same group again after its count changed: no second transition, the texts stay.
    sales->dataIntegrator()->memberCount = 4;
    t->chooseGroup(sales);
    EXPECT_EQ(t->transitionCount(), 1);
    EXPECT_EQ(t->groupViewController()->memberCountLabel()->text(), "- 3" + ConsoleKeyText("MEMBERS") + " -");
    t->chooseRoot(nullptr);
    EXPECT_EQ(t->curDetialVC(), t->rootViewController());
    EXPECT_EQ(t->transitionCount(), 2);
    t->chooseMember(TabMember("2", "bob", "1", "10.26.0.3"));
    EXPECT_EQ(t->curDetialVC(), t->memberViewController());
    EXPECT_EQ(t->memberViewController()->member()->_id, "2");
    EXPECT_EQ(t->transitionCount(), 3);
}

TEST_F(MemberTab, SearchOpensOverTheTabAndAResultSelectsTheButtonUnderItsName)
{
    RuzMemberViewController* t = openTab();
    // The empty view covers the whole tab, so it has to go before a real click can reach the
    // search button.
    console_->sendStatus(2);
    sendMembers({TabMember("1", "alice", "1", "10.26.0.2")});
    run();
    click(t->searchButton());
    EXPECT_TRUE(has("RUZAnalyticsManager click 我的网络|成员列表_搜索|"));
    auto* search = qobject_cast<RuzMemberSearchViewController*>(t->presentedViewController());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->delegate(), static_cast<RuzMemberSearchViewControllerDelegate*>(t));
    EXPECT_TRUE(t->searchView()->isHidden());
    auto bob = TabMember("2", "bob", "1", "10.26.0.3");
    // The result is handed straight to the delegate, without typing in the panel. This member is
    // not in the list sent above, and the tab still shows him.
    search->delegate()->selectSearchMember(bob);
    EXPECT_FALSE(t->searchView()->isHidden());
    EXPECT_TRUE(t->searchButton()->isSelected());
    EXPECT_EQ(t->searchButton()->currentTitle(), "bob");
    EXPECT_EQ(t->curDetialVC(), t->memberViewController());
    t->searchCancel();
    EXPECT_FALSE(t->searchButton()->isSelected());
    EXPECT_EQ(t->searchButton()->currentTitle(), ConsoleKeyText("HOST_SEARCH"));
}

// The device type decides: type 0 copies the LAN address even though the member has a virtual one
// too, and type 1 copies the virtual address. Type 0 without a LAN address does not fall back to
// the virtual one; the copy is dropped.
TEST_F(MemberTab, CopyTakesTheBoxLanAddressOrTheVirtualOneAndNeverAnEmptyText)
{
    RuzMemberViewController* t = openTab();
    console_->sendStatus(2);
    sendMembers({TabMember("1", "alice", "1", "10.26.0.2")});
    run();
    t->copyIPClick(TabMember("3", "box", "0", "10.26.0.9", "192.168.8.1"));
    EXPECT_EQ(pasteboard_->string(), "192.168.8.1");
    EXPECT_EQ(t->commonRemindDialogView()->label()->text(), ConsoleKeyText("COPY_SUCCESS"));
    tabPng("copied");
    t->copyIPClick(TabMember("2", "bob", "1", "10.26.0.3"));
    EXPECT_EQ(pasteboard_->string(), "10.26.0.3");
    // Takes away the reminder of the second copy, which could otherwise still be up when the last
    // check expects none.
    t->commonRemindDialogView()->hideRemindView();
    // A box without a LAN address: the user's pasteboard stays, nothing is said.
    pasteboard_->setString("what the user had");
    t->copyIPClick(TabMember("4", "bare box", "0", "10.26.0.10"));
    EXPECT_EQ(pasteboard_->string(), "what the user had");
    EXPECT_TRUE(t->commonRemindDialogView()->isHidden() || t->commonRemindDialogView()->width() == 0);
}

TEST_F(MemberTab, PingConflictAndTheNetworkPanels)
{
    RuzMemberViewController* t = openTab();
    // Set before the ping, because the card's first name is that of the console's own member.
    console_->own = TabMember("1", "alice", "1", "10.26.0.2");
    t->pingClick(TabMember("2", "bob", "1", "10.26.0.3"));
    EXPECT_TRUE(has("RUZAnalyticsManager click 我的网络|成员列表_PING|"));
    EXPECT_TRUE(has("RuzIcmpCardFactory card alice|bob|10.26.0.3"));

    t->segmentConflictButtonClick();
    QAbstractButton* help = alertButton("alertConfirmButton");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->text(), ConsoleKeyText("CHECK_HELP"));
    ASSERT_NE(alertButton("alertCancelButton"), nullptr);
    EXPECT_EQ(alertButton("alertCancelButton")->text(), ConsoleKeyText("I_KNOW"));
    tabPng("alert-segment-conflict");
    click(help);
    run(RuzAlert::kFadeMs + 40);
    // The recorded link is the same for other page numbers in this suite, so the 6 is what tells
    // which page the help button asked for.
    EXPECT_TRUE(has("Console getShortLinkURL 6"));
    EXPECT_TRUE(has("RuzWebPageRouter open https://s.example.test/l"));

    struct Panel {
        std::function<void()> press;
        const char* className;
    };
    const Panel panels[] = {{[t] { t->staticRouterClick(); }, "RuzBypassListViewController"},
                            {[t] { t->networkNoticeButtonClick(); }, "RuzNoticeListViewController"},
                            {[t] { t->networkSourceButtonClick(); }, "RuzNetsourceListViewController"},
                            {[t] { t->dnsButtonClick(); }, "RuzDnsListViewController"}};
    for (const Panel& p : panels) {
        journal_->clear();
        p.press();
        run();
        EXPECT_TRUE(has(std::string("RuzNetworkPanelFactory present ") + p.className)) << p.className;
        EXPECT_EQ(panels_->lastPresenter, t);
    }
}

// The texts are compared with written-out English, since a lookup by key would agree with whatever
// the table holds. State 2 and a list come before the group panel, because the empty view would
// otherwise cover it in the picture.
TEST_F(EnglishMemberTab, EmptyStatesCountdownAndGroupPanelInEnglish)
{
    RuzMemberViewController* t = openTab();
    tabPng("en-vpn-off");
    console_->sendStatus(0, -1);
    sendCountdown(5);
    run();
    EXPECT_EQ(empty()->titleLabel->text(), "Disconnected. Reconnecting in 5s");
    tabPng("en-countdown");
    console_->sendStatus(2);
    sendMembers({TabMember("1", "alice", "1", "10.26.0.2")});
    run();
    auto sales = TabGroup("20", "Sales", "Net\\Net", 3);
    t->chooseGroup(sales);
    EXPECT_EQ(t->groupViewController()->memberCountLabel()->text(), "- 3 members -");
    tabPng("en-group-panel");
}

}  // namespace
