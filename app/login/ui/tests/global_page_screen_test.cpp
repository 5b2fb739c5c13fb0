// The global region's sign-in page inside the login window: the mode and the
// prefill from the signed-in record and the global history, the saved-account
// chooser, the agreement alert, the account state on both login buttons, the
// browser sign-in's loading, the copy-link fallback and the agreement links.
#include <QApplication>
#include <QTest>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/timer/global_timer.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ui/ruz_logon_controller.h"
#include "app/login/ui/ruz_logon_golbal_view_controller.h"
#include "app/login/ui/socket_rocket_utility.h"
#include "app/login/ui/tests/login_screen.h"
#include "app/login/ui/tests/login_window_seams.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/ruz_progress_hud.h"
#include "app/uikit/pasteboard.h"
#include "app/widgets/ruz_account_choose_alert.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/ruz_mac_normal_alert_view.h"

namespace {

// Opens the global sign-in page inside the login window and drives it by clicks, account states
// and faked replies. The fixture sets the region to global in its constructor, ahead of page(),
// which builds the window on its first call and returns the same page afterwards. Records that
// should count at opening are therefore saved before that call, and later ones take effect through
// a refresh, a logout or a click that reads the history. Results are read from the page's widgets,
// the journal, the addresses given to the workspace and the text put on the pasteboard.
std::shared_ptr<RuzAccLogonModel> GlobalRecord(uint64_t type, const std::string& name, double date = 0)
{
    auto m = std::make_shared<RuzAccLogonModel>();
    m->logonType = type;
    m->accountName = name;
    // Zero keeps the model's own default date, which is enough for a held record; those saved to
    // the history pass a date.
    if (date > 0) m->logonSuccessDate = date;
    return m;
}

// A browser that does not open.
class RefusingWorkspace final : public Workspace {
public:
    // The address is kept although the opening fails, so a case can tell a refusal from an opening
    // that was not tried.
    bool Open(const std::string& target) override
    {
        asked.push_back(target);
        return false;
    }
    // Answers yes, so that a caller which asks first still goes on to Open and meets the refusal
    // there.
    bool CanOpen(const std::string&) override { return true; }
    std::vector<std::string> asked;
};

// The English and the Chinese pages share this fixture. Since the base depends on the template
// parameter, inherited members need `this->` inside the class.
template <typename Base>
class GlobalPageBase : public LoginScreenBase<Base> {
protected:
    GlobalPageBase() { ZovoDynamicDomainService::sharedInstance().presetRegionForOverseasBuild("global"); }
    void history(std::initializer_list<std::shared_ptr<RuzAccLogonModel>> records)
    {
        // The region is passed by name, so the records land under global whatever region is
        // current.
        for (const auto& r : records) RuzAccountHistoryStorage::saveAccount(r, "global");
    }
    // The login window as the main window adds it; its global page.
    RuzLogonGolbalViewController* page()
    {
        if (!logon_) {
            logon_ = new RuzLogonController;
            this->root()->addChildViewController(logon_);
            QWidget* v = logon_->view();
            v->setParent(this->root()->view());
            // The view fills the root's view, which gives the 800 by 548 page that the layout case
            // measures.
            v->setGeometry(this->root()->view()->rect());
            v->show();
            this->drain();
        }
        return logon_->globalViewController();
    }
    QString account() { return page()->accPwdView()->accountTextField()->text(); }
    QString password() { return page()->accPwdView()->passwordTextField()->text(); }
    // Both parts are looked at, so a page that shows the form and the browser sign-in together
    // does not count as showing the form.
    bool formShown() { return page()->accPwdView()->isVisible() && !page()->browserView()->isVisible(); }
    unsigned formButton() { return page()->accPwdView()->loginButton()->status(); }
    unsigned browserButton() { return page()->browserView()->loginButton()->status(); }
    static QString T(const char* key) { return QString::fromStdString(LocalizedString(key)); }

