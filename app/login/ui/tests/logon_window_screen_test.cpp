// The login window: the first logon type from the last account, the toggle
// between form and QR code, the privacy gate with its alert, the private
// server, the region switch (late reports included) and the global page.
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/timer/global_timer.h"
#include "app/login/ui/ruz_logon_controller.h"
#include "app/login/ui/socket_rocket_utility.h"
#include "app/login/ui/tests/login_screen.h"
#include "app/login/ui/tests/login_window_seams.h"
#include "app/uikit/pasteboard.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/ruz_mac_normal_alert_view.h"

namespace {

// Places the login window's controller over the main window's view, drives it by setters, clicks
// and clock advances, and reads the outcome from its labels, flags and child pages. Calls that
// leave the window are read back as text lines through count() and lines(), which match on part of
// a line, so "Accounts logon" also finds "Accounts logonWithAccount alice|alice-secret". The
// window is built by the first window() call and reused after it, so a case that wants a stored
// account, region or private domain in force at the start sets it before that call.
std::shared_ptr<RuzAccLogonModel> Model(uint64_t type, const std::string& name)
{
    auto m = std::make_shared<RuzAccLogonModel>();
    m->logonType = type;
    m->accountName = name;
    m->mobile = type == 0 ? "13800138000" : "";
    return m;
}

class LogonWindowScreen : public LoginScreen {
protected:
    // The window's screen over the main window's content, as the main window adds it.
    RuzLogonController* window()
    {
        // Built on first use so that a case can prepare state beforehand. The view is given the
        // parent's full rectangle and shown by hand, and the drain runs queued start-up work
        // before the caller reads anything.
        if (!logon_) {
            logon_ = new RuzLogonController;
            root()->addChildViewController(logon_);
            QWidget* v = logon_->view();
            v->setParent(root()->view());
            v->setGeometry(root()->view()->rect());
            v->show();
            drain();
        }
        return logon_;
    }
    RuzMacNormalAlertView* alertCard()
    {
        // Both casts give null for a null or foreign object, so the result is null when nothing is
        // presented and when what is presented is not a RuzAlert. Calling this also builds the
        // window if no case step has done so.
        auto* a = qobject_cast<RuzAlert*>(window()->presentedViewController());
        return a ? qobject_cast<RuzMacNormalAlertView*>(a->card()) : nullptr;
    }
    static QString T(const char* key) { return QString::fromStdString(LocalizedString(key)); }

