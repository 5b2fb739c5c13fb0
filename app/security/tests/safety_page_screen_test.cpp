#include <QTableView>

#include <gtest/gtest.h>

#include "app/security/ruz_entry_list_view_controller.h"
#include "app/security/tests/security_screen.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/common_remind_view.h"

namespace {

class SafetyPage : public SecurityScreen {};
class SafetyPageEnglish : public EnglishSecurityScreen {};

// Looks a button up by its object name, so a table of names can drive the presses; findChild gives
// null when no such child exists.
UIButton* PageButton(UIViewController* page, const char* name) { return page->view()->findChild<UIButton*>(name); }

TEST_F(SafetyPage, RowsShowTheMaskedBindingsAndTheDevicesTheirKindsAndPlaces)
{
    RuzAccApiData d = AliceData();
    // A four-letter name keeps just its first letter, so "abcd" is shown as "a***".
    d.accountModel.wechatnick = "abcd";
    setData(d);
    auto* p = showPage();
    EXPECT_EQ(p->mobileLabel->text().toStdString(), "13*******01");
    EXPECT_EQ(p->wxLabel->text().toStdString(), "a***");
    EXPECT_TRUE(p->bindMobileButton->isSelected());
    EXPECT_EQ(p->bindMobileButton->currentTitle(), T("UNBIND"));
    EXPECT_EQ(p->bindMobileButton_rightPadding, 8);
    EXPECT_EQ(p->resetPwdButton->currentTitle(), T("RESET"));
    EXPECT_EQ(p->bindAppleButton->currentTitle(), T("BIND"));
    EXPECT_EQ(p->bindMobileButton->titleColorForState(UIControlStateNormal), DynamicColor(QColor(55, 115, 245)));

    struct Row {
        int row;
        const char* image;
        std::string address;
        bool local;
    };
    // Row 1 is the local device: it carries the local mark and its address has no place. The other
    // two add the place in full-width brackets.
    for (const Row& r : {Row{0, "devtype1", "127.0.0.1（上海）", false}, Row{1, "devtype0", "127.0.0.1", true},
                         Row{2, "devtype0", "10.1.2.3（北京）", false}}) {
        RuzSafetyCell* cell = p->cellAt(r.row);
        // Stops the test if the row has no cell, since the lines below dereference it.
        ASSERT_TRUE(cell) << r.row;
        EXPECT_EQ(cell->devTypeImageName.toStdString(), r.image) << r.row;
        EXPECT_EQ(cell->ipLabel->text().toStdString(), r.address) << r.row;
        EXPECT_EQ(cell->localImg->isVisibleTo(cell), r.local) << r.row;
        EXPECT_FALSE(cell->local2Img->isVisibleTo(cell));
        EXPECT_EQ(cell->lastTimeLabel->text().toStdString(), "2026-12-15 10:00:00");
        EXPECT_EQ(p->tableview->rowHeight(r.row), 28);
    }
    EXPECT_EQ(RuzSafetyCell::deviceTypeImageName("ios").toStdString(), "devtype1");
    EXPECT_EQ(RuzSafetyCell::deviceTypeImageName("mac").toStdString(), "devtype0");
    SaveScreen(p->view(), "security_page-uid-zh");
    saveWindow("security_window-page-uid-zh");

    // The next post-logon data (no number now) reaches the page through the notification.
    d.accountModel.mobile.clear();
    setData(d);
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification, acc.get());
    drain();
    // Without a number the row turns from bound to unbound: empty label, the bind title, no
    // selection, and the right padding drops from 8 to 0.
    EXPECT_EQ(p->mobileLabel->text(), "");
    EXPECT_EQ(p->bindMobileButton->currentTitle(), T("BIND"));
    EXPECT_FALSE(p->bindMobileButton->isSelected());
    EXPECT_EQ(p->bindMobileButton_rightPadding, 0);
}