    // Must stay above pasteboard, which is initialised from it: members are initialised in the
    // order they are declared, so swapping the two would read seams_ before it exists.
    LoginWindowSeams seams_;
    std::shared_ptr<RecordingPasteboard> pasteboard = seams_.pasteboard;
    // Null until page() has run, so a case that uses it directly calls page() first.
    RuzLogonController* logon_ = nullptr;
};

using GlobalPage = GlobalPageBase<WidgetScreen>;
using ChineseGlobalPage = GlobalPageBase<ChineseWidgetScreen>;

TEST_F(GlobalPage, TheModeAndThePrefillFollowTheRecordAndTheHistory)
{
    // The mode and the name are settled apart. A held record of type 8 with a name opens the form,
    // so u2 wins over the saved oauth-a. Otherwise the history decides: u1 opens the form although
    // the held record is of type 7, and the newer type 7 record a gives the browser, while b of
    // type 8 is still filled into the hidden form.
    struct Case {
        const char* name;
        std::shared_ptr<RuzAccLogonModel> current;
        std::vector<std::shared_ptr<RuzAccLogonModel>> history;
        int mode;
        const char* account;
    } cases[] = {
        {"current 7, history u1", GlobalRecord(7, "oauth-user"), {GlobalRecord(8, "u1", 100)},
         RuzLogonGolbalViewController::kAccountPassword, "u1"},
        {"current 8 without a name, no type 8", GlobalRecord(8, ""), {GlobalRecord(7, "oauth-a", 100)},
         RuzLogonGolbalViewController::kBrowser, ""},
        {"current 8 u2", GlobalRecord(8, "u2"), {GlobalRecord(7, "oauth-a", 100)},
         RuzLogonGolbalViewController::kAccountPassword, "u2"},
        {"history 7 a, 8 b", nullptr, {GlobalRecord(7, "a", 200), GlobalRecord(8, "b", 100)},
         RuzLogonGolbalViewController::kBrowser, "b"},
        {"nothing at all", nullptr, {}, RuzLogonGolbalViewController::kBrowser, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The history outlives a pass, and records from the row before would decide this one.
        for (const auto& n : RuzAccountHistoryStorage::accountNamesForRegion("global"))
            RuzAccountHistoryStorage::deleteAccountWithName(n, "global");
        for (const auto& r : c.history) RuzAccountHistoryStorage::saveAccount(r, "global");
        accounts->setLogonModel(c.current);
        // Put in so that the empty password expected below shows that the refresh cleared it.
        page()->accPwdView()->passwordTextField()->setText("left over");
        page()->refreshForCurrentRegion();
        this->drain();
        EXPECT_EQ(page()->currentLoginType(), c.mode);
        EXPECT_EQ(formShown(), c.mode == RuzLogonGolbalViewController::kAccountPassword);
        // The name is read from the form even while the browser part is showing, which is how the
        // b of the fourth row is seen.
        EXPECT_EQ(account(), QString(c.account));
        EXPECT_EQ(password(), "");
        // The button names the mode it leads to, not the one showing: the main account from the
        // form, the member account from the browser. The mode itself serves as the flag here,
        // which relies on kBrowser being zero.
        EXPECT_EQ(page()->accountLoginSwitchButton()->currentTitle(),
                  T(c.mode ? "GLOBAL_LOGIN_SWITCH_TO_MAIN_ACCOUNT" : "GLOBAL_LOGIN_SWITCH_TO_MEMBER_ACCOUNT"));
    }
}

TEST_F(GlobalPage, TheLayoutInEachMode)
{
    auto* g = page();
    EXPECT_EQ(g->currentLoginType(), RuzLogonGolbalViewController::kBrowser) << "a new user gets the browser";
    const QRect page = g->view()->rect();
    EXPECT_EQ(page.size(), QSize(800, 548));
    // Both parts are centred in the page. Across, (800 - 300) / 2 is 250 for either. Down, the
    // browser part gets (548 - 240) / 2 = 154, and the form, being 265 high, gets 141.5, which
    // becomes 141.
    EXPECT_EQ(g->browserView()->geometry(), QRect(250, 154, 300, 240));
    EXPECT_EQ(g->accPwdView()->geometry(), QRect(250, 141, 300, 265));
    QWidget* hint = g->browserAgreementLabel();
    // QRect::bottom() is the last row inside the rectangle, one less than y plus height, so 1 is
    // added to get the edge. It lies 20 above the page's own, at 528.
    EXPECT_EQ(hint->geometry().bottom() + 1, 548 - 20);
    EXPECT_GE(hint->x(), 20);
    // center() works in whole pixels, so a centred widget can be off by one depending on its
    // width.
    EXPECT_NEAR(hint->geometry().center().x(), 400, 1);
    QWidget* sw = g->accountLoginSwitchButton();
    // The switch is placed from the hint and ends 4 above it, so a hint that wraps onto more lines
    // has to push the switch up.
    EXPECT_EQ(sw->geometry().bottom() + 1, hint->y() - 4);
    EXPECT_NEAR(sw->geometry().center().x(), 400, 1);
    EXPECT_EQ(g->accountLoginSwitchButton()->font().pixelSize(), 12);
    EXPECT_EQ(g->accountLoginSwitchButton()->font().weight(), QFont::Medium);
    SaveScreen(mainWindow(), "global-page-browser");

    // One button serves both modes. After the click it has to be placed anew, above the agreement
    // row instead of the hint.
    click(sw);
    EXPECT_EQ(g->currentLoginType(), RuzLogonGolbalViewController::kAccountPassword);
    QWidget* row = g->accountAgreementContainer();
    EXPECT_TRUE(row->isVisible());
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(row->geometry().bottom() + 1, 548 - 20);
    EXPECT_GE(row->x(), 20);
    EXPECT_NEAR(row->geometry().center().x(), 400, 1);
    EXPECT_EQ(g->accountAgreementCheckbox()->size(), QSize(12, 12));
    // The label starts behind the 12 wide checkbox and a gap of 8, at 20 inside the row.
    EXPECT_EQ(g->accountAgreementLabel()->x(), 12 + 8);
    EXPECT_EQ(g->accountAgreementLabel()->font().pixelSize(), 12);
    // The label's y is counted from the row, so the row's own y is added to compare it with the
    // switch in page coordinates.
    EXPECT_EQ(sw->geometry().bottom() + 1, row->y() + g->accountAgreementLabel()->y() - 4);
    EXPECT_FALSE(sw->geometry().intersects(g->accPwdView()->geometry())) << "the switch clears the form";
    SaveScreen(mainWindow(), "global-page-form");
    click(sw);
    EXPECT_EQ(g->currentLoginType(), RuzLogonGolbalViewController::kBrowser);
}

TEST_F(GlobalPage, TheDomesticFormsDoNotShowThroughThePage)
{
    // Called for its effect: it builds the login window that logon_ points to on the next line.
    page();
    QWidget* card = logon_->contentBackground();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->isVisible()) << "the domestic card is not left under the global page";
    // Neither the focus nor the tab chain reaches a domestic field.
    mainWindow()->activateWindow();
    this->drain();
    // The focus is looked at before each Tab, so the widget that has it at the start is covered
    // along with those the chain leads to.
    for (int i = 0; i < 12; ++i) {
        QWidget* f = QApplication::focusWidget();
        // There may be no focus widget at all, which is fine here; the case objects only to one
        // inside the card.
        if (f) EXPECT_FALSE(card->isAncestorOf(f)) << f->objectName().toStdString();
        QTest::keyClick(mainWindow(), Qt::Key_Tab);
    }
    const QImage shot = mainWindow()->grab().toImage();
    // The point at x 10 lies well to the left of both centred parts, which start at 250, so the
    // page's plain background is read.
    EXPECT_EQ(QColor(shot.pixel(10, 300)), QColor(18, 18, 18)) << "the page's own colour";
    SaveScreen(mainWindow(), "global-page-over-the-domestic-forms");
}

TEST_F(GlobalPage, TheChooserListsSavedUidAccountsAndDeletesThroughTheManager)
{
    // oauth-dave is dated between the other two, so if type 7 were let in he would stand in the
    // middle of the list.
    history({GlobalRecord(8, "carol", 300), GlobalRecord(7, "oauth-dave", 250), GlobalRecord(8, "bob", 200)});
    accounts->setLogonModel(GlobalRecord(8, "carol"));
    auto* g = page();
    g->refreshForCurrentRegion();
    ASSERT_TRUE(formShown());
    EXPECT_EQ(account(), "carol");
    auto* chooser = g->accPwdView()->accountChooseButton();
    click(chooser);
    RuzAccountChooseAlert* list = g->accountChooseAlert();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->items(), (QStringList{"carol", "bob"})) << "no type 7, history order";
    EXPECT_TRUE(chooser->isSelected());
    // 20 ms more than the turn takes, so the angle is read at its end value and not on the way.
    advance(RuzLogonGolbalViewController::kChooserRotationMs + 20);
    EXPECT_NEAR(g->accountChooseAngle(), M_PI, 1e-9) << "turned half a turn and kept";
    SaveScreen(mainWindow(), "global-page-chooser");

