// The automatic-logon cover, the mobile-approval panel, the binding prompt
// and the account switcher with its confirmations.
#include "app/login/ui/ruz_change_account_view_controller.h"
#include "app/login/ui/ruz_logon_waiting_views.h"
#include "app/login/ui/tests/login_screen.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/ruz_mac_normal_alert_view.h"

namespace {

// Checks the views a user meets while a logon is pending and when changing accounts. The cover,
// panel, prompt and switcher are put on the fixture's root and worked by clicks, while the fakes
// hold requests open until the test fails them or reports the VPN down. The order of effects can
// thus be checked between a click and its completion. The switcher tests start from a cache of
// remembered accounts whose first entry is also the account in use, and find the confirmation
// through the alert that the switcher presents.
std::shared_ptr<RuzAccLogonModel> Remembered(const std::string& name, const std::string& network, bool maker)
{
    auto m = logintest::Account(name, 1700000000, network);
    if (maker) m->account_identity = "zovo";
    return m;
}

class WaitingScreen : public LoginScreen {
protected:
    QWidget* content() { return root()->view(); }
};

TEST_F(WaitingScreen, TheCoverLoadsFailsAndRetries)
{
    // The QPointer turns null when the cover is deleted, which is how the test sees that the cover
    // has removed itself.
    QPointer<RuzAutoLoginView> cover = new RuzAutoLoginView;
    EXPECT_EQ(cover->status(), RuzAutoLoginView::kFinished) << "a new cover starts finished";
    // Qt hides a widget when its parent changes, so show has to come after setParent.
    cover->setParent(content());
    cover->setGeometry(content()->rect());
    cover->show();
    cover->setStatus(RuzAutoLoginView::kLoading);
    EXPECT_TRUE(cover->isRotating());
    EXPECT_FALSE(cover->loadingLabel()->isHidden());
    EXPECT_TRUE(cover->netErrorView()->isHidden());
    advance(250);
    SaveScreen(mainWindow(), "cover-0-loading");
    cover->setStatus(RuzAutoLoginView::kNetworkError);
    EXPECT_FALSE(cover->isRotating());
    EXPECT_FALSE(cover->netErrorView()->isHidden());
    SaveScreen(mainWindow(), "cover-2-network-error");
    click(cover->reconnectButton());
    EXPECT_EQ(cover->status(), RuzAutoLoginView::kLoading);
    EXPECT_EQ(count("Accounts autoLogonOnMac"), 1u);
    // Code 600001 puts the cover back into its network error state, so the reconnect button can be
    // used again. Code 0 ends the retry and takes the cover away.
    accounts->fail(600001, "");
    EXPECT_EQ(cover->status(), RuzAutoLoginView::kNetworkError) << "a retry that meets no network says so";
    click(cover->reconnectButton());
    accounts->fail(0, "");
    drain();
    EXPECT_TRUE(cover.isNull()) << "any other end removes the cover";
}

TEST_F(WaitingScreen, BackLogsOutAndRemovesTheCover)
{
    QPointer<RuzAutoLoginView> cover = new RuzAutoLoginView(content());
    cover->setGeometry(content()->rect());
    cover->setStatus(RuzAutoLoginView::kNetworkError);
    cover->show();
    click(cover->backButton());
    drain();
    EXPECT_EQ(count("Accounts logout"), 1u);
    EXPECT_TRUE(cover.isNull());
    // This cover has no parent, so finishing must leave it alive. The test still owns it and
    // deletes it itself.
    auto* loose = new RuzAutoLoginView;
    loose->setStatus(RuzAutoLoginView::kFinished);
    EXPECT_EQ(loose->status(), RuzAutoLoginView::kFinished) << "no superview: nothing to remove";
    delete loose;
}

class Host : public RuzMobileVerifyLoginViewDelegate {
public:
    void sendVerifyMessage(RuzMobileVerifyLoginView*) override { ++sends; }
    int sends = 0;
};

TEST_F(WaitingScreen, TheApprovalPanelGreetsAndWaits)
{
    auto m = std::make_shared<RuzAccLogonModel>();
    m->memo = "Alice";
    accounts->setLogonModel(m);
    auto* panel = new RuzMobileVerifyLoginView(content());
    Host host;
    panel->delegate = &host;
    panel->setGeometry(content()->rect());
    panel->show();
    EXPECT_EQ(panel->accountLabel()->text(), QString::fromUtf8("Hello, Alice")) << "English punctuation in English";
    EXPECT_EQ(panel->logonActionView()->status(), AsyncLoadButtonStatusNormal);
    SaveScreen(mainWindow(), "approval-0-ready");
    click(panel->logonActionView());
    EXPECT_EQ(host.sends, 1);
    EXPECT_EQ(count("RUZAnalyticsManager click 登录|推送登录_登录|"), 1u);
    // Type 2 swaps the button for the waiting label and also disables the button, so the hidden
    // button is not left in its normal state.
    panel->setType(2);
    EXPECT_TRUE(panel->logonActionView()->isHidden());
    EXPECT_FALSE(panel->waitingLabel()->isHidden());
    EXPECT_EQ(panel->logonActionView()->status(), AsyncLoadButtonStatusDisabled);
    SaveScreen(mainWindow(), "approval-2-waiting");
    // The number is stored even when it is unknown, but the display stays as type 2 left it.
    panel->setType(7);
    EXPECT_EQ(panel->type(), 7);
    EXPECT_FALSE(panel->waitingLabel()->isHidden()) << "an unknown type changes nothing else";
    // The panel belongs to the root's view and outlives the local host, so the pointer is cleared
    // before the host goes out of scope. The dismiss click then also shows that the panel works
    // without a delegate.
    panel->delegate = nullptr;
    click(panel->dismissButton());
    EXPECT_EQ(count("RUZAnalyticsManager click 登录|推送登录_切换其他登录方式|"), 1u);
}

TEST_F(WaitingScreen, TheBindingPromptCloses)
{
    auto* prompt = new RuzBindOtpAlertViewController(root());
    root()->presentViewController(prompt, false);
    drain();
    EXPECT_EQ(prompt->openButton()->currentTitle(), "Opened");
    SaveScreen(mainWindow(), "bind-otp-prompt");
    click(prompt->openButton());
    drain();
    EXPECT_EQ(root()->presentedViewController(), nullptr);
}

class SwitcherScreen : public LoginScreen {
protected:
    // Takes 1 to 3, since there are three names and the first cached account is read without a
    // check. With 2 the cache holds 13800138000 in the network Office and alice with no network.
    RuzChangeAccountViewController* open(int accountsCount)
    {
        const char* names[] = {"13800138000", "alice", "bob"};
        accounts->cache.clear();
        for (int i = 0; i < accountsCount; ++i)
            accounts->cache.push_back(Remembered(names[i], i == 1 ? "" : "Office", i == 0));
        // The held model is a copy, not the cached object, so the current row cannot be recognised
        // by comparing pointers.
        auto held = std::make_shared<RuzAccLogonModel>(*accounts->cache[0]);
        accounts->setLogonModel(held);
        // Clearing comes before the controller is built, so later counts cover the switcher's own
        // work and not this preparation.
        clearJournal();
        auto* s = new RuzChangeAccountViewController(root());
        root()->presentViewController(s, true);
        drain();
        return s;
    }
    // Gives null when nothing is presented or when the alert holds another kind of card. Fetch it
    // again for each confirmation, because the card belongs to the alert shown at that moment.
    RuzMacNormalAlertView* card(RuzChangeAccountViewController* s)
    {
        auto* a = qobject_cast<RuzAlert*>(s->presentedViewController());
        return a ? qobject_cast<RuzMacNormalAlertView*>(a->card()) : nullptr;
    }
};

TEST_F(SwitcherScreen, TwoAndThreeAccounts)
{
    auto* s = open(2);
    EXPECT_FALSE(s->addAccountBtn()->isHidden());
    auto* current = s->cellAt(0);
    EXPECT_TRUE(current->currentCell());
    EXPECT_FALSE(current->blueTag()->isHidden());
    EXPECT_TRUE(current->rigmtButton()->isHidden());
    // The wording of this line follows the account's identity: the first account, marked "zovo",
    // reads as an account, while alice without that mark reads as a member ID.
    EXPECT_EQ(current->subTitleLabel()->text(), "Account: 13800138000");
    EXPECT_EQ(current->titleLabel()->text(), "Network: Office");
    EXPECT_EQ(s->cellAt(1)->subTitleLabel()->text(), "Member ID: alice");
    EXPECT_EQ(s->cellAt(1)->titleLabel()->text(), "No network");
    EXPECT_EQ(s->cellAt(1)->contentBG()->backgroundColor().resolve(nullptr), QColor(41, 41, 41));
    SaveScreen(mainWindow(), "switcher-two");
    click(s->cellAt(0));
    EXPECT_EQ(lines("RUZAnalyticsManager"), std::vector<std::string>{"RUZAnalyticsManager click 导航栏|切换账号_切换|"});
    EXPECT_EQ(s->presentedViewController(), nullptr) << "the account in use opens nothing";
    // The first switcher is closed before open is called again, so that the root has nothing
    // presented when the second one comes.
    s->closeButtonClick();
    drain();
    auto* t = open(3);
    EXPECT_TRUE(t->addAccountBtn()->isHidden());
    SaveScreen(mainWindow(), "switcher-three");
}

TEST_F(SwitcherScreen, ASwitchTakesTheVpnDownFirst)
{
    auto* s = open(3);
    click(s->cellAt(2));
    auto* c = card(s);
    ASSERT_TRUE(c);
    EXPECT_TRUE(s->contentBackground()->isHidden());
    EXPECT_EQ(c->destrLabel->text(), "Switch to the account bob? The virtual network is disconnected first.");
    EXPECT_EQ(qobject_cast<RuzAlert*>(s->presentedViewController())->backdropColor().alpha(), 0);
    // The wait runs past the alert's fade time, so the picture shows the card fully drawn.
    advance(RuzAlert::kFadeMs + 50);
    SaveScreen(mainWindow(), "switcher-confirm");
    // Confirming only starts the preparation in the service. The logon waits for vpnDown, and the
    // journal then shows the two service entries in that order before the logon for bob is
    // checked.
    click(c->confirmButton);
    drain();
    EXPECT_EQ(count("Accounts logonWithChangeAccount"), 0u) << "not before the VPN is down";
    service->vpnDown();
    drain();
    EXPECT_EQ(lines("Service"), (std::vector<std::string>{"Service prepareForAccountSwitch", "Service vpnDown"}));
    EXPECT_EQ(lines("Accounts logonWithChangeAccount"), std::vector<std::string>{"Accounts logonWithChangeAccount bob|-"});
    EXPECT_FALSE(s->contentBackground()->isHidden());
    EXPECT_EQ(count("RUZAnalyticsManager click 导航栏|切换账号_切换_确认|"), 1u);
}

TEST_F(SwitcherScreen, DevopsTextsWhileConnected)
{
    // Both values are set before the switcher opens. Together they choose the longer text, which
    // names the maintenance channels as well as the virtual network.
    accounts->devops = true;
    service->vpnStatus = 2;
    auto* s = open(2);
    click(s->cellAt(1));
    EXPECT_EQ(card(s)->destrLabel->text(),
              "Switch to the account alice? The maintenance channels and the virtual network are disconnected first.");
    click(card(s)->cancelButton);
    drain();
    EXPECT_FALSE(s->contentBackground()->isHidden());
    EXPECT_EQ(count("RUZAnalyticsManager click 导航栏|切换账号_切换_取消|"), 1u);
    s->addAccountClick();
    EXPECT_EQ(card(s)->destrLabel->text(), QString::fromStdString(LocalizedString("NETWORK_VPN_DEVOPS_ADDACCOUNT")));
    click(card(s)->confirmButton);
    drain();
    // Adding an account takes the same path as a switch: the VPN goes down first, and what follows
    // here is a logout instead of a logon.
    service->vpnDown();
    drain();
    EXPECT_EQ(count("Accounts logout"), 1u);
}

TEST_F(SwitcherScreen, DeletingAnotherOrTheCurrentAccount)
{
    auto* s = open(3);
    click(s->cellAt(1)->rigmtButton());
    EXPECT_EQ(card(s)->destrLabel->text(), "Remove the account alice from this device?");
    click(card(s)->confirmButton);
    drain();
    EXPECT_EQ(count("Accounts deleteAccount alice"), 1u);
    EXPECT_EQ(s->dataSource().size(), 2u);
    EXPECT_FALSE(s->addAccountBtn()->isHidden()) << "two left: the add button comes back";
    // The handler is called directly because the current account's row hides its delete button.
    // Deleting this account logs out with the cache cleaned and also removes its remembered entry.
    s->_deleteClick(0);
    click(card(s)->confirmButton);
    drain();
    EXPECT_EQ(lines("Accounts logoutWithCleanCache"), std::vector<std::string>{"Accounts logoutWithCleanCache 1"});
    EXPECT_EQ(count("Accounts deleteAccount 13800138000"), 1u);
}

}  // namespace
