/*
 * Drives the account-safety page by clicks against the test peer and checks what the user sees,
 * what the peer received and what was journalled. SecurityFlows adds helpers that find the sheet,
 * alert or card shown over the page, confirm an alert, and search the page's record of shown
 * texts. A test starts the peer and sets the account data before it opens the page, then waits for
 * each answer before reading results. The record and the journal grow through a test, so later
 * checks either clear the record or look for a more exact prefix.
 */
#include <QTableView>

#include <gtest/gtest.h>

#include "app/security/ruz_entry_list_view_controller.h"
#include "app/security/tests/security_screen.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/ruz_account_choose_alert.h"
#include "app/widgets/ruz_input_view.h"

namespace {

// The page's flows against the test peer: the history of a device, the
// number's unbinding behind the sheet, the bind-mobile card.
class SecurityFlows : public SecurityScreen {
protected:
    // Presses the confirm of the alert shown now (as a user would), then lets the answer come.
    void confirmAlert()
    {
        RuzAlert* a = alertShown();
        ASSERT_TRUE(a);
        ASSERT_TRUE(page->lastConfirmForTesting);
        // The callback is copied before the alert goes, so the call below does not depend on what
        // the page still holds after the dismissal.
        auto confirm = page->lastConfirmForTesting;
        a->dismiss();
        drain();
        confirm();
    }
    RuzResetPasswordViewController* sheet() { return presentedAs<RuzResetPasswordViewController>(); }
    // Null when no alert is shown or when the alert carries another kind of card, so callers
    // assert on the result before using it.
    RuzPadBindMobileAlertView* bindCard()
    {
        RuzAlert* a = alertShown();
        return a ? qobject_cast<RuzPadBindMobileAlertView*>(a->card()) : nullptr;
    }
    // Bob, without a number, on his page with the bind card open.
    RuzPadBindMobileAlertView* openBindCardAsBob()
    {
        // The peer's session and the page's data are set separately and must name the same
        // account. The mobile is cleared because the same button opens the unbinding sheet while
        // there is a number.
        startPeer("bob");
        RuzAccApiData d = AliceData();
        d.accountModel.vpnid = "bob-vpn";
        d.accountModel.mobile.clear();
        setData(d);
        click(showPage()->bindMobileButton);
        drain();
        return bindCard();
    }
    // Searches all that the page has shown since the record was last cleared, not just the latest
    // entry. An older entry with the same prefix therefore satisfies a wait at once.
    bool shown(const std::string& prefix)
    {
        for (const std::string& l : page->shownForTesting)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST_F(SecurityFlows, TheHistoryOfADeviceListsItsLogins)
{
    startPeer();
    setData(AliceData());
    auto* p = showPage();
    click(p->cellAt(0)->bindButton);
    ASSERT_TRUE(until([&] { return presentedAs<RuzEntryListViewController>() != nullptr; }));
    drain();
    auto* list = presentedAs<RuzEntryListViewController>();
    // Row 0 is the first device of AliceData, whose id 101 must reach the query as text.
    EXPECT_EQ(peer->api().ReceivedOn("/client/v2/visitor/login-device-history").back().query_params()["member_device_id"],
              "101");
    EXPECT_EQ(list->titleLabel()->text().toStdString(), "Pixel 8 " + T("VYNSAFETY_VIEW_MYDEVICE_DEVICES").toStdString());
    ASSERT_EQ(list->dataSource().size(), 3u);
    auto cell = [&](int row) {
        // The cells are widgets laid over the table's model, so they are reached through the model
        // index of their row.
        return qobject_cast<RuzEntryTableViewCell*>(list->tableView()->indexWidget(list->tableView()->model()->index(row, 0)));
    };
    ASSERT_TRUE(cell(0));
    // The location stands in full-width brackets after the address. The brackets stay, empty, for
    // the entries below that have no location.
    EXPECT_EQ(cell(0)->label0()->text().toStdString(), "127.0.0.1（上海）");
    EXPECT_EQ(cell(0)->label1()->text().toStdString(), " 2026-12-15 10:00:00");
    EXPECT_EQ(cell(1)->label0()->text().toStdString(), "127.0.0.2（）");
    EXPECT_EQ(cell(2)->label0()->text().toStdString(), "127.0.0.3（）");
    EXPECT_EQ(list->tableView()->rowHeight(0), 26);
    EXPECT_TRUE(list->tableView()->isVisibleTo(list->view()));
    EXPECT_FALSE(list->emptyLabel()->isVisibleTo(list->view()));
    saveWindow("security_history-full-zh");
    // The whole list is compared, so opening the history must log this one event and no other up
    // to here.
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              std::vector<std::string>{"RUZAnalyticsManager click 安全中心|安全中心_历史登录设备_查看|"});
    click(list->closeButton());
    drain();
    EXPECT_EQ(lines("RUZAnalyticsManager").back(), "RUZAnalyticsManager click 安全中心|安全中心_历史登录设备_查看_关闭|");
    EXPECT_EQ(presentedAs<RuzEntryListViewController>(), nullptr);

    // No entries: the empty line alone.
    peer->api().SetOverride("GET", "/client/v2/visitor/login-device-history", 200, R"({"total":0})");
    click(p->cellAt(2)->bindButton);
    ASSERT_TRUE(until([&] { return presentedAs<RuzEntryListViewController>() != nullptr; }));
    drain();
    list = presentedAs<RuzEntryListViewController>();
    EXPECT_TRUE(list->dataSource().empty());
    EXPECT_FALSE(list->tableView()->isVisibleTo(list->view()));
    EXPECT_TRUE(list->emptyLabel()->isVisibleTo(list->view()));
    saveWindow("security_history-empty-zh");
    list->closeButtonClick();
    drain();
    // Without this the next request would get the canned empty reply instead of the peer's
    // refusal.
    peer->api().ClearOverrides();

    // A device that is not the account's: the server's refusal as a message, no list.
    RuzAccApiData d = AliceData();
    d.devices = RuzAccApiData::makeList<RuzDeviceModel>({SecurityDevice(555, "stranger", "linux", "x", "1.2.3.4", "")});
    setData(d);
    // The page is already open, so the new data is announced before the click. Row 0 then stands
    // for device 555, as the query below confirms.
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification, acc.get());
    drain();
    click(p->cellAt(0)->bindButton);
    ASSERT_TRUE(until([&] { return shown("message "); }));
    EXPECT_EQ(peer->api().ReceivedOn("/client/v2/visitor/login-device-history").back().query_params()["member_device_id"],
              "555");
    EXPECT_EQ(presentedAs<RuzEntryListViewController>(), nullptr);
}

TEST_F(SecurityFlows, UnbindingTheNumberAfterTheCheckClearsItOrLogsOut)
{
    startPeer();
    setData(AliceData());
    auto* p = showPage();
    // The order matters. The round that logs out leaves the number in the account data, so the
    // second round can unbind it again. The round without logout clears the number, after which
    // the button would no longer open this sheet.
    for (bool logsOut : {true, false}) {
        acc->scriptUnbindLogout(logsOut);
        // Each round must judge only its own entries, above all the check that no reminder was
        // shown.
        p->shownForTesting.clear();
        click(p->bindMobileButton);
        drain();
        ASSERT_TRUE(sheet());
        EXPECT_EQ(sheet()->status(), 4);
        sheet()->oldPasswordTextfield->setText("alice-secret");
        click(sheet()->confirmButton);
        // The question appears only after the peer has accepted the password. If it never comes,
        // the failure prints the sheet's error text and the number of entries shown.
        ASSERT_TRUE(until([&] { return alertShown() != nullptr; }))
            << (sheet() ? sheet()->errorLabel->text().toStdString() : std::string("no sheet")) << " "
            << p->shownForTesting.size();
        // The record holds the title and the buttons as text keys but the body as localized text,
        // so only the body goes through T().
        EXPECT_EQ(p->shownForTesting.back(), "alert RUZ_SETTING_UNBIND_MOBILE_TITLE|" +
                                                 T("RUZ_SETTING_UNBIND_MOBILE_DESTRIBUTION").toStdString() +
                                                 "|ALERT_CANCEL+ALERT_SURE");
        if (!logsOut) saveWindow("security_alert-unbind-mobile-zh");
        confirmAlert();
        // The fake keeps its questions across rounds, so the first round waits for one and the
        // second for two.
        ASSERT_TRUE(until([&] { return acc->unbindQuestions().size() == (logsOut ? 1u : 2u); }));
        drain();
        EXPECT_EQ(acc->unbindQuestions().back().kind, 1u);
        EXPECT_FALSE(acc->unbindQuestions().back().zovo);
        // The one-time code of the check went with the unbind.
        EXPECT_EQ(peer->api().ReceivedOn("/client/v2/vpnid/unbind-mobile").back().json()["code"].asString().rfind("sec-", 0),
                  0u);
        if (logsOut) {
            // When the unbinding ends in a logout, the page neither shows the reminder nor clears
            // the number itself.
            EXPECT_FALSE(shown("remind "));
            EXPECT_EQ(acc->clearAccountMobileCalls(), 0);
            // The fake's logout ended the session: a new one for the second round.
            ASSERT_EQ(acc->logouts().size(), 1u);
            EXPECT_TRUE(acc->logouts()[0].clean);
            acc->signIn(peer->api().IssueTokens("alice").first);
            continue;
        }
        EXPECT_TRUE(shown("remind " + T("RUZ_SETTING_UNBIND_MOBILE_SUCCEED").toStdString()));
        EXPECT_EQ(acc->clearAccountMobileCalls(), 1);
        // The number must be gone from the account data as well as from the label and the button's
        // selected state.
        EXPECT_EQ(acc->apiData()->accountModel.mobile, "");
        EXPECT_EQ(p->mobileLabel->text(), "");
        EXPECT_FALSE(p->bindMobileButton->isSelected());
        saveWindow("security_page-unbound-remind-zh");
    }
    // One confirm event for each of the two rounds.
    EXPECT_EQ(lines("RUZAnalyticsManager click 安全中心|安全中心_解绑手机_确定").size(), 2u);
}

TEST_F(SecurityFlows, TheBindCardSendsTheCodeThenBinds)
{
    auto* card = openBindCardAsBob();
    ASSERT_TRUE(card);
    auto* p = page.data();
    // Confirm stays off until a code has been sent, so a code cannot be submitted before one was
    // asked for.
    EXPECT_FALSE(card->confirmButton->isEnabled());
    EXPECT_FALSE(card->cancelButton0->isVisibleTo(card));
    saveWindow("security_bind-idle-zh");
    // A bad number: the error line and the field's error border, no request.
    card->mobileTextfield->setText("12345");
    click(card->mobileCodeButton);
    drain();
    EXPECT_EQ(card->errorLabel->text(), T("MOBILE_ERROR"));
    EXPECT_EQ(card->mobileBackground->inputType(), 2u);
    EXPECT_FALSE(card->mobileCodeButton->isCountingDown());
    EXPECT_TRUE(peer->api().ReceivedOn("/seccode/send-code").empty());
    saveWindow("security_bind-error-zh");
    // A good one: counting at once, confirm on once the code went out.
    card->mobileTextfield->setText("13900000009");
    click(card->mobileCodeButton);
    // Read straight after the click, with no waiting, to show that the countdown starts before the
    // peer answers. Confirm is different and needs the answer, hence the wait below.
    EXPECT_TRUE(card->mobileCodeButton->isCountingDown());
    EXPECT_EQ(card->mobileBackground->inputType(), 0u);
    ASSERT_TRUE(until([&] { return card->confirmButton->isEnabled(); }));
    EXPECT_EQ(peer->api().ReceivedOn("/seccode/send-code").back().json()["service"].asString(), "VpnIdBindMobile");
    saveWindow("security_bind-counting-zh");
    // Three digits, seven digits and a letter among digits are all refused on the card itself. The
    // empty request list after the loop proves that none of them was sent, while the six digits of
    // "112233" go through.
    for (const char* bad : {"123", "1234567", "12a4"}) {
        card->verifycodeTextfield->setText(bad);
        click(card->confirmButton);
        drain();
        EXPECT_EQ(card->errorLabel->text(), T("VERIFYCODE_ERROR")) << bad;
        EXPECT_EQ(card->verifycodeBackground->inputType(), 2u);
    }
    EXPECT_TRUE(peer->api().ReceivedOn("/client/v2/vpnid/bind-mobile").empty());
    // The code that reached the number (bob's own, the number being no one's).
    card->verifycodeTextfield->setText("112233");
    click(card->confirmButton);
    ASSERT_TRUE(until([&] { return shown("alert RUZ_SETTING_BIND_MOBILE|"); }));
    // The body is put together from two localized texts around the number, followed by a plain
    // "!".
    EXPECT_EQ(p->shownForTesting.back(), "alert RUZ_SETTING_BIND_MOBILE|" + T("MOBILE_NUMBER").toStdString() +
                                             " 13900000009 " + T("BIND_SUCCESS").toStdString() + "!|I_KNOW");
    saveWindow("security_alert-bind-success-zh");
}

TEST_F(SecurityFlows, ANumberOfAnotherAccountMovesAfterTheQuestion)
{
    auto* card = openBindCardAsBob();
    ASSERT_TRUE(card);
    auto* p = page.data();
    card->mobileTextfield->setText("13800000001");
    click(card->mobileCodeButton);
    ASSERT_TRUE(until([&] { return card->confirmButton->isEnabled(); }));
    // Alice's number: the code reaches alice's phone.
    card->verifycodeTextfield->setText("246810");
    click(card->confirmButton);
    ASSERT_TRUE(until([&] { return shown("alert RUZ_SETTING_BIND_MOBILE|"); }));
    // The owner's id is masked to its first and last two characters with a star for each one
    // between, so the nine characters of "alice-vpn" become "al*****pn".
    EXPECT_EQ(p->shownForTesting.back(),
              "alert RUZ_SETTING_BIND_MOBILE|" +
                  NSStringWithText(T("BINDED_MOBILEWITHUID"), "al*****pn").toStdString() + "|ALERT_CANCEL+ALERT_SURE");
    saveWindow("security_alert-bind-elsewhere-zh");
    confirmAlert();
    // The question already recorded has the same title, so the shorter prefix would match at once.
    // Adding the start of the success text makes this wait for the second answer.
    ASSERT_TRUE(until([&] { return shown("alert RUZ_SETTING_BIND_MOBILE|" + T("MOBILE_NUMBER").toStdString()); }));
    // The refusal's code as received, and its token.
    const Json::Value forced = peer->api().ReceivedOn("/client/v2/vpnid/bind-mobile").back().json();
    // The forced request repeats the path but carries the refusal's 400037 in "code", not the
    // 246810 typed on the card. The token ties it to that refusal.
    EXPECT_EQ(forced["code"].asString(), "400037");
    EXPECT_EQ(forced["token"].asString().rfind("mv-", 0), 0u);
    // Two bind requests went out, but only the press on the card counts as a confirm event.
    // Confirming the question adds none.
    EXPECT_EQ(lines("RUZAnalyticsManager click 安全中心|安全中心_绑定手机_确认").size(), 1u);
    // The peer moved it: bob's session shows it, alice's no longer.
    apitest::Result bob, alice;
    // The request runs under the session signed in at the moment, which is still bob's. Signing in
    // as alice below makes the same request answer for her.
    RuzApiMgr::requestWithUrl("/client/v2/visitor/get-info", 0, std::nullopt, Json::Value(), false,
                              apitest::OkInto(bob), apitest::FailInto(bob));
    ASSERT_TRUE(until([&] { return bob.done; }));
    EXPECT_EQ(bob.reply["mobile"].asString(), "13800000001");
    acc->signIn(peer->api().IssueTokens("alice").first);
    RuzApiMgr::requestWithUrl("/client/v2/visitor/get-info", 0, std::nullopt, Json::Value(), false,
                              apitest::OkInto(alice), apitest::FailInto(alice));
    ASSERT_TRUE(until([&] { return alice.done; }));
    EXPECT_EQ(alice.reply["mobile"].asString(), "");
}

TEST_F(SecurityFlows, WechatAnswersFromThePeer)
{
    startPeer("bob");
    RuzAccApiData d = AliceData();
    // The data must carry bob's own id, because a bind answer counts as his only when it names the
    // same id.
    d.accountModel.vpnid = "bob-vpn";
    setData(d);
    auto* p = showPage();
    // Bob binds the WeChat of alice's code (bound to no one yet); carol then
    // meets it bound to bob: the question, whose confirm reopens the window forced.
    p->bindWechatRequest("wx-alice", false);
    ASSERT_TRUE(until([&] { return shown("alert BIND_WX|"); }));
    EXPECT_EQ(p->shownForTesting.back(), "alert BIND_WX|" + T("RUZ_SETTING_BIND_WX_SUCCEED").toStdString() + "|ALERT_SURE");
    // Bob's alert must be gone before carol's round, since confirmAlert acts on whichever alert is
    // shown.
    if (auto* a = alertShown()) a->dismiss();
    drain();
    acc->signIn(peer->api().IssueTokens("carol").first);
    d.accountModel.vpnid = "carol-vpn";
    setData(d);
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification, acc.get());
    drain();
    // The wait below ends at the first entry of any kind, so bob's entries have to go first.
    p->shownForTesting.clear();
    p->bindWechatRequest("wx-alice", false);
    ASSERT_TRUE(until([&] { return !p->shownForTesting.empty(); }));
    EXPECT_EQ(p->shownForTesting.back(),
              "alert BIND_WX|" + NSStringWithText(T("BINDED_WXWITHUID"), "bo***pn").toStdString() +
                  "|ALERT_CANCEL+ALERT_SURE");
    saveWindow("security_alert-wx-elsewhere-zh");
    confirmAlert();
    drain();
    // The comparison covers both rounds. Only carol's confirm opened the window, and it did so
    // with force set.
    EXPECT_EQ(lines("Security openBindWechat"), std::vector<std::string>{"Security openBindWechat 1"});
}

}  // namespace