    // Deleting another name leaves the fields; the shown one empties them.
    g->accPwdView()->passwordTextField()->setText("typed");
    list->rightButtonClick(list->cellAt(1));
    this->drain();
    EXPECT_EQ(lines("Accounts deleteAccount"), std::vector<std::string>{"Accounts deleteAccount bob"});
    EXPECT_EQ(account(), "carol");
    EXPECT_EQ(password(), "typed");
    // bob stood below carol, so removing him has left her at row 0 and the index still holds.
    list->rightButtonClick(list->cellAt(0));
    this->drain();
    EXPECT_EQ(count("Accounts deleteAccount carol"), 1u);
    EXPECT_EQ(account(), "");
    EXPECT_EQ(password(), "");
    // The pointer is fetched again because the chooser may have closed once its last name was
    // deleted; null means there is nothing left to dismiss.
    list = g->accountChooseAlert();
    if (list) list->dismissViewControllerAnimated(false);
    advance(RuzLogonGolbalViewController::kChooserRotationMs + 20);
    this->drain();
    EXPECT_FALSE(chooser->isSelected());
    EXPECT_NEAR(g->accountChooseAngle(), 0, 1e-9) << "turned back on dismissal";
}

TEST_F(GlobalPage, AChoiceFillsTheAccountAndNoNamesOpenNothing)
{
    history({GlobalRecord(8, "erin", 300), GlobalRecord(8, "frank", 200)});
    auto* g = page();
    // No record is held, so the two type 8 records in the history are enough to open the form.
    ASSERT_TRUE(formShown());
    g->accPwdView()->passwordTextField()->setText("typed");
    click(g->accPwdView()->accountChooseButton());
    ASSERT_NE(g->accountChooseAlert(), nullptr);
    // Row 1 is frank. The password typed before the choice belongs to no name in the list, so it
    // is cleared along with the change of account.
    g->accountChooseAlert()->didSelectRow(1);
    this->drain();
    advance(300);
    EXPECT_EQ(account(), "frank");
    EXPECT_EQ(password(), "");
    // The choice may have closed the list already, so it is dismissed only if it is still there.
    if (auto* list = g->accountChooseAlert()) list->dismissViewControllerAnimated(false);
    advance(300);

    // The history is replaced while the page stays open, and the case asks for no refresh. The
    // click has to read the names again and find none, since the one record left is of type 7.
    for (const auto& n : RuzAccountHistoryStorage::accountNamesForRegion("global"))
        RuzAccountHistoryStorage::deleteAccountWithName(n, "global");
    history({GlobalRecord(7, "oauth-only", 100)});
    click(g->accPwdView()->accountChooseButton());
    this->drain();
    EXPECT_EQ(g->accountChooseAlert(), nullptr);
    EXPECT_EQ(g->presentedViewController(), nullptr) << "no names: nothing opens";
    EXPECT_FALSE(g->accPwdView()->accountChooseButton()->isSelected());
}