    // Must stay above `pasteboard`, whose initialiser reads it; members are initialised in the
    // order they are declared.
    LoginWindowSeams seams_;
    std::shared_ptr<RecordingPasteboard> pasteboard = seams_.pasteboard;
    RuzLogonController* logon_ = nullptr;
};

TEST_F(LogonWindowScreen, TheLastLogonTypePicksTheArea)
{
    // Types 0, 1, 4 and 6 are shown as stored, while 2, 5, 7 and 8 fall back to 1.
    struct Case {
        uint64_t stored, shown;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {4, 4}, {5, 1}, {6, 6}, {7, 1}, {8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        accounts->setLogonModel(Model(c.stored, "alice"));
        // The controller is built only on the first pass, so later passes need this call to make
        // the same window read the newly stored account.
        window()->setupDomesticLogonType();
        EXPECT_EQ(window()->logonType(), c.shown);
        // Compares two truths, so it checks both directions: stored 4 must show the scan page, and
        // stored 5, coming right after it, must have taken that page away again.
        EXPECT_EQ(window()->shownChild() == window()->scanViewController(), c.shown == 4);
        EXPECT_EQ(window()->logonTypeButton()->isSelected(), c.shown == 4);
    }
    // Counted over all eight passes: only the stored 4 shows the scan page, so a second fetch
    // would mean that another type touched it.
    EXPECT_EQ(count("Service getQRCode"), 1u) << "the QR-code screen asks for a code when shown";
}

TEST_F(LogonWindowScreen, AccountModeLooksAndTheToggle)
{
    accounts->setLogonModel(Model(1, "alice"));
    auto* w = window();
    EXPECT_EQ(w->titleLabel()->text(), T("ACCOUNT_LOGON_VIEW_CONTROLLER_LOGON_ACCOUNT_TITLE"));
    EXPECT_FALSE(w->pricyBackgroundView()->isHidden());
    EXPECT_FALSE(w->globalViewController()->view()->isVisible());
    EXPECT_EQ(w->contentBackground()->backgroundColor().resolve(nullptr), QColor(31, 31, 31));
    SaveScreen(mainWindow(), "window-account");
    // The form changes its own mode here and the window is not called, so the new type and the new
    // privacy text show that the form reports its change to the window.
    w->accountViewController()->loginChange();
    EXPECT_EQ(w->logonType(), RuzLogonTypeMobile);
    EXPECT_EQ(w->mobilelogonDestrLabel()->text(), T("AGREE_PRIVACY_REGISTER"));
    SaveScreen(mainWindow(), "window-mobile");
    click(w->logonTypeButton());
    EXPECT_EQ(w->logonType(), RuzLogonTypeScan);
    EXPECT_TRUE(w->pricyBackgroundView()->isHidden());
    // Answers the fetch that showing the scan page began, so that the picture has a code in it.
    // The lambda is run on the spot just to build the reply.
    service->answer([] {
        Json::Value r(Json::objectValue);
        r["qrdata"] = "https://api.example.test/client/v2/qrcode/scan?code=qr-1";
        return r;
    }());
    drain();
    SaveScreen(mainWindow(), "window-scan");
    // The stored account still says type 1, yet mobile must come back: the toggle returns to the
    // mode the form was left in, not to the stored one.
    click(w->logonTypeButton());
    EXPECT_EQ(w->logonType(), RuzLogonTypeMobile) << "back to the form's own type";
    EXPECT_EQ(w->shownChild(), w->accountViewController());
}

TEST_F(LogonWindowScreen, ThePrivacyGateAsksOnceAndAgreeingSignsIn)
{
    auto* w = window();
    auto* form = w->accountViewController();
    // Both fields are filled before the click, so an empty field cannot be the reason why no logon
    // goes out.
    form->accountTextField()->setText("alice");
    form->passWordTextField()->setText("alice-secret");
    click(form->logonActionView());
    drain();
    EXPECT_EQ(count("Accounts logon"), 0u);
    auto* card = alertCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->alertTitle->text(), "Notice");
    EXPECT_EQ(card->destrLabel->text(), T("READ_PRIVACY_AGREEMENT"));
    EXPECT_EQ(card->confirmButton->currentTitle(), "Agree");
    // Runs the clock just past the alert's fade, so the picture shows it fully drawn.
    advance(RuzAlert::kFadeMs + 50);
    SaveScreen(mainWindow(), "window-privacy-alert");
    // Agreeing does two things: it ticks the agreement and resumes the logon that was held back,
    // so the logon line appears without a second click on the form.
    click(card->confirmButton);
    drain();
    EXPECT_TRUE(w->pricyButton()->isSelected());
    EXPECT_EQ(lines("Accounts logon"), std::vector<std::string>{"Accounts logonWithAccount alice|alice-secret"});
    click(form->logonActionView());
    EXPECT_EQ(count("Accounts logon"), 2u) << "an accepted agreement asks nothing";
    EXPECT_EQ(w->presentedViewController(), nullptr);
}

TEST_F(LogonWindowScreen, APrivateServerHidesTheRowAndTheToggleAndAsksNoGate)
{
    // Set and drained before the window exists, so the window starts out with the private server
    // already known.
    RuzConfigurationManager::setPrivateDomain("vpn.corp.example.test");
    drain();
    accounts->setLogonModel(Model(0, ""));
    auto* w = window();
    // These are the form's types; each setLogonType() lays the window out again, and the row and
    // toggle must stay hidden through every switch.
    for (uint64_t t : {0u, 1u, 6u}) {
        w->setLogonType(t);
        EXPECT_TRUE(w->pricyBackgroundView()->isHidden()) << t;
        EXPECT_TRUE(w->logonTypeButton()->isHidden()) << t;
    }
    w->accountViewController()->accountTextField()->setText("alice");
    w->accountViewController()->passWordTextField()->setText("secret");
    // The agreement has not been ticked in this case, so a logon that goes out at once with no
    // alert shows that the gate does not apply here.
    w->accountViewController()->loginButtonAction();
    EXPECT_EQ(count("Accounts logonWithAccount alice|secret"), 1u);
    EXPECT_EQ(w->presentedViewController(), nullptr);
    SaveScreen(mainWindow(), "window-private-server");
}

TEST_F(LogonWindowScreen, ALateRegionReportStillSwitchesThePagesAndTellsTheDaemonOnce)
{
    auto* w = window();
    // Changes the region at the service alone. The window's pages are expected to follow the
    // report made in the next step.
    ZovoDynamicDomainService::sharedInstance().presetRegionForOverseasBuild("global");
    // The bar hears the outcome after its dropdown has gone, and passes it on.
    w->regionSelectView()->regionSelectView(nullptr, RegionSelectView::displayTextForCurrentRegion());
    drain();
    EXPECT_TRUE(w->globalViewController()->view()->isVisible());
    EXPECT_FALSE(w->contentBackground()->isVisible()) << "no domestic card under the global page";
    EXPECT_TRUE(w->regionSelectView()->isVisible());
    EXPECT_EQ(lines("Service ConfigSetRegion"), std::vector<std::string>{"Service ConfigSetRegion"});
    SaveScreen(mainWindow(), "window-global-form");
    ZovoDynamicDomainService::sharedInstance().presetRegionForOverseasBuild("mainland");
    // This time the report goes to the window itself with the bar as sender. No drain follows, so
    // the pages must have switched back by the time the call returns.
    w->regionSelectView(w->regionSelectView(), "Mainland");
    EXPECT_FALSE(w->globalViewController()->view()->isVisible());
    EXPECT_TRUE(w->contentBackground()->isVisible()) << "the domestic card is back";
    // One line for each of the two switches, global and then mainland.
    EXPECT_EQ(count("Service ConfigSetRegion"), 2u);
}

TEST_F(LogonWindowScreen, TheGlobalPageFormChecksAndTheAgreementAlert)
{
    ZovoDynamicDomainService::sharedInstance().presetRegionForOverseasBuild("global");
    auto* g = window()->globalViewController();
    g->accountLoginSwitchButtonTapped();  // a new user starts in the browser mode
    auto* form = g->accPwdView();
    form->loginTriggered();
    drain();
    auto* a = qobject_cast<RuzAlert*>(g->presentedViewController());
    ASSERT_TRUE(a) << "not agreed comes first, even with empty fields";
    a->dismiss();
    drain();
    // With the agreement ticked directly, the next refusal can only come from the fields.
    g->accountAgreementCheckbox()->setSelected(true);
    // Three blanks count as no account at all.
    form->accountTextField()->setText("   ");
    form->loginTriggered();
    EXPECT_EQ(form->errorLabel()->text(), "Please enter your account");
    EXPECT_FALSE(form->errorLabel()->isHidden());
    SaveScreen(mainWindow(), "global-form-error");
    // White space is removed everywhere in the account, inside it as well, so " bob smith \n" is
    // sent as "bobsmith". The password keeps its blanks, because they may be part of it.
    form->accountTextField()->setText(" bob smith \n");
    form->passwordTextField()->setText(" pass word ");
    form->loginTriggered();
    EXPECT_EQ(lines("Accounts logonWithGlobalAccount"),
              std::vector<std::string>{"Accounts logonWithGlobalAccount bobsmith| pass word "});
    EXPECT_EQ(form->loginButton()->status(), AsyncLoadButtonStatusLoading);
    // The failure carries no message, so the form falls back to its general network text and frees
    // the button for another try.
    accounts->fail(401001, "");
    EXPECT_EQ(form->errorLabel()->text(), T("NETWORK_ERROR_DESTRIBUTION"));
    EXPECT_EQ(form->loginButton()->status(), AsyncLoadButtonStatusNormal);
}

TEST_F(LogonWindowScreen, TheBrowserPanelOpensTheOverseasAddressAndCopiesIt)
{
    ZovoDynamicDomainService::sharedInstance().presetRegionForOverseasBuild("global");
    accounts->oauthUrl = "https://passport.example.test/oauth?state=s-1";
    auto* g = window()->globalViewController();
    EXPECT_EQ(g->currentLoginType(), RuzLogonGolbalViewController::kBrowser);
    EXPECT_FALSE(g->browserAgreementLabel()->isHidden());
    SaveScreen(mainWindow(), "global-browser");
    click(g->browserView()->loginButton());
    EXPECT_EQ(g->browserView()->loginButton()->status(), AsyncLoadButtonStatusLoading) << "before the page hears";
    drain();
    EXPECT_EQ(workspace->Opened(), std::vector<std::string>{"https://passport.example.test/oauth?state=s-1"});
    // The button keeps loading for a while after the address has opened: still busy at 900 ms,
    // back to normal by 1100 ms.
    advance(900);
    EXPECT_EQ(g->browserView()->loginButton()->status(), AsyncLoadButtonStatusLoading);
    advance(200);
    EXPECT_EQ(g->browserView()->loginButton()->status(), AsyncLoadButtonStatusNormal);
    g->copyLinkClick();
    drain();
    EXPECT_EQ(pasteboard->written(), std::vector<std::string>{"https://passport.example.test/oauth?state=s-1"});
    // The list of opened addresses keeps the first one, so a size of 1 means that this address
    // added nothing. The button must still recover, or the user could not try again.
    accounts->oauthUrl = "javascript:alert(1)";
    click(g->browserView()->loginButton());
    drain();
    advance(1100);
    EXPECT_EQ(workspace->Opened().size(), 1u) << "only an https address opens";
    EXPECT_EQ(g->browserView()->loginButton()->status(), AsyncLoadButtonStatusNormal);
}

TEST_F(LogonWindowScreen, TheAutomaticLogonSettingIsMirroredIntoBothGlobalViews)
{
    auto* g = window()->globalViewController();
    EXPECT_TRUE(g->accPwdView()->autoLoginEnabled());
    EXPECT_TRUE(g->browserView()->autoLoginEnabled());
    // The tap changes the shared setting, and the other view follows once the drain has delivered
    // the change. The second tap repeats this the other way round, so neither view is the master.
    g->accPwdView()->autoLoginRow()->tapped();
    drain();
    EXPECT_FALSE(RuzConfigurationManager::defaultManager()->model()->autoLogon());
    EXPECT_FALSE(g->browserView()->autoLoginEnabled());
    g->browserView()->autoLoginRow()->tapped();
    drain();
    EXPECT_TRUE(g->accPwdView()->autoLoginEnabled());
    // No button was clicked here: the account state alone puts both views into loading.
    accounts->changeAccountState(1);
    drain();
    EXPECT_EQ(g->accPwdView()->loginButton()->status(), AsyncLoadButtonStatusLoading);
    EXPECT_EQ(g->browserView()->loginButton()->status(), AsyncLoadButtonStatusLoading);
}

// Has a different base from the suite above and so lacks its window() helper, which is why the
// case below builds and places the controller itself.
class ChineseLogonWindowScreen : public ChineseLoginScreen {};

TEST_F(ChineseLogonWindowScreen, ChineseAccountMode)
{
    auto* w = new RuzLogonController;
    root()->addChildViewController(w);
    w->view()->setParent(root()->view());
    w->view()->setGeometry(root()->view()->rect());
    w->view()->show();
    drain();
    EXPECT_EQ(w->titleLabel()->text(), QString::fromUtf8("账号登录"));
    SaveScreen(mainWindow(), "window-account-zh");
}

}  // namespace
