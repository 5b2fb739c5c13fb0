// The domestic sign-in form: modes and prefill, the logon in each mode with
// its checks and texts, the SMS code, the conflict answer, the account state,
// Tab and Return, the private server and the remembered accounts.
#include <QApplication>

#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ui/ruz_logon_account_view_controller.h"
#include "app/login/ui/ruz_logon_conflict_view_controller.h"
#include "app/login/ui/ruz_logon_user_auth_view_controller.h"
#include "app/login/ui/tests/account_form_screen.h"
#include "app/login/ui/tests/login_screen.h"
#include "app/uikit/ui_button.h"
#include "app/widgets/async_load_button.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/dl_link_label.h"
#include "app/widgets/ruz_account_choose_alert.h"
#include "app/widgets/ruz_input_view.h"

namespace {

// Drives one sign-in form through typed text, clicks and key presses, then checks its widgets and
// the journal lines that the faked account manager, service and analytics leave. The form is built
// by the first form() call and kept, so a case seeds stored or remembered accounts before that
// call and reaches the open form later through a refresh, an account state or the form's own
// actions. A logon runs from signIn through the form's checks and the gate to `accounts`, where
// the case answers it with fail or answerList. Model builds the records that the cases store or
// hold.
std::shared_ptr<RuzAccLogonModel> Model(uint64_t type, const std::string& name, const std::string& mobile = "")
{
    auto m = std::make_shared<RuzAccLogonModel>();
    m->logonType = type;
    m->accountName = name;
    m->mobile = mobile;
    return m;
}

class AccountFormScreen : public AccountFormScreenBase<LoginScreen> {
protected:
    // Looks the expected text up by key, so these expectations hold whatever the wording is; the
    // literals elsewhere in the cases pin the English wording itself.
    static QString T(const char* key) { return QString::fromStdString(LocalizedString(key)); }
};

// With nothing seeded the form has to fall back to account mode, and the chooser button hides
// because the history has no names to offer.
TEST_F(AccountFormScreen, NothingRememberedOpensAnEmptyAccountForm)
{
    auto* f = form();
    EXPECT_EQ(f->logonType(), RuzLogonTypeAccount);
    EXPECT_EQ(f->dataSource(), (QStringList{"Cellid_account_name", "Cellid_account_password"}));
    // The first row is 52 high in account mode and 88 in auth source mode, which the next case
    // checks.
    EXPECT_EQ(f->tableview()->rowHeight(0), 52);
    EXPECT_TRUE(f->accountTextField()->text().isEmpty());
    EXPECT_TRUE(f->accountChooseButton()->isHidden());
    // The padding is 16 while the chooser button is hidden and 52 once it shows, as
    // RememberedAccountsOpenUnderTheField checks.
    EXPECT_EQ(f->accountTF_paddingTF_padding(), 16);
    EXPECT_EQ(f->accountTextField()->placeholderText(), T("ACCOUNT_LOGON_VIEW_CONTROLLER_ACCOUNT"));
    EXPECT_TRUE(f->passWordTextField()->echoMode() == QLineEdit::Password);
    EXPECT_FALSE(f->forgetPwdButton()->isHidden());
    EXPECT_TRUE(f->logonChangeButton()->isSelected());
    EXPECT_EQ(f->logonActionView()->status(), AsyncLoadButtonStatusNormal);
    EXPECT_EQ(f->autoLogonButton()->currentTitle(), "  Sign in automatically");
    EXPECT_TRUE(f->autoLogonButton()->isSelected()) << "automatic logon is on by default";
    SaveScreen(mainWindow(), "form-account-empty");
}

// The same form serves the whole loop, so a refresh has to overwrite the mode and both fields left
// by the pass before.
TEST_F(AccountFormScreen, TheLastAccountPicksTheModeAndFillsIt)
{
    // `mode` is the form's logonType after the refresh. Type 0 fills just the mobile number and
    // type 1 just the account name, while types 2, 4, 5, 7 and 8 open account mode with both
    // fields empty.
    struct Case {
        uint64_t type;
        uint64_t mode;
        const char* account;
        const char* mobile;
    } cases[] = {
        {0, 0, "", "13800138000"}, {1, 1, "alice", ""}, {2, 1, "", ""}, {4, 1, "", ""},
        {5, 1, "", ""},            {7, 1, "", ""},      {8, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The held record carries a name and a number on each pass, so an empty field shows that
        // the form left the value out, not that there was none to fill in.
        accounts->setLogonModel(Model(c.type, "alice", "13800138000"));
        auto* f = form();
        f->refreshForCurrentRegion();
        EXPECT_EQ(f->logonType(), c.mode);
        EXPECT_EQ(f->accountTextField()->text(), c.account);
        EXPECT_EQ(f->mobileTextField()->text(), c.mobile);
    }
    // Type 6 stands outside the table because it fills a third field, and from oauth_code;
    // accountName is empty here.
    auto m = Model(6, "");
    m->oauth_code = "ENT-7";
    accounts->setLogonModel(m);
    form()->refreshForCurrentRegion();
    EXPECT_EQ(form()->logonType(), RuzLogonTypeAuthSource);
    EXPECT_EQ(form()->userauthTextField()->text(), "ENT-7");
    EXPECT_EQ(form()->tableview()->rowHeight(0), 88);
    // The title changes because a press in this mode looks up the sources for the code and does
    // not log on yet.
    EXPECT_EQ(form()->logonActionView()->normalTitle(), "Next");
    SaveScreen(mainWindow(), "form-auth-source");
}

// The account is stored before the first form() call and no refresh follows, so building the form
// has to read it, pick the mode from its type 0 and fill in the number.
TEST_F(AccountFormScreen, TheStoredAccountAndThenTheHistoryPrefill)
{
    RuzCurrentAccountStorage::saveCurrentAccount(Model(0, "", "13900139000"));
    EXPECT_EQ(form()->logonType(), RuzLogonTypeMobile);
    EXPECT_EQ(form()->mobileTextField()->text(), "13900139000");
    EXPECT_EQ(accounts->logonModel()->mobile, "13900139000") << "the stored account becomes the held one";
    SaveScreen(mainWindow(), "form-mobile");
}

// The name loses its spaces, the inner one too, while the password goes out as typed: " ali ce "
// is sent as alice, and "alice secret " keeps both its inner and its trailing space.
TEST_F(AccountFormScreen, AccountLogonSendsTheTypedPasswordAndStrippedName)
{
    auto* f = form();
    type(f->accountTextField(), " ali ce ");
    type(f->passWordTextField(), "alice secret ");
    signIn();
    EXPECT_EQ(gate.asked, 1);
    EXPECT_EQ(lines("Accounts logon"), std::vector<std::string>{"Accounts logonWithAccount alice|alice secret "});
    // The report's last part names the mode: 账号 here, 手机 for a mobile logon.
    EXPECT_EQ(count("RUZAnalyticsManager click 登录|登录_登录|账号"), 1u);
    // A failure that brings its own text has that text shown unchanged.
    accounts->fail(401001, "The account or password is wrong.");
    EXPECT_EQ(error(), "The account or password is wrong.");
    SaveScreen(mainWindow(), "form-wrong-password");
    signIn();
    // This failure has no text, so the general network message takes the place of the old error.
    // The second press is needed because the first logon has already been answered.
    accounts->fail(500, "");
    EXPECT_EQ(error(), T("NETWORK_ERROR_DESTRIBUTION"));
}

// A press stops at the first check that fails, so filling one form step by step shows the order:
// name, then password; in mobile mode the number, then the code, then the number's format.
TEST_F(AccountFormScreen, ChecksComeInTheirOrder)
{
    auto* f = form();
    signIn();
    EXPECT_EQ(error(), "Please enter your account");
    type(f->accountTextField(), "alice");
    signIn();
    EXPECT_EQ(error(), "Please enter your password");
    SaveScreen(mainWindow(), "form-password-empty");
    f->loginChange();
    EXPECT_EQ(f->logonType(), RuzLogonTypeMobile);
    // loginChange reports the new type to the delegate. The list holds this one entry, so opening
    // the form in account mode reported nothing.
    EXPECT_EQ(gate.types, std::vector<uint64_t>{0});
    signIn();
    EXPECT_EQ(error(), "Please enter your mobile number");
    // 12345 is malformed, yet the empty code is reported first. The format is tested once a code
    // is there, even one as short as x.
    type(f->mobileTextField(), "12345");
    signIn();
    EXPECT_EQ(error(), "Please enter the verification code");
    type(f->mobileCodeTextField(), "x");
    signIn();
    EXPECT_EQ(error(), "Please enter a valid mobile number");
    // Five presses were made and none of them reached the account manager.
    EXPECT_EQ(count("Accounts logon"), 0u);
}

// Both fields are filled, so the network is the one reason left to stop. It is tested ahead of the
// gate, which spares the user an agreement question for a logon that cannot be sent.
TEST_F(AccountFormScreen, NoNetworkStopsBeforeTheGate)
{
    reach->Set(false);
    auto* f = form();
    type(f->accountTextField(), "alice");
    type(f->passWordTextField(), "secret");
    signIn();
    EXPECT_EQ(error(), T("NETWORK_ERROR_DESTRIBUTION"));
    EXPECT_EQ(gate.asked, 0);
    EXPECT_EQ(count("Accounts logon"), 0u);
}

// A refusal drops the press but hands over a retry, and running the retry logs on with the fields
// as they stand, without a second press.
TEST_F(AccountFormScreen, AnUnacceptedAgreementSendsNothingUntilAgreed)
{
    gate.agreed = false;
    auto* f = form();
    type(f->accountTextField(), "alice");
    type(f->passWordTextField(), "secret");
    signIn();
    EXPECT_EQ(count("Accounts logon"), 0u);
    ASSERT_TRUE(gate.held);
    // Set before the retry runs, so that a retry which asks the gate again finds it open.
    gate.agreed = true;
    gate.held();
    EXPECT_EQ(lines("Accounts logon"), std::vector<std::string>{"Accounts logonWithAccount alice|secret"});
}

// The first logon is answered with a conflict, and the choice on the conflict screen repeats it
// with an identity added.
TEST_F(AccountFormScreen, MobileLogonAndTheConflictScreen)
{
    auto* f = form();
    f->loginChange();
    type(f->mobileTextField(), "13800138000");
    // The spaces are taken out of the code, so 24 68 10 is sent as 246810. The two empty parts at
    // the end of the journal line are the identity's kind and value, which nobody has chosen yet.
    type(f->mobileCodeTextField(), "24 68 10");
    signIn();
    EXPECT_EQ(lines("Accounts logon"),
              std::vector<std::string>{"Accounts logonWithMobile 13800138000|246810||"});
    EXPECT_EQ(count("RUZAnalyticsManager click 登录|登录_登录|手机"), 1u);
    // The button is put into loading by hand, so that the normal status expected below shows the
    // conflict answer reset it.
    f->logonActionView()->setStatus(AsyncLoadButtonStatusLoading);
    Json::Value answer(Json::objectValue);
    answer["account"] = "13800138000";
    answer["member"] = "alice:42";
    // Code 409 with this answer opens the conflict screen instead of an error text; the member
    // value in it is what the second logon sends.
    accounts->fail(409, "", answer);
    drain();
    EXPECT_EQ(f->logonActionView()->status(), AsyncLoadButtonStatusNormal);
    auto* conflict = qobject_cast<RuzLogonConflictViewController*>(f->presentedViewController());
    ASSERT_TRUE(conflict);
    EXPECT_EQ(error(), "") << "a conflict is no error";
    // Without this the first logon would still be in the journal, and the exact list below would
    // not match.
    clearJournal();
    // The number and the code of the first logon are used again, now followed by vpnid and
    // alice:42.
    conflict->chooseVpn();
    EXPECT_EQ(lines("Accounts logon"),
              std::vector<std::string>{"Accounts logonWithMobile 13800138000|246810|vpnid|alice:42"});
    SaveScreen(mainWindow(), "form-conflict");
}

// The number is checked before anything is sent: a malformed one leaves the button enabled, starts
// no countdown and reaches no service.
TEST_F(AccountFormScreen, TheSmsButtonCountsDownOnlyForAValidNumber)
{
    auto* f = form();
    f->loginChange();
    type(f->mobileTextField(), "12345");
    click(f->mobileCodeButton());
    EXPECT_TRUE(f->mobileCodeButton()->isEnabled());
    EXPECT_FALSE(f->mobileCodeButton()->isCountingDown());
    EXPECT_EQ(error(), "Please enter a valid mobile number");
    EXPECT_EQ(count("Service sendVerifyCode"), 0u);
    type(f->mobileTextField(), "13800138000");
    // A valid number clears the old error and starts the countdown with the click itself, before
    // the service has answered.
    click(f->mobileCodeButton());
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(f->mobileCodeButton()->isCountingDown());
    EXPECT_FALSE(f->mobileCodeButton()->isEnabled());
    EXPECT_EQ(lines("Service sendVerifyCode"), std::vector<std::string>{"Service sendVerifyCode 13800138000|5"});
    // The countdown starts at 60, so after 3000 ms it stands at 57.
    advance(3000);
    EXPECT_EQ(f->mobileCodeButton()->remainingSeconds(), 57);
    SaveScreen(mainWindow(), "form-sms-counting");
    // A failed send ends the countdown at once; otherwise the user would have to wait out the
    // remaining 57 seconds before trying again.
    service->fail(400301, "Too many codes, try later");
    EXPECT_EQ(error(), "Too many codes, try later");
    EXPECT_TRUE(f->mobileCodeButton()->isEnabled());
    EXPECT_FALSE(f->mobileCodeButton()->isCountingDown());
}

// State 1 puts the form into loading and state 2 takes it out. The form follows the manager's
// state here, with no press on the button.
TEST_F(AccountFormScreen, TheAccountStateDrivesTheButtonAndTheFiller)
{
    auto* f = form();
    accounts->setLogonModel(Model(1, "alice"));
    accounts->changeAccountState(1);
    drain();
    EXPECT_EQ(f->logonActionView()->status(), AsyncLoadButtonStatusLoading);
    // The eight x characters are a filler for the field while a logon runs and not a password
    // anybody typed.
    EXPECT_EQ(f->passWordTextField()->text(), "xxxxxxxx");
    EXPECT_EQ(f->accountTextField()->text(), "alice");
    SaveScreen(mainWindow(), "form-loading");
    // The filler is never sent: no logon starts while one runs.
    f->loginButtonAction();
    // Return in the password field is the second way to start a logon, so it has to be held back
    // like the button.
    f->textFieldShouldReturn(f->passWordTextField());
    EXPECT_EQ(count("Accounts logon"), 0u);
    // The end of loading has to empty the field, or the next press would send the filler as the
    // password.
    accounts->changeAccountState(2);
    drain();
    EXPECT_EQ(f->logonActionView()->status(), AsyncLoadButtonStatusNormal);
    EXPECT_EQ(f->passWordTextField()->text(), "");
}

// Tab stays inside the pair of the current mode and wraps around: password to account and back,
// then number to code and back.
TEST_F(AccountFormScreen, TabMovesBetweenPairsAndReturnSignsIn)
{
    auto* f = form();
    f->passWordTextField()->setFocus();
    QTest::keyClick(f->passWordTextField(), Qt::Key_Tab);
    EXPECT_TRUE(f->accountTextField()->hasFocus());
    QTest::keyClick(f->accountTextField(), Qt::Key_Tab);
    EXPECT_TRUE(f->passWordTextField()->hasFocus());
    // The button on the same empty form would bring up an error, as ChecksComeInTheirOrder shows;
    // Return stays silent until the fields are filled.
    QTest::keyClick(f->passWordTextField(), Qt::Key_Return);
    EXPECT_EQ(error(), "") << "Return with empty fields does nothing";
    type(f->accountTextField(), "alice");
    type(f->passWordTextField(), "secret");
    QTest::keyClick(f->passWordTextField(), Qt::Key_Return);
    EXPECT_EQ(count("Accounts logonWithAccount alice|secret"), 1u);
    f->loginChange();
    f->mobileTextField()->setFocus();
    QTest::keyClick(f->mobileTextField(), Qt::Key_Tab);
    EXPECT_TRUE(f->mobileCodeTextField()->hasFocus());
    QTest::keyClick(f->mobileCodeTextField(), Qt::Key_Tab);
    EXPECT_TRUE(f->mobileTextField()->hasFocus());
}

// The form starts in mobile mode, so that the change of server has something to undo.
TEST_F(AccountFormScreen, APrivateServerKeepsToAccountsAndAsksNoGate)
{
    auto* f = form();
    f->loginChange();
    ASSERT_EQ(f->logonType(), RuzLogonTypeMobile);
    // Setting the domain is enough to move the open form back to account mode; the case asks for
    // no refresh.
    RuzConfigurationManager::setPrivateDomain("vpn.corp.example.test");
    drain();
    EXPECT_EQ(f->logonType(), RuzLogonTypeAccount);
    EXPECT_EQ(f->accountTextField()->placeholderText(), T("ACCOUNT_LOGON_VIEW_CONTROLLER_ACCOUNT_PRIVATE"));
    for (UIButton* b : {f->logonChangeButton(), f->loginWXButton(), f->forgetPwdButton(), f->regitsterButton()})
        EXPECT_TRUE(b->isHidden()) << b->objectName().toStdString();
    EXPECT_GT(f->buttonCenter0Priority(), f->buttonCenter1Priority());
    SaveScreen(mainWindow(), "form-private-server");
    type(f->accountTextField(), "alice");
    type(f->passWordTextField(), "secret");
    // The gate would accept, so the logon alone would not show that it was passed over; asked
    // staying at 0 does.
    signIn();
    EXPECT_EQ(gate.asked, 0);
    EXPECT_EQ(count("Accounts logonWithAccount alice|secret"), 1u);
    // On a private server the same action opens the code entry and leaves it again. Without one
    // the second press stays in the entry, as the next case checks.
    f->loginAuthButtonAction();
    EXPECT_EQ(f->logonType(), RuzLogonTypeAuthSource);
    f->loginAuthButtonAction();
    EXPECT_EQ(f->logonType(), RuzLogonTypeAccount) << "a second press leaves on a private server";
}

// Three presses follow the lookup: with no code, with a code whose list comes back empty, and with
// a code that has one source.
TEST_F(AccountFormScreen, TheAuthSourceLookup)
{
    auto* f = form();
    f->loginAuthButtonAction();
    f->loginAuthButtonAction();
    EXPECT_EQ(f->logonType(), RuzLogonTypeAuthSource) << "without a private server the entry stays";
    signIn();
    EXPECT_EQ(error(), "Please enter the authorisation code");
    type(f->userauthTextField(), "ENT-7");
    signIn();
    // Loading starts with the press, before the list has been answered.
    EXPECT_EQ(f->logonActionView()->status(), AsyncLoadButtonStatusLoading);
    EXPECT_EQ(lines("Accounts getUserAuthList"), std::vector<std::string>{"Accounts getUserAuthListWithCode ENT-7"});
    // An empty list is a valid answer, but it ends in an error text and no chooser opens.
    accounts->answerList(Json::Value(Json::arrayValue));
    EXPECT_EQ(error(), "No sign-in source is configured for this code");
    EXPECT_EQ(f->presentedViewController(), nullptr);
    // The code is still in the field after the empty answer, so the lookup can be repeated without
    // typing it again.
    signIn();
    Json::Value list(Json::arrayValue);
    Json::Value e(Json::objectValue);
    e["type"] = "dingtalk";
    e["id"] = "11";
    list.append(e);
    accounts->answerList(list);
    drain();
    EXPECT_EQ(f->logonActionView()->status(), AsyncLoadButtonStatusNormal);
    auto* chooser = qobject_cast<RuzLogonUserAuthViewController*>(f->presentedViewController());
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->code(), "ENT-7");
}

TEST_F(AccountFormScreen, RememberedAccountsOpenUnderTheField)
{
    // Both names are saved before the form is built, because the chooser button is expected to
    // show without a refresh.
    RuzAccountHistoryStorage::saveAccountForCurrentRegion(logintest::Account("alice", 1700000000));
    RuzAccountHistoryStorage::saveAccountForCurrentRegion(logintest::Account("bob", 1700000100));
    auto* f = form();
    EXPECT_FALSE(f->accountChooseButton()->isHidden());
    EXPECT_EQ(f->accountTF_paddingTF_padding(), 52);
    // A password typed for one name must not stay when another is chosen. Without this text the
    // empty field expected at the end would prove nothing.
    type(f->passWordTextField(), "typed");
    click(f->accountChooseButton());
    auto* list = qobject_cast<RuzAccountChooseAlert*>(f->presentedViewController());
    ASSERT_TRUE(list);
    EXPECT_TRUE(f->accountChooseButton()->isSelected());
    advance(300);
    // The arrow's angle is in radians, so a half turn is pi; 300 ms is enough for the turn to
    // finish.
    EXPECT_NEAR(f->arrowAngle(), M_PI, 1e-6);
    EXPECT_EQ(list->tableview()->height(), 96);
    SaveScreen(mainWindow(), "form-chooser");
    // The name is read from the list, so the case does not depend on the order in which the
    // history returns the two, and it is copied before the selection.
    const QString chosen = list->items()[1];
    list->didSelectRow(1);
    advance(300);
    drain();
    EXPECT_EQ(f->accountTextField()->text(), chosen);
    EXPECT_FALSE(f->accountChooseButton()->isSelected());
    EXPECT_NEAR(f->arrowAngle(), 0, 1e-6);
    EXPECT_TRUE(f->passWordTextField()->text().isEmpty());
    EXPECT_EQ(f->logonType(), RuzLogonTypeAccount);
}

TEST_F(AccountFormScreen, LinksAndTheAutomaticLogonSwitch)
{
    // Just link 27 has an address. Both links are asked for, but 26 gets nothing back, so the
    // router sees a single page.
    service->shortLinks[27] = "https://s.example.test/register";
    auto* f = form();
    click(f->regitsterButton());
    click(f->forgetPwdButton());
    drain();
    EXPECT_EQ(lines("Service shortLink"), (std::vector<std::string>{"Service shortLink 27", "Service shortLink 26"}));
    EXPECT_EQ(lines("RuzWebPageRouter"), std::vector<std::string>{"RuzWebPageRouter open https://s.example.test/register"})
        << "a link that does not come back opens nothing";
    // Automatic logon starts switched on, so one click turns it off. The setting, the button and
    // the report, whose last part 关闭 means off, have to agree.
    click(f->autoLogonButton());
    drain();
    EXPECT_FALSE(RuzConfigurationManager::defaultManager()->model()->autoLogon());
    EXPECT_FALSE(f->autoLogonButton()->isSelected());
    EXPECT_EQ(count("RUZAnalyticsManager click 登录|登录_扫码登录_自动登录|关闭"), 1u);
    click(f->loginWXButton());
    EXPECT_EQ(count("Service openWechatLogin"), 1u);
    EXPECT_EQ(count("RUZAnalyticsManager click 登录|登录_登录|微信"), 1u);
}

}  // namespace