// The first press stops at the alert. AGREE then ticks the box and logs on with the fields as they
// stand, without a second press on the login button.
TEST_F(GlobalPage, AnUntickedBoxAsksAndAgreeLogsOnOnce)
{
    auto* g = page();
    // A new user gets the browser page, so the form has to be brought up before its button can be
    // clicked.
    g->accountLoginSwitchButtonTapped();
    auto* form = g->accPwdView();
    form->accountTextField()->setText("alice");
    // The space inside shows that the password is sent as typed.
    form->passwordTextField()->setText("pa ss");
    EXPECT_FALSE(g->accountAgreementCheckbox()->isSelected());
    click(form->loginButton());
    this->drain();
    auto* a = qobject_cast<RuzAlert*>(g->presentedViewController());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(count("Accounts logonWithGlobalAccount"), 0u);
    // Asking for the agreement is not yet a logon, so the button must not be loading behind the
    // alert.
    EXPECT_EQ(formButton(), AsyncLoadButtonStatusNormal);
    auto* card = qobject_cast<RuzMacNormalAlertView*>(a->card());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->alertTitle->text(), T("WARM_PROMPT"));
    EXPECT_EQ(card->destrLabel->text(), T("READ_PRIVACY_AGREEMENT"));
    EXPECT_EQ(card->confirmButton->currentTitle(), T("AGREE"));
    advance(RuzAlert::kFadeMs + 50);
    SaveScreen(mainWindow(), "global-page-agreement-alert");
    click(card->confirmButton);
    this->drain();
    EXPECT_TRUE(g->accountAgreementCheckbox()->isSelected());
    EXPECT_EQ(lines("Accounts logonWithGlobalAccount"),
              std::vector<std::string>{"Accounts logonWithGlobalAccount alice|pa ss"});
    EXPECT_EQ(formButton(), AsyncLoadButtonStatusLoading);
    // The failure ends the loading and puts its text on the form. It must not run the agreed logon
    // again, which is why the count is still 1 afterwards.
    accounts->fail(401002, "Wrong password");
    this->drain();
    EXPECT_EQ(form->errorLabel()->text(), "Wrong password");
    EXPECT_EQ(formButton(), AsyncLoadButtonStatusNormal);
    EXPECT_EQ(count("Accounts logonWithGlobalAccount"), 1u);
    SaveScreen(mainWindow(), "global-page-error");
    // Agreeing through the alert does not lock the box; a click can untick it again.
    click(g->accountAgreementCheckbox());
    EXPECT_FALSE(g->accountAgreementCheckbox()->isSelected());
}