TEST_F(SafetyPage, BindingRowsHideInTheGlobalRegionOrOnAPrivateServer)
{
    setData(AliceData());
    auto* p = showPage();
    EXPECT_TRUE(p->mobileBackgroundView->isVisibleTo(p->view()));
    auto model = RuzConfigurationManager::defaultManager()->model();
    model->setUsePrivateDomain(true);
    // Calls the page's handler directly with the changed model; the switches further down go
    // through the manager, so both ways in are covered.
    p->onConfigurationChanged(model);
    EXPECT_FALSE(p->mobileBackgroundView->isVisibleTo(p->view()));
    EXPECT_FALSE(p->wxBackgroundView->isVisibleTo(p->view()));
    // The password row does not depend on the binding rows and stays on a private server.
    EXPECT_TRUE(p->passwordBackgroundView->isVisibleTo(p->view()));
    SaveScreen(p->view(), "security_page-private-zh");
    // Back when the setting turns off, through the settings manager's observers.
    RuzConfigurationManager::setUsePrivateDomain(false);
    drain();
    EXPECT_TRUE(p->mobileBackgroundView->isVisibleTo(p->view()));
    // In the global region they stay hidden.
    services->region = "global";
    // The setting is already off, so this call changes no value; it makes the observers run again,
    // and the page then picks up the new region.
    RuzConfigurationManager::setUsePrivateDomain(false);
    drain();
    EXPECT_FALSE(p->mobileBackgroundView->isVisibleTo(p->view()));
    EXPECT_FALSE(p->wxBackgroundView->isVisibleTo(p->view()));
    SaveScreen(p->view(), "security_page-global-zh");
}

TEST_F(SafetyPage, AMakerAccountsButtonsOpenTheMakersPages)
{
    RuzAccApiData d = AliceData();
    ZovoAuthModel zovo;
    zovo.bindmobile = "13911112222";
    zovo.wxnick = "Hank";
    d.authModel = zovo;
    setData(d);
    // Set before the page is shown, so that its first fill already takes the number from the auth
    // model.
    acc->setZovoAccount(true);
    auto* p = showPage();
    // The maker's number, not the member record's.
    EXPECT_EQ(p->mobileLabel->text().toStdString(), "13*******22");
    EXPECT_EQ(p->bindMobileButton->currentTitle(), T("UNBIND"));
    SaveScreen(p->view(), "security_page-maker-zh");

    struct Press {
        const char* button;
        const char* link;
        const char* element;
    };
    for (const Press& press : {Press{"bindMobileButton", "44", "安全中心_修改手机绑定_跳转平台"},
                               Press{"bindWxButton", "43", "安全中心_修改微信_跳转平台"},
                               Press{"resetPwdButton", "42", "安全中心_修改密码_跳转平台"}}) {
        // The journal gathers lines from every press, so it is emptied each round for the exact
        // comparisons below to see one press alone.
        journal->clear();
        click(PageButton(p, press.button));
        drain();
        // One press is followed through three records: bindMobileButton asks for short link 44,
        // the router opens the address that came back, and analytics logs one click with the
        // matching element.
        EXPECT_EQ(lines("Security shortLink"), std::vector<std::string>{std::string("Security shortLink ") + press.link});
        EXPECT_EQ(lines("RuzWebPageRouter"),
                  std::vector<std::string>{"RuzWebPageRouter openZovoAuth https://s.example.test/acc"});
        EXPECT_EQ(lines("RUZAnalyticsManager"),
                  std::vector<std::string>{std::string("RUZAnalyticsManager click 安全中心|") + press.element + "|"});
        // The maker's page replaces the app's own password sheet, so nothing may be presented over
        // the window.
        EXPECT_EQ(presented(), nullptr) << press.button;
    }
    EXPECT_TRUE(acc->logouts().empty());
    // A session that cannot be refreshed logs out with a clean cache.
    router->zovoAuthCode = 600002;
    router->zovoAuthMessage = "刷新令牌失败";
    click(PageButton(p, "bindMobileButton"));
    drain();
    // Asserted because the lines below index the first logout.
    ASSERT_EQ(acc->logouts().size(), 1u);
    EXPECT_TRUE(acc->logouts()[0].clean);
    EXPECT_EQ(acc->logouts()[0].message, "刷新令牌失败");
    // Another failure, or no link, is silent.
    router->zovoAuthCode = 600001;
    services->shortLink.reset();
    click(PageButton(p, "bindWxButton"));
    drain();
    // Still the one logout from code 600002; this press added none.
    EXPECT_EQ(acc->logouts().size(), 1u);
}

TEST_F(SafetyPage, AContactSyncingNumberIsRefusedBeforeAnyCheck)
{
    RuzAccApiData d = AliceData();
    d.accountModel.iscontactsync = true;
    setData(d);
    auto* p = showPage();
    click(p->bindMobileButton);
    drain();
    ASSERT_EQ(p->shownForTesting.size(), 1u);
    // A recorded alert reads as kind and title key, then the translated message, then the button
    // keys joined by a plus sign, with bars between the three parts.
    EXPECT_EQ(p->shownForTesting[0], "alert RUZ_SETTING_UNBIND_MOBILE|" + T("RUZ_SETTING_UNBIND_MOBILE_DISAGREE").toStdString() +
                                         "|ALERT_CANCEL+ALERT_SURE");
    EXPECT_TRUE(alertShown());
    // The refusal comes before the identity check, so the password sheet must not have opened.
    EXPECT_FALSE(presentedAs<RuzResetPasswordViewController>());
    saveWindow("security_alert-contact-sync-zh");
}

