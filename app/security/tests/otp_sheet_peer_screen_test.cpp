// The second-factor sheet with the program's account manager and login flow
// against the test peer over TLS on loopback: a password sign-in stops for
// the second factor, the sheet takes the code (or binds the authenticator)
// and the flow resumes; an expired binding logs out.
#include <gtest/gtest.h>

#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/login/tests/login_test_env.h"
#include "app/login/ui/main_window_screens.h"
#include "app/security/ruz_otp_verify_view_controller.h"
#include "app/security/tests/security_screen.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/widgets/alert_custom_view.h"
#include "app/widgets/async_load_button.h"
#include "app/widgets/ruz_input_view.h"

namespace {

// Joins the sheet, the account manager and the login flow to the peer, with a recording MQTT
// utility beside them. A test calls startOtpPeer() first, because the settings need the address of
// a running peer, then signInToSheet(), which leaves the sheet showing. What the sheet sent is
// then read back with received().
class OtpSheetAgainstPeer : public SecurityScreen {
protected:
    OtpSheetAgainstPeer()
        : mqtt(std::make_shared<RecordingMqttUtility>(journal)), seam_(MakeShellLoginFlowCoordinator())
    {
        // These slots are shared by the whole process. Each install returns the previous holder,
        // which is kept so that the destructor can put it back.
        previousMgr_ = RuzLoginAccMgr::installShared(mgr);
        previousFlow_ = RuzLoginFlowCoordinator::installSharedForTesting(flow);
        previousSeam_ = ShellLoginFlowCoordinator::Install(seam_);
        previousMqtt_ = RuzMqttUtility::Install(mqtt);
        mqtt->current = std::string("mqtt-otp-test");
    }
    // The sheet goes first, while the objects it works with are still installed, and drain()
    // carries out its deleteLater(). Only then are the slots restored, in the reverse order of the
    // constructor. The sheet pointer is already null if the sheet closed during the test.
    ~OtpSheetAgainstPeer() override
    {
        if (sheet) {
            if (sheet->presentingViewController()) sheet->dismissViewController(false);
            sheet->deleteLater();
        }
        drain();
        RuzMqttUtility::Install(previousMqtt_);
        ShellLoginFlowCoordinator::Install(previousSeam_);
        RuzLoginFlowCoordinator::installSharedForTesting(previousFlow_);
        RuzLoginAccMgr::installShared(previousMgr_);
        sdwan_.reset();
    }
    // The peer, with the token refresh and the SMS host pointed at it.
    void startOtpPeer()
    {
        startPeer();
        Json::Value settings = logintest::PeerRefreshSettings(peer->authority(), pki_.ca->CAFile());
        settings["sdwan_api_host"] = peer->authority();
        // Held in a member, because the changed settings must outlast this function and stay in
        // force while the test sends its requests.
        sdwan_ = std::make_unique<ScopedSeam<ProviderSettings>>(std::make_shared<ProviderSettings>(settings));
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(true);
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);
    }
    // Signs `account` in by password until the flow stops for the second
    // factor, then shows the sheet of its check answer over the window.
    RuzOtpVerifyViewController* signInToSheet(const std::string& account, int64_t result)
    {
        bool answered = false;
        mgr->logonWithAccount(
            account, account + "-secret", [&answered](RuzAccLogonModelPtr) { answered = true; },
            [&answered](int64_t code, const std::string& m, const Json::Value&) {
                answered = true;
                ADD_FAILURE() << code << " " << m;
            });
        // Waits for the password answer and for the flow to stop, since the check context used
        // below is there only once both have happened.
        EXPECT_TRUE(until([&] { return answered && flow->currentPhase() == RuzLoginFlowPhaseInterrupted; }, 20000))
            << "phase " << flow->currentPhase();
        EXPECT_EQ(flow->lastLogonCheckResult(), result);
        sheet = new RuzOtpVerifyViewController(flow->lastLogonCheckContext());
        root()->presentViewController(sheet, false);
        // Several passes, because events handled in one pass can post more for the next.
        for (int i = 0; i < 3; ++i) drain();
        return sheet;
    }
    std::vector<zv_test::WebRequest> received(const std::string& path) const { return peer->api().ReceivedOn(path); }
    bool resumed() { return flow->currentPhase() != RuzLoginFlowPhaseInterrupted; }

    logintest::ScopedKeychain keychain;
    std::shared_ptr<RuzLoginAccMgr> mgr = RuzLoginAccMgr::create();
    std::shared_ptr<RuzLoginFlowCoordinator> flow = RuzLoginFlowCoordinator::create();
    std::shared_ptr<RecordingMqttUtility> mqtt;
    // Turns null when the sheet is deleted, which is how the tests see that it has closed.
    QPointer<RuzOtpVerifyViewController> sheet;

private:
    std::shared_ptr<ShellLoginFlowCoordinator> seam_;
    std::shared_ptr<RuzLoginAccMgr> previousMgr_;
    std::shared_ptr<RuzLoginFlowCoordinator> previousFlow_;
    std::shared_ptr<ShellLoginFlowCoordinator> previousSeam_;
    std::shared_ptr<RuzMqttUtility> previousMqtt_;
    std::unique_ptr<ScopedSeam<ProviderSettings>> sdwan_;
};