TEST_F(GlobalPage, TheAccountStateDrivesBothButtonsAndALogoutChoosesTheModeAgain)
{
    // The state is set before the page exists, so the page has to take over the current state when
    // it is built, and not just react to later changes.
    accounts->changeAccountState(1);
    auto* g = page();
    EXPECT_EQ(formButton(), AsyncLoadButtonStatusLoading);
    EXPECT_EQ(browserButton(), AsyncLoadButtonStatusLoading);
    SaveScreen(mainWindow(), "global-page-loading");
    accounts->changeAccountState(2);
    this->drain();
    EXPECT_EQ(formButton(), AsyncLoadButtonStatusNormal);
    EXPECT_EQ(browserButton(), AsyncLoadButtonStatusNormal);
    // Signed in as alice, then out: the form with her name, no password.
    history({GlobalRecord(8, "alice", 100)});
    // Saving a record does not move a page that is already open, so it is still on the browser
    // before the logout.
    ASSERT_EQ(g->currentLoginType(), RuzLogonGolbalViewController::kBrowser);
    // Typed here so that the empty field after the logout shows that the password was cleared.
    g->accPwdView()->passwordTextField()->setText("secret");
    // State 0 is the logout. The page settles its mode again, and the type 8 record for alice now
    // brings up the form.
    accounts->changeAccountState(0);
    this->drain();
    EXPECT_EQ(g->currentLoginType(), RuzLogonGolbalViewController::kAccountPassword);
    EXPECT_EQ(account(), "alice");
    EXPECT_EQ(password(), "");
}

