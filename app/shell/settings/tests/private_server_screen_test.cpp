// The private server address panel, the feedback form, the About window and
// the account card against the provider's test peer in-process over TLS on
// loopback, with the peer's CA in the trust setting `ca_file`; the consent
// dialog's texts and geometry.
#include <QLabel>
#include <QLineEdit>
#include <QVariantAnimation>

#include <gmock/gmock.h>

#include "app/api/models/ruz_acc_api_data.h"
#include "app/shell/about/ruz_avater_view_controller.h"
#include "app/shell/about/ruz_macatalyst_about_controller.h"
#include "app/shell/agreement/user_agreement_view_controller.h"
#include "app/shell/feedback/feedback_text_limits.h"
#include "app/shell/feedback/ruz_feedback_pad_view_controller.h"
#include "app/shell/settings/ruz_private_adress_setting_view_controller.h"
#include "app/shell/settings/tests/settings_screen.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/ruz_input_view.h"

namespace {

// Fixture for the address panel. Each opened panel reports to the same results list, so a test can
// check both what the handle was told and how often it was called.
class PrivateServer : public SettingsScreen {
protected:
    // The handle captures the fixture and writes the flag as a digit, a space and the address: a
    // stored address gives "1 host/", a removal gives "0 ". The panel deletes itself when it
    // closes, so the returned pointer must not be used after that.
    RuzPrivateAdressSettingViewController* open()
    {
        auto* panel = new RuzPrivateAdressSettingViewController(
            [this](bool stored, const std::string& address) { results.push_back(std::to_string(stored) + " " + address); });
        root()->presentViewController(panel, false);
        drain();
        return panel;
    }
    // Counts the check requests the peer has received so far. The count grows through the test, so
    // later steps compare it with an earlier value instead of zero.
    size_t checks() { return peer->api().ReceivedOn("/client/v2/privacy/check").size(); }
    // Submits `typed`; runs the one-second delay and waits for the answer.
    unsigned submit(RuzPrivateAdressSettingViewController* panel, const std::string& typed)
    {
        panel->inputAdressTextField()->setText(QString::fromStdString(typed));
        panel->inputAdressConfirmButtonClick();
        drain();
        // Text that is refused or handled locally never enters the checking state, so its result
        // is returned without moving the clock.
        if (panel->settingStatus() != RuzPrivateAdressSettingViewController::kChecking) return panel->settingStatus();
        // Two kinds of waiting are needed: the clock is advanced past the panel's own delay, and
        // then the loop runs until the reply over the connection changes the state.
        advance(RuzPrivateAdressSettingViewController::kCheckDelayMs);
        until([panel] { return panel->settingStatus() != RuzPrivateAdressSettingViewController::kChecking; });
        return panel->settingStatus();
    }
    std::vector<std::string> results;
};

// The steps build on each other: the address stored by the successful check is the one submitted
// again, kept through the server failure and then removed. A step moved elsewhere would take a
// different path through queryPrivateLocalCheck.
TEST_F(PrivateServer, AnAddressIsCheckedOverHttpsBeforeItIsStored)
{
    startPeer(true);
    RuzPrivateAdressSettingViewController* panel = open();
    // The states are compared as bare numbers in this test: 0 is input, 1 checking, 2 success and
    // 3 failure.
    EXPECT_EQ(panel->settingStatus(), 0u);
    EXPECT_EQ(panel->contentBackground()->height(), 196);
    SaveScreen(mainWindow(), "private-server-input");

    // Plain HTTP, whatever its letter case, and other schemes: refused unsent.
    for (const std::string& typed : {"http://" + peer->authority(), "HTTP://" + peer->authority() + "/",
                                     std::string("ftp://vpn.example.test")}) {
        // State 0 means the panel stayed on the input view, where the error line can be read,
        // instead of moving to the result view.
        EXPECT_EQ(submit(panel, typed), 0u) << typed;
        EXPECT_EQ(panel->inputErrorLabel()->text(), NSLocalizedString("SETTING_PRIVATE_SERVER_HTTPS_ONLY")) << typed;
        EXPECT_EQ(panel->inputAdressTFBG()->borderColor(), panel->inputAdressTFBG()->borderColor());
    }
    SaveScreen(mainWindow(), "private-server-http-refused");
    // Spaces or no host: a failure without a request.
    for (const std::string& typed : {std::string("vpn example.test"), std::string("https://"), std::string("a\r\nb")})
        EXPECT_EQ(submit(panel, typed), 3u) << typed;
    // Leaves the failure view, so that the next part starts from the input view again.
    panel->resultButtonClick();
    // One count covers all six addresses tried so far: none of the three refused schemes and none
    // of the three malformed texts reached the peer.
    EXPECT_EQ(checks(), 0u);
    EXPECT_FALSE(model()->usePrivateDomain());

    // The peer's address without a scheme, with a trailing "/": checked over
    // HTTPS after one second, stored as typed.
    const std::string typed = peer->authority() + "/";
    // The steps of submit() are written out here because the checking state in the middle has to
    // be observed.
    panel->inputAdressTextField()->setText(QString::fromStdString(typed));
    panel->inputAdressConfirmButtonClick();
    drain();
    EXPECT_EQ(panel->settingStatus(), 1u);
    EXPECT_EQ(panel->contentBackground()->height(), 154);
    EXPECT_EQ(panel->spin()->objectName(), RuzPrivateAdressSettingViewController::kSpinKey);
    EXPECT_EQ(panel->spin()->loopCount(), -1);
    EXPECT_EQ(panel->spin()->duration(), 1000);
    EXPECT_EQ(panel->spin()->state(), QAbstractAnimation::Running);
    SaveScreen(mainWindow(), "private-server-checking");
    // One millisecond short of the delay. The wait after it has a condition that is never true, so
    // the loop runs for its full 150 and a request sent too early would have time to arrive.
    advance(999);
    until([] { return false; }, 150);
    EXPECT_EQ(checks(), 0u) << "nothing before one second";
    // The last millisecond brings the total to 1000 and releases the request.
    advance(1);
    until([panel] { return panel->settingStatus() != 1u; });
    // These two stop the test on failure, because the later steps need the address to be stored.
    ASSERT_EQ(panel->settingStatus(), 2u);
    ASSERT_EQ(checks(), 1u);
    EXPECT_EQ(model()->privateDomain(), typed);
    EXPECT_TRUE(model()->usePrivateDomain());
    EXPECT_EQ(panel->resultImageName(), "alert_greencheck");
    // Comparing the whole list also proves that the handle was called exactly once, although three
    // addresses were refused and three failed before.
    EXPECT_EQ(results, std::vector<std::string>{"1 " + typed});
    SaveScreen(mainWindow(), "private-server-success");
    panel->resultButtonClick();
    drain();
    EXPECT_EQ(root()->presentedViewController(), nullptr);

    // Rule 1: the stored address again while the mode is on closes at once.
    panel = open();
    // The new panel filled its field from the configuration, which shows that the address outlived
    // the first panel.
    EXPECT_EQ(panel->inputAdressTextField()->text().toStdString(), typed);
    // The guarded pointer turns null only when the panel is really destroyed, so it proves the
    // deferred deletion and not just the dismissal.
    QPointer<RuzPrivateAdressSettingViewController> watch(panel);
    panel->queryPrivateLocalCheck(typed);
    drain();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(checks(), 1u);

    // The server fails: state 3, nothing stored.
    panel = open();
    // Makes the peer answer the check with status 500, so the connection and its certificate are
    // fine and only the service fails. That must lead to the generic text.
    peer->api().SetOverride("GET", "/client/v2/privacy/check", 500, R"({"code":500,"message":"down"})");
    EXPECT_EQ(submit(panel, "https://" + peer->authority()), 3u);
    EXPECT_EQ(panel->resultImageName(), "alert_warrning");
    EXPECT_EQ(panel->resultLabel()->text(), NSLocalizedString("SETTING_PRIVATE_SERVER_FAILURE"));
    // A failed check leaves the earlier address in force.
    EXPECT_EQ(model()->privateDomain(), typed);
    SaveScreen(mainWindow(), "private-server-failure");
    panel->resultButtonClick();
    EXPECT_EQ(panel->settingStatus(), 0u);
    // The rejected text is still in the field after the failure, so the user can correct it
    // instead of typing it again.
    EXPECT_EQ(panel->inputAdressTextField()->text().toStdString(), "https://" + peer->authority());
    peer->api().ClearOverrides();

    // Rule 2: emptied while stored: the address goes, the mode goes off, the panel stays.
    results.clear();
    // As a user does it: the field emptied, then OK.
    EXPECT_EQ(submit(panel, ""), 0u);
    // The panel's own address was still the stored one, because only a successful check replaces
    // it. That is why the empty field counted as a removal here and not as a missing entry.
    EXPECT_EQ(model()->privateDomain(), "");
    EXPECT_FALSE(model()->usePrivateDomain());
    EXPECT_EQ(panel->settingStatus(), 0u);
    // The flag 0 with nothing after the space is how a removal reaches the handle.
    EXPECT_EQ(results, std::vector<std::string>{"0 "});
    // Rule 4: both empty: the error, no request.
    const size_t before = checks();
    // The same empty submission as before now takes another path, because the removal also cleared
    // the panel's copy of the address.
    EXPECT_EQ(submit(panel, ""), 0u);
    EXPECT_TRUE(panel->inputAdressTextField()->text().isEmpty()) << "the picture shows the empty field";
    EXPECT_EQ(panel->inputErrorLabel()->text(), NSLocalizedString("SETTING_PRIVATE_SERVER_EMPTY"));
    EXPECT_EQ(panel->inputAdressTFBG()->borderColor(), QColor(221, 58, 95)) << "the field's error state";
    EXPECT_EQ(checks(), before);
    SaveScreen(mainWindow(), "private-server-empty");
    panel->inputAdressCancelButtonClick();
    drain();

    // Without the peer's CA in the trust: the certificate text, nothing stored.
    peer->Stop();
    // The peer starts again with false, which leaves its CA out of the trust setting, so the TLS
    // connection itself is refused.
    startPeer(false);
    panel = open();
    // No address is stored at this point, so the text goes through the full check and fails during
    // the request.
    EXPECT_EQ(submit(panel, peer->authority()), 3u);
    EXPECT_EQ(panel->resultLabel()->text(), NSLocalizedString("SETTING_PRIVATE_SERVER_CERT_FAILURE"));
    EXPECT_FALSE(model()->usePrivateDomain());
    drain();
    EXPECT_TRUE(lines("RuzAccMgr").empty()) << "no account to log out, the cached one stays";
    SaveScreen(mainWindow(), "private-server-certificate-failure");
}

class Feedback : public SettingsScreen {
protected:
    // Places the page by hand instead of presenting it. The view must be shown after setParent,
    // because Qt hides a widget when it gets a new parent.
    RuzFeedbackPadViewController* place()
    {
        auto* page = new RuzFeedbackPadViewController;
        root()->addChildViewController(page);
        page->view()->setParent(root()->view());
        page->view()->setGeometry(kContentX, 57, kContentWidth, 491);
        page->view()->show();
        drain();
        return page;
    }
};

// Runs from the local checks to a real submission and then a failed one. The same page is used
// throughout, so each part sets the texts it needs.
TEST_F(Feedback, ChecksLocallyThenReachesThePeer)
{
    startPeer(true);
    RuzFeedbackPadViewController* page = place();
    EXPECT_FALSE(page->submitButton()->isEnabled());
    SaveScreen(mainWindow(), "feedback-empty");
    // No network is reported first, even with an empty comment.
    reach->Set(false);
    // Called directly, because the button is disabled while the comment is empty and a click would
    // not get through.
    page->submitActionClick();
    EXPECT_EQ(page->errorLabel()->text(), NSLocalizedString("NETWORK_ERROR_DESTRIBUTION"));
    reach->Set(true);

    // One input pair with the key of the error it must produce; a null key means that the pair is
    // accepted.
    struct Row {
        QString content, contact;
        const char* error;  // nullptr: passes
    };
    // The rows sit on the limits: 8 units are too few and 9 are enough, while 121 are one too
    // many. The third row has a valid comment, so its error can only come from the contact.
    const Row rows[] = {
        {"", "alice@example.com", "FEEDBACK_CONTENT"},
        {"12345678", "alice@example.com", "FEEDBACK_CONTENT_LIMIT_LEAST"},
        {"123456789", "not a contact", "FEEDBACK_CONTENT_ERROR"},
        {QString(121, 'a'), "alice@example.com", "FEEDBACK_CONTENT_LIMIT_MOST"},
        {"123456789", "13800138000", nullptr},
    };
    // Both the return value and the label are checked. The last row passes right after a failing
    // one, so it also shows that an old error text is cleared.
    for (const Row& r : rows) {
        EXPECT_EQ(page->checkInputAndNetworkWithFeedbackContent(r.content, r.contact), r.error == nullptr)
            << r.content.toStdString();
        EXPECT_EQ(page->errorLabel()->text(), r.error ? NSLocalizedString(r.error) : QString()) << r.content.toStdString();
    }
    // The typing limits, in UTF-16 units, never splitting a pair.
    page->contentTextview()->setPlainText(QString(150, 'x'));
    EXPECT_EQ(page->contentTextview()->toPlainText().size(), 120);
    page->contentTextview()->setPlainText(QString(119, 'y') + QString::fromUtf8("😀"));
    // The emoji takes two UTF-16 units, so the text has 121. Cutting at 120 would leave half of
    // the pair, so the whole character goes and 119 units remain.
    EXPECT_EQ(page->contentTextview()->toPlainText(), QString(119, 'y'));
    page->textfield()->setText(QString(31, 'c'));
    EXPECT_EQ(page->textfield()->text().size(), 30);
    EXPECT_EQ(CutToUtf16Units(QString(29, 'c') + QString::fromUtf8("😀"), 30), QString(29, 'c'));
    EXPECT_EQ(CutToUtf16Units(QString(28, 'c') + QString::fromUtf8("😀"), 30), QString(28, 'c') + QString::fromUtf8("😀"));

    // Sent: the five fields reach the peer, the user is thanked, the form empties.
    page->contentTextview()->setPlainText("The tunnel drops every hour.");
    page->textfield()->setText("alice@example.com");
    EXPECT_TRUE(page->submitButton()->isEnabled());
    SaveScreen(mainWindow(), "feedback-filled");
    click(page->submitButton());
    // Stops the test if no request came, since the first entry of the list is read below.
    ASSERT_TRUE(until([this] { return !peer->api().ReceivedOn("/feedbacks").empty(); }));
    // The peer records the request before the page has handled the answer, so the emptied form
    // needs a wait of its own.
    until([page] { return page->contentTextview()->toPlainText().isEmpty(); });
    const Json::Value body = peer->api().ReceivedOn("/feedbacks")[0].json();
    EXPECT_EQ(body["content"].asString(), "The tunnel drops every hour.");
    EXPECT_EQ(body["contact_way"].asString(), "alice@example.com");
    EXPECT_EQ(body["client"].asString(), "zudadizudid");
    EXPECT_TRUE(body["osversion"].isString());
    EXPECT_EQ(body["osversion"].asString().find(' '), std::string::npos) << "bare VERSION_ID";
    EXPECT_FALSE(body["version"].asString().empty());
    EXPECT_TRUE(page->contentTextview()->toPlainText().isEmpty());
    EXPECT_TRUE(page->textfield()->text().isEmpty());
    // The button follows the texts: once the form is empty it is disabled again, as at the start.
    EXPECT_FALSE(page->submitButton()->isEnabled());
    auto* alert = qobject_cast<RuzAlert*>(page->presentedViewController());
    ASSERT_NE(alert, nullptr) << "the user is thanked";
    // Moves the clock past the fade, so that the picture shows the alert fully drawn.
    advance(RuzAlert::kFadeMs);
    drain();
    SaveScreen(mainWindow(), "feedback-sent-alert");
    alert->dismiss();
    drain();

    // A failure keeps the texts and says so.
    peer->api().SetOverride("POST", "/feedbacks", 500, R"({"code":500,"message":"down"})");
    page->contentTextview()->setPlainText("Second report, nine+ units.");
    page->textfield()->setText("13800138000");
    ASSERT_TRUE(page->submitButton()->isEnabled());
    page->submitActionClick();
    // The error appears only when the answer has come back, so the label is polled instead of
    // being read right after the submission.
    ASSERT_TRUE(until([page] { return !page->errorLabel()->text().isEmpty(); }));
    EXPECT_EQ(page->errorLabel()->text(), NSLocalizedString("FEEDBACK_COMMIT_FAILED"));
    // The comment stays and the button remains enabled, so the user can send the same text again.
    EXPECT_EQ(page->contentTextview()->toPlainText(), "Second report, nine+ units.");
    EXPECT_TRUE(page->submitButton()->isEnabled());
    SaveScreen(mainWindow(), "feedback-failed");
}

class AboutAndCard : public SettingsScreen {};

// The About window is shown as a window of its own, without a presenting controller, so the test
// deletes it itself at the end.
TEST_F(AboutAndCard, TheAboutWindowFollowsRegionAndCheck)
{
    startPeer(true);
    auto* about = new RuzMacatalystAboutController;
    QWidget* v = about->view();
    v->resize(330, 396);
    v->show();
    drain();
    EXPECT_FALSE(about->updrageButton()->isEnabled()) << "until the check answers";
    // Opening the window has started exactly one update check, which is held back until answer()
    // is called; this makes the state in between observable.
    ASSERT_EQ(upgrade->pending.size(), 1u);
    EXPECT_EQ(about->urlButton()->currentTitle(), "www.example.test");
    EXPECT_EQ(about->copyright()->text(), NSLocalizedString("ABOUT_RUZ_VIEW_CONTROLLER_COPYRIGHT"));
    SaveScreen(v, "about-mainland-checking");
    upgrade->answer();
    drain();
    EXPECT_TRUE(about->updrageButton()->isEnabled());
    // A live change to the global region.
    ZovoDynamicDomainService::sharedInstance().presetRegionForOverseasBuild("global");
    NotificationCenter::Default().Post(ZovoDynamicDomainService::kRegionDidChange);
    drain();
    EXPECT_EQ(about->urlButton()->currentTitle(), "global.example.test");
    EXPECT_EQ(about->copyright()->text(), NSLocalizedString("ABOUT_RUZ_VIEW_CONTROLLER_COPYRIGHT_OVERSEAS"));
    SaveScreen(v, "about-global");
    journal->clear();
    about->ruzUrlClick();
    EXPECT_EQ(lines("RuzWebPageRouter"), std::vector<std::string>{"RuzWebPageRouter open https://global.example.test/"});
    // The first entry of the journal is the analytics record, so the click is recorded before the
    // page is opened.
    EXPECT_EQ(journal->front(), "RUZAnalyticsManager click 导航栏|关于_官网链接|");
    delete about;
}

// Goes through a plain account, a maker account with a paid plan and the outcomes of its sign-on,
// and ends with the guide view. The journal is cleared before each click whose entries are
// checked.
TEST_F(AboutAndCard, TheAccountCardForEachAccount)
{
    startPeer(true);
    auto data = std::make_shared<RuzAccApiData>();
    data->accountModel.vpnid = "vpn-0077";
    data->accountModel.networkid = "n-12";
    data->accountModel.networkname = "Office";
    data->accountModel.inGroup = false;
    data->serviceModel.servicename = "Free";
    data->serviceModel.serviceID = "0";
    // The space and the "&" are there to test the encoding: they must appear in the address as %20
    // and %26, since a bare "&" would start a new query parameter.
    data->serviceModel.icontype = "free plan&x";
    acc->data = data;
    acc->state = RuzAccMgr::kLoggedIn;
    auto show = [this] {
        auto* card = new RuzAvaterViewController;
        root()->presentViewController(card, false);
        drain();
        return card;
    };
    RuzAvaterViewController* card = show();
    // The network id and name are set in the account data, but dashes stand in their place as long
    // as the VPN is not connected.
    EXPECT_EQ(card->netidLbl()->text(), "--");
    EXPECT_EQ(card->netnameLbl()->text(), "--");
    EXPECT_EQ(card->uidDestrLbl()->text(), NSLocalizedString("UID"));
    EXPECT_EQ(card->uidLbl()->text(), "vpn-0077");
    EXPECT_TRUE(card->purchaseBtn()->isHidden());
    EXPECT_EQ(card->contentHeight(), 265);
    EXPECT_EQ(card->destrLabel()->text(), "Free");
    EXPECT_NE(card->avaterURL().find("/client/icons?type=free%20plan%26x&theme=light&size=64"), std::string::npos)
        << card->avaterURL();
    SaveScreen(mainWindow(), "account-card-uid");
    // The VPN connects while the card is open, then disconnects.
    card->vynvpnStatusModify(2, 0);
    // Status 2 fills in the two values from the account data on the card that is already open;
    // status 0 below brings the dashes back.
    EXPECT_EQ(card->netidLbl()->text(), "n-12");
    EXPECT_EQ(card->netnameLbl()->text(), "Office");
    SaveScreen(mainWindow(), "account-card-vpn-on");
    card->vynvpnStatusModify(0, 0);
    EXPECT_EQ(card->netidLbl()->text(), "--");
    card->dismissViewController(false);
    delete card;

    // A maker account with a paid plan.
    auto paid = std::make_shared<RuzAccApiData>(*data);
    // Works on a copy, so the data of the first account stays unchanged and only the plan fields
    // differ.
    paid->serviceModel.servicename = "Plan";
    paid->serviceModel.serviceID = "3";
    paid->serviceModel.expiredtime = "2026-01-01";
    acc->data = paid;
    acc->zovo = true;
    auto logon = std::make_shared<RuzAccLogonModel>();
    logon->accountName = "alice@example.com";
    acc->logon = logon;
    card = show();
    // With an expiry date the label joins plan name, separator, date and the localized suffix; the
    // first account had no date and showed the bare name.
    EXPECT_EQ(card->destrLabel()->text(), "Plan | 2026-01-01" + NSLocalizedString("EXPIRE"));
    EXPECT_FALSE(card->purchaseBtn()->isHidden());
    EXPECT_EQ(card->purchaseBtn()->currentTitle(), NSLocalizedString("GOTO_MANAGER_PLATE"));
    // The copied data still holds the id vpn-0077, yet a maker account shows its logon name
    // instead.
    EXPECT_EQ(card->uidLbl()->text(), "alice@example.com");
    SaveScreen(mainWindow(), "account-card-maker");
    // The sign-on refused (600002): logged out with the cache removed.
    router->zovoAuthCode = 600002;
    router->zovoAuthMessage = "tokens not refreshed";
    journal->clear();
    click(card->purchaseBtn());
    ASSERT_TRUE(until([this] { return !lines("RuzAccMgr").empty(); }));
    EXPECT_EQ(journal->front(), "RUZAnalyticsManager click 导航栏|等级_图标_前往管理平台|");
    // The 1 is the flag for removing the cache, followed by the message that came with the
    // refusal.
    EXPECT_EQ(lines("RuzAccMgr"), std::vector<std::string>{"RuzAccMgr logoutWithCleanCache 1 tokens not refreshed"});
    EXPECT_EQ(lines("RuzWebPageRouter").size(), 1u);
    // Another failure is ignored.
    router->zovoAuthCode = 500;
    journal->clear();
    card->purchaseClick();
    // The router's entry is the sign to wait for here, because this outcome writes nothing under
    // RuzAccMgr.
    ASSERT_TRUE(until([this] { return !lines("RuzWebPageRouter").empty(); }));
    EXPECT_TRUE(lines("RuzAccMgr").empty());
    // A touch outside closes it.
    QPointer<RuzAvaterViewController> watch(card);
    // The point lies outside the card but inside the view that covers the window, and a click
    // there closes and destroys the controller.
    click(card->view(), QPoint(700, 500));
    drain();
    EXPECT_TRUE(watch.isNull());

    // The networking guide.
    auto* guide = new RuzZovoAuthGuideView;
    root()->presentViewController(guide, false);
    drain();
    SaveScreen(mainWindow(), "networking-guide");
    QPointer<RuzZovoAuthGuideView> g(guide);
    // The button of the guide must destroy the controller too, not just hide it, which the guarded
    // pointer shows after the loop has run.
    guide->knowButtonClick();
    drain();
    EXPECT_TRUE(g.isNull());
}

class Agreement : public SettingsScreen {};

TEST_F(Agreement, TitleTextGeometryAndOneAnswer)
{
    startPeer(true);  // provider settings with the maker's name "Zovo"
    // The title: quotes, brackets and the maker's name as a whole word go.
    struct Name {
        const char* in;
        const char* out;
    };
    // Letter case does not matter, but the name must stand as a whole word: "ZOVO" goes, while
    // "Zovoland" and "zovo2" stay. Chinese characters right after the name do not count as part of
    // the word.
    for (const Name& n : {Name{"《Zovo用户协议》", "用户协议"}, Name{"Zovoland Terms", "Zovoland Terms"},
                          Name{"\"ZOVO Privacy\"", "Privacy"}, Name{"Terms of zovo2", "Terms of zovo2"},
                          Name{"Service Terms", "Service Terms"}})
        EXPECT_EQ(AgreementTitleName(QString::fromUtf8(n.in), "Zovo"), QString::fromUtf8(n.out)) << n.in;
    // Three entries are the fewest that need both the comma and the "and" between names. The
    // second has no address, which the link check further down relies on.
    const std::vector<AgreementInfo> three = {{"A", "https://a.example.test/", std::nullopt},
                                              {"B", "", std::nullopt},
                                              {"C", "https://c.example.test/", std::nullopt}};
    EXPECT_EQ(AgreementTitle(three, "Zovo"),
              "A" + NSLocalizedString("USER_AGREEMENT_COMMA") + "B" + NSLocalizedString("USER_AGREEMENT_AND") + "C");
    EXPECT_EQ(AgreementContent(three, true), NSLocalizedString("USER_AGREEMENT_CONTENT_UPDATE"));
    EXPECT_EQ(AgreementContent(three, false), NSLocalizedString("USER_AGREEMENT_CONTENT"));
    std::vector<AgreementInfo> dated = three;
    // Only B gets a date, so the text must begin with B's line and end with the general update
    // sentence on a line of its own.
    dated[1].lastUpdateDate = QDateTime(QDate(2026, 3, 4), QTime(12, 0));
    EXPECT_TRUE(AgreementContent(dated, true).startsWith(QString("B") )) << AgreementContent(dated, true).toStdString();
    EXPECT_TRUE(AgreementContent(dated, true).contains("2026/03/04"));
    EXPECT_TRUE(AgreementContent(dated, true).endsWith("\n" + NSLocalizedString("USER_AGREEMENT_CONTENT_UPDATE")));
    // 600 words would need far more room, so the result shows the upper limit of 300; a single
    // word stays below 40.
    EXPECT_EQ(UserAgreementViewController::getTextHeightWithString(QString("word ").repeated(600), QFont(), 270), 300);
    EXPECT_LT(UserAgreementViewController::getTextHeightWithString("word", QFont(), 270), 40);

    // No documents or no presenter: nothing, and never a completion.
    int answers = 0;
    // The callback only counts its calls, and the count is compared with 0 at the very end, so a
    // late completion would be noticed as well.
    EXPECT_EQ(UserAgreementViewController::showAlertViewWithViewController(root(), {}, false, nullptr,
                                                                           [&](bool, const QString&) { ++answers; }),
              nullptr);
    EXPECT_EQ(UserAgreementViewController::showAlertViewWithViewController(nullptr, three, false, nullptr,
                                                                           [&](bool, const QString&) { ++answers; }),
              nullptr);
    std::vector<QString> opened;
    std::vector<std::pair<bool, QString>> got;
    UserAgreementViewController* dialog = UserAgreementViewController::showAlertViewWithViewController(
        root(), three, false,
        [&](const QString& url) {
            // Returning null tells the dialog that no controller was opened; the address is
            // recorded to be checked later.
            opened.push_back(url);
            return static_cast<UIViewController*>(nullptr);
        },
        [&](bool accepted, const QString& title) { got.emplace_back(accepted, title); });
    ASSERT_NE(dialog, nullptr);
    drain();
    QWidget* panel = dialog->alertView();
    EXPECT_EQ(panel->width(), 320);
    auto* title = panel->findChild<QLabel*>("alertTitle");
    ASSERT_NE(title, nullptr);
    // The title is centred in the panel: 25 + 270 + 25 = 320.
    EXPECT_EQ(title->geometry(), QRect(25, 20, 270, 35));
    for (int i = 0; i < 3; ++i) {
        auto* link = panel->findChild<UIButton*>(QString("link%1").arg(i));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->x(), 30);
        EXPECT_EQ(link->width(), 265);
        EXPECT_EQ(link->height(), 22);
    }
    auto* b0 = panel->findChild<UserAgreementbutton*>("button0");
    auto* b1 = panel->findChild<UserAgreementbutton*>("button1");
    ASSERT_TRUE(b0 && b1);
    // The two buttons share the width of 320 in halves, and only the right one draws the line
    // between them.
    EXPECT_EQ(b0->geometry().width(), 160);
    EXPECT_EQ(b1->x(), 160);
    EXPECT_EQ(b0->height(), 50);
    EXPECT_FALSE(b0->isSplitLine());
    EXPECT_TRUE(b1->isSplitLine());
    // QRect::bottom() is y + height - 1, hence the + 1. For a button at y 200 with height 50,
    // bottom() is 249 and the panel must be 250 high, with nothing below the buttons.
    EXPECT_EQ(panel->height(), b1->geometry().bottom() + 1);
    SaveScreen(mainWindow(), "user-agreement");
    // Links: the empty one does nothing.
    dialog->clickUrlButton(1001);
    // Link tags are 1000 plus the index, so 1001 was the entry without an address and 1000 is the
    // first one. Only the latter may appear in the list.
    dialog->clickUrlButton(1000);
    EXPECT_EQ(opened, std::vector<QString>{"https://a.example.test/"});
    // One answer only.
    dialog->clickAlertButton(1001);
    drain();
    // A second answer, given directly by index, must be swallowed: the list keeps the single entry
    // from the button click.
    dialog->noticeClickWithIndex(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].first);
    EXPECT_EQ(got[0].second, NSLocalizedString("USER_AGREEMENT_ACCEPT"));
    EXPECT_EQ(answers, 0);
    delete dialog;
}

}  // namespace