TEST_F(OtpSheetAgainstPeer, TheTokenCodeSignsInAfterTheDeviceCardAndTheSmsGoesOutWithABearerToken)
{
    startOtpPeer();
    auto* s = signInToSheet("otto", RuzLogonCheckResultOtpVerifyResume);
    EXPECT_EQ(s->ruz_currentUIScene(), 2);
    EXPECT_EQ(flow->loginOtpAuthorizeVerifyType(), 2);
    EXPECT_TRUE(s->otherSmsButton->isVisibleTo(s->view()));
    saveWindow("otp_sheet-peer-token-zh");
    // Kept to show at the end that the sign-in went on to a different token.
    const std::string first = mgr->uidToken();

    // The SMS method: a fresh token, then the plan alias with it.
    click(s->otherSmsButton);
    EXPECT_EQ(s->primaryReadonlyField->text().toStdString(), "138****0009");
    click(s->smsButton);
    // Ends on an error text as well as on the countdown, so a failed request shows its message on
    // the next line instead of running into the time limit.
    ASSERT_TRUE(until([s] { return s->smsCountdownRunning() || !s->errorLabel->text().isEmpty(); }));
    EXPECT_EQ(s->errorLabel->text().toStdString(), "");
    const auto sms = received("/v1/vpnid/send-code");
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0].json()["plan_alias"].asString(), "ruz-code-web-login");
    // The token is read from the manager after the refresh, so a request sent with the older one
    // would not match.
    EXPECT_EQ(sms[0].header("Authorization"), "Bearer " + mgr->uidToken());

    // Back to the token: type 6 goes out as verify type 2; the peer asks
    // for the change of device first.
    click(s->tokenVerifyButton);
    s->codeField->setFocus();
    QTest::keyClicks(s->codeField, "424242");
    click(s->verifyButton);
    ASSERT_TRUE(until([s] { return s->view()->findChild<AlertCustomView*>() != nullptr; }));
    AlertCustomView* card = s->view()->findChild<AlertCustomView*>();
    // The card shows the hyphen of the device name as U+2011, which does not break the line, so a
    // search with a plain hyphen would find nothing.
    EXPECT_TRUE(card->messageLabel->text().contains(QString::fromUtf8("otto\u2011phone")))
        << card->messageLabel->text().toStdString();
    saveWindow("otp_sheet-peer-device-card-zh");
    // The card is confirmed only after its waiting time has run out, with 100 ms to spare.
    advance(AlertCustomView::kChangeDeviceSeconds * 1000 + 100);
    drain();
    card->click(card->confirmButton);
    ASSERT_TRUE(until([this] { return !sheet && resumed(); }, 20000)) << "phase " << flow->currentPhase();
    const auto answers = received("/client/v2/security/otp/authorize");
    // One click on the verify button leads to two requests: the first is answered by the device
    // question, the second follows the confirmation.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].json()["verify_type"].asInt(), 2);
    EXPECT_EQ(answers[0].json()["code"].asString(), "424242");
    EXPECT_EQ(answers[0].json()["mqtt_client_id"].asString(), "mqtt-otp-test");
    // The repeat carries the token of the change-device answer.
    EXPECT_EQ(answers[1].json()["token"].asString().rfind("cd-otto-", 0), 0u) << answers[1].body;
    EXPECT_NE(mgr->uidToken(), first);
    EXPECT_EQ(mgr->accountState() == RuzAccMgr::kLoggedOut, false);
}

TEST_F(OtpSheetAgainstPeer, TheAuthenticatorBindsFromItsQrCode)
{
    startOtpPeer();
    // For this account the password check asks for a first binding, so the sheet opens in scene 3
    // and fetches the QR code without a click.
    auto* s = signInToSheet("bina", RuzLogonCheckResultOtpBindFirst);
    EXPECT_EQ(s->ruz_currentUIScene(), 3);
    ASSERT_TRUE(until([s] { return s->hasQrImage() || !s->bindFlowErrorLabel->text().isEmpty(); }));
    EXPECT_TRUE(s->hasQrImage()) << s->bindFlowErrorLabel->text().toStdString();
    const auto fetched = received("/client/v2/security/otp/register");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].query_params().at("authstring"), "as-bina");
    saveWindow("otp_sheet-peer-bind-zh");
    // insert() puts in the six digits at once, and drain() lets the button follow the new text
    // before its status is read.
    s->bindOtpCodeField->insert("616161");
    drain();
    ASSERT_EQ(s->bindOtpButton->status(), 1u);
    click(s->bindOtpButton);
    ASSERT_TRUE(until([this] { return !sheet && resumed(); }, 20000)) << "phase " << flow->currentPhase();
    // The code travels in the path and the authstring in the body, so both places are checked.
    const auto binds = received("/client/v2/security/otp/active/616161");
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].method, "PUT");
    EXPECT_EQ(binds[0].header("X-Funcs"), "otp");
    EXPECT_EQ(binds[0].json()["authstring"].asString(), "as-bina");
}

TEST_F(OtpSheetAgainstPeer, AnExpiredBindingLogsOut)
{
    startOtpPeer();
    auto* s = signInToSheet("beth", RuzLogonCheckResultOtpBindFirst);
    // The QR code must be there before the click, because the bind button stays disabled without
    // it.
    ASSERT_TRUE(until([s] { return s->hasQrImage(); }));
    s->bindOtpCodeField->insert("717171");
    drain();
    click(s->bindOtpButton);
    // Both the closing and the logout are awaited. On a timeout the message must test the pointer
    // first, since the sheet may be gone while the state is still wrong.
    ASSERT_TRUE(until([this] { return !sheet && mgr->accountState() == RuzAccMgr::kLoggedOut; }, 20000))
        << "state " << mgr->accountState() << " error " << (sheet ? sheet->bindFlowErrorLabel->text().toStdString() : "gone");
    // One request and no more: an expired binding is not tried again.
    EXPECT_EQ(received("/client/v2/security/otp/active/717171").size(), 1u);
}

}  // namespace