TEST_F(GlobalPage, BrowserLoadingEndsASecondAfterTheOpenerAnswers)
{
    accounts->oauthUrl = "https://passport.example.test/oauth?state=s-9";
    auto* g = page();
    auto refusing = std::make_shared<RefusingWorkspace>();
    // `opened` counts the addresses that reach the fixture's own workspace. A refused one lands in
    // `refusing` and is counted there, hence the 0 in that row. An absent address, a plain http
    // one and an https one without a host are not passed to the browser at all.
    struct Case {
        const char* name;
        std::optional<std::string> url;
        bool refuse;
        size_t opened;
    } cases[] = {
        {"opens", "https://passport.example.test/oauth?state=s-9", false, 1},
        {"the browser refuses", "https://passport.example.test/oauth?state=s-9", true, 0},
        {"no address", std::nullopt, false, 0},
        {"not https", "http://passport.example.test/oauth", false, 0},
        {"not an address", "https://", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        accounts->oauthUrl = c.url;
        // Both lists grow over the whole loop, so a pass compares them with their size at its own
        // start.
        const size_t before = workspace->Opened().size();
        const size_t refusedBefore = refusing->asked.size();
        std::shared_ptr<Workspace> previous;
        // Install returns the workspace it replaces, which is put back at the end of the pass. If
        // the refusing one stayed, it would hide a wrong opening in the later rows.
        if (c.refuse) previous = Workspace::Install(refusing);
        click(g->browserView()->loginButton());
        EXPECT_EQ(browserButton(), AsyncLoadButtonStatusLoading);
        this->drain();
        EXPECT_EQ(workspace->Opened().size() - before, c.opened);
        if (c.refuse) EXPECT_EQ(refusing->asked.size() - refusedBefore, 1u);
        // The end of loading is bracketed: 50 ms before the limit the button still loads, and 100
        // ms later, 50 past the limit, it does not. This holds in the rows where nothing opened
        // too.
        advance(RuzLogonGolbalViewController::kBrowserLoadingOffMs - 50);
        EXPECT_EQ(browserButton(), AsyncLoadButtonStatusLoading);
        advance(100);
        EXPECT_EQ(browserButton(), AsyncLoadButtonStatusNormal);
        if (c.refuse) Workspace::Install(previous);
    }
    EXPECT_EQ(workspace->Opened(), std::vector<std::string>{"https://passport.example.test/oauth?state=s-9"})
        << "the browser gets the whole address";
}

TEST_F(GlobalPage, TheAgreementLinksAndEitherAutoLoginBox)
{
    // 3 is the link to the terms and 4 the one to the privacy text. Both have an address here, so
    // both are expected to open.
    service->shortLinks[3] = "https://example.test/terms";
    service->shortLinks[4] = "https://example.test/privacy";
    auto* g = page();
    g->accountLoginSwitchButtonTapped();
    // The links are run through their own blocks in the order of the label, which spares the case
    // from finding a spot in the text that would move with the wording.
    for (const auto& item : g->accountAgreementLabel()->clickItems()) item->clickBlock(item->transmitBody);
    this->drain();
    EXPECT_EQ(lines("Service shortLink"), (std::vector<std::string>{"Service shortLink 3", "Service shortLink 4"}));
    EXPECT_EQ(lines("RuzWebPageRouter open"), (std::vector<std::string>{"RuzWebPageRouter open https://example.test/terms",
                                                                         "RuzWebPageRouter open https://example.test/privacy"}));
    // The setting is read and not assumed. Both parts show this one setting, so a tap in the
    // browser part must change the form's row as well, and the tap in the form then brings the
    // setting back to its first value.
    const bool on = RuzConfigurationManager::defaultManager()->model()->autoLogon();
    g->browserView()->autoLoginRow()->tapped();
    this->drain();
    EXPECT_EQ(RuzConfigurationManager::defaultManager()->model()->autoLogon(), !on);
    EXPECT_EQ(g->accPwdView()->autoLoginEnabled(), !on);
    EXPECT_EQ(g->browserView()->autoLoginEnabled(), !on);
    g->accPwdView()->autoLoginRow()->tapped();
    this->drain();
    EXPECT_EQ(RuzConfigurationManager::defaultManager()->model()->autoLogon(), on);
    EXPECT_EQ(g->browserView()->autoLoginEnabled(), on);
}

TEST_F(GlobalPage, CopyLinkPutsTheAddressOnThePasteboardWithTheToast)
{
    auto* g = page();
    // Without an address the pasteboard must stay untouched, so that whatever the user copied
    // earlier is not lost.
    accounts->oauthUrl = std::nullopt;
    g->copyLinkClick();
    this->drain();
    EXPECT_TRUE(pasteboard->written().empty()) << "nothing to copy, nothing shown";
    accounts->oauthUrl = "https://passport.example.test/oauth?state=s-2";
    // The second copy goes through the label's link and not through copyLinkClick, so the link's
    // own wiring is covered as well.
    auto items = g->browserAgreementLabel()->clickItems();
    ASSERT_EQ(items.size(), 1u);
    items[0]->clickBlock(items[0]->transmitBody);
    this->drain();
    EXPECT_EQ(pasteboard->written(), std::vector<std::string>{"https://passport.example.test/oauth?state=s-2"});
    // The toast hangs on the main window's content view, so it is looked for there and not under
    // the page; back() takes the last one found.
    auto huds = RuzMacMaintabViewController::main()->contentView()->findChildren<RuzProgressHUD*>();
    ASSERT_FALSE(huds.empty());
    EXPECT_EQ(huds.back()->detailsText(), T("GLOBAL_LOGIN_COPY_LINK_TOAST"));
    EXPECT_TRUE(huds.back()->isVisibleTo(RuzMacMaintabViewController::main()->contentView()));
    // The toast is the main window's overlay, which the login window is shown in.
    QWidget* main = RuzMacMaintabViewController::main()->view();
    main->resize(800, 548);
    advance(300);
    SaveScreen(main, "global-page-copy-toast");
}

TEST_F(ChineseGlobalPage, TheChinesePage)
{
    // Saved before the page is built, so the form opens at once with 小明, the newer of the two
    // names.
    history({GlobalRecord(8, "小明", 300), GlobalRecord(8, "bob", 200)});
    auto* g = page();
    EXPECT_EQ(g->currentLoginType(), RuzLogonGolbalViewController::kAccountPassword);
    EXPECT_EQ(account(), QString::fromUtf8("小明"));
    EXPECT_EQ(g->accountLoginSwitchButton()->currentTitle(), QString::fromUtf8("主账号浏览器登录"));
    SaveScreen(mainWindow(), "global-page-form-zh");
    // The error is put up directly, without a failed logon, and taken down again so that it does
    // not show in the chooser's picture.
    g->accPwdView()->showErrorMessage(QString::fromUtf8("密码错误"));
    SaveScreen(mainWindow(), "global-page-error-zh");
    g->accPwdView()->clearErrorMessage();
    click(g->accPwdView()->accountChooseButton());
    advance(300);
    SaveScreen(mainWindow(), "global-page-chooser-zh");
    if (auto* list = g->accountChooseAlert()) list->dismissViewControllerAnimated(false);
    advance(300);
    // The agreement box is still unticked, so this click brings up the alert. It is dismissed and
    // not confirmed, so no logon starts before the remaining pictures.
    click(g->accPwdView()->loginButton());
    this->drain();
    advance(RuzAlert::kFadeMs + 50);
    SaveScreen(mainWindow(), "global-page-agreement-alert-zh");
    if (auto* a = qobject_cast<RuzAlert*>(g->presentedViewController())) a->dismiss();
    this->drain();
    click(g->accountLoginSwitchButton());
    EXPECT_EQ(g->currentLoginType(), RuzLogonGolbalViewController::kBrowser);
    SaveScreen(mainWindow(), "global-page-browser-zh");
    // Set after the switch to the browser, so the picture shows the loading state on the browser's
    // button.
    accounts->changeAccountState(1);
    this->drain();
    SaveScreen(mainWindow(), "global-page-loading-zh");
}

}  // namespace