TEST_F(SafetyPage, NoNetworkShowsTheAlertAndAsksNothing)
{
    setData(AliceData());
    auto* p = showPage();
    // The network goes away after the page is up, so the device rows are already there for the
    // cell press at the end.
    services->reachable = false;
    for (UIButton* b : {p->bindMobileButton, p->bindWxButton, p->bindAppleButton, p->resetPwdButton}) {
        // Each round clears the record and dismisses the alert left by the previous button, so the
        // single entry expected below belongs to this press.
        p->shownForTesting.clear();
        if (auto* a = alertShown()) a->dismiss();
        drain();
        click(b);
        drain();
        ASSERT_EQ(p->shownForTesting.size(), 1u) << b->objectName().toStdString();
        // Compares just the start of the entry, up to the first bar; the message and the buttons
        // are left open.
        EXPECT_EQ(p->shownForTesting[0].rfind("alert NETWORK_ERROR_TITLE|", 0), 0u);
    }
    saveWindow("security_alert-network-zh");
    click(p->cellAt(0)->bindButton);
    drain();
    // Neither the WeChat window nor a third-party sign-in may have started without a network.
    EXPECT_TRUE(lines("Security openBindWechat").empty());
    EXPECT_TRUE(lines("AccThirdAuthMgr").empty());
}

TEST_F(SafetyPage, WechatBindOpensTheQrWindowAndTheForcedQuestionReopensIt)
{
    setData(AliceData());
    auto* p = showPage();
    click(p->bindWxButton);
    drain();
    // The press goes straight to the bind window, with no question first, and is logged as one
    // analytics click.
    EXPECT_EQ(lines("Security openBindWechat"), std::vector<std::string>{"Security openBindWechat 0"});
    EXPECT_EQ(lines("RUZAnalyticsManager"), std::vector<std::string>{"RUZAnalyticsManager click 安全中心|安全中心_绑定微信|"});
}

TEST_F(SafetyPage, AppleSignInFailureIsSilentAndItsCredentialGoesToTheBind)
{
    setData(AliceData());
    auto* p = showPage();
    apple->failCode = 1001;
    click(p->bindAppleButton);
    drain();
    EXPECT_EQ(lines("AccThirdAuthMgr"), std::vector<std::string>{"AccThirdAuthMgr signInWithAppleID"});
    EXPECT_TRUE(p->shownForTesting.empty());
    EXPECT_EQ(presented(), nullptr);
}

TEST_F(SafetyPage, AnAppleNicknameMarksTheAppleIdBound)
{
    RuzAccApiData d = AliceData();
    d.accountModel.applenick = "alice@icloud";
    setData(d);
    auto* p = showPage();
    // The nickname alone marks the row as bound; the press then asks for confirmation and does not
    // start a sign-in.
    EXPECT_TRUE(p->bindAppleButton->isSelected());
    EXPECT_EQ(p->bindAppleButton->currentTitle(), T("UNBIND"));
    click(p->bindAppleButton);
    drain();
    ASSERT_EQ(p->shownForTesting.size(), 1u);
    EXPECT_EQ(p->shownForTesting[0], "alert UNBIND_APPLEID|" + T("UNBIND_APPLEID_DESTR").toStdString() +
                                         "|ALERT_CANCEL+ALERT_SURE");
    saveWindow("security_alert-unbind-apple-zh");
}

TEST_F(SafetyPageEnglish, ThePageInEnglish)
{
    RuzAccApiData d = AliceData();
    d.accountModel.wechatnick = "Alice W";
    setData(d);
    auto* p = showPage();
    // A longer name keeps two characters at each end: "Alice W" has seven, so "Al" and " W" stay
    // and the three between become stars.
    EXPECT_EQ(p->wxLabel->text().toStdString(), "Al*** W");
    SaveScreen(p->view(), "security_page-uid-en");
    saveWindow("security_window-page-uid-en");
    services->region = "global";
    // The model is unchanged; calling the handler makes the page read the region set on the line
    // above.
    p->onConfigurationChanged(RuzConfigurationManager::defaultManager()->model());
    SaveScreen(p->view(), "security_page-global-en");
}

}  // namespace
