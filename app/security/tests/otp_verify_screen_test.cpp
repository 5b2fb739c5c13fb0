/*
 * Drives the verification sheet through its widgets and checks what it shows, sends and records. A
 * test scripts the answers of the fake account manager, opens the sheet from a JSON payload with
 * open(), then clicks and types; advance() moves the time and drain() lets queued events run.
 * Results are read from labels, button status, the recorded calls, the logouts and the verify
 * types registered with the flow. Answers must be scripted before the step that asks for them,
 * which for binding is the opening itself. The first SMS test also uses the peer for a real code
 * request.
 */
#include <gtest/gtest.h>

#include "base/json_util.h"

#include "app/foundation/platform/workspace.h"
#include "app/login/ui/ruz_logon_waiting_views.h"
#include "app/security/ruz_otp_verify_view_controller.h"
#include "app/security/tests/security_screen.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/ruz_progress_hud.h"
#include "app/shell/neighbours/window_neighbour_fakes.h"
#include "app/uikit/ui_image_view.h"
#include "app/widgets/alert_custom_view.h"
#include "app/widgets/async_load_button.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/ruz_input_view.h"

namespace {

using Answer = FakeAccMgr::OtpAnswer;

Json::Value OtpScreenJson(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(ZvParseJson(text, v)) << text;
    return v;
}

// Four ways a scripted request can end. A success may carry a reply and a failure a code with a
// message; a check asks about the device of the given name. The last one gives no answer at all,
// which holds the sheet in its waiting state.
Answer OtpOk(Json::Value reply = Json::Value()) { return {Answer::kSuccess, 0, "", std::move(reply), ""}; }
Answer OtpFail(int64_t code, std::string message) { return {Answer::kFail, code, std::move(message), {}, ""}; }
Answer OtpCheck(std::string device) { return {Answer::kCheck, 0, "", {}, std::move(device)}; }
Answer OtpNever() { return {Answer::kNever, 0, "", {}, ""}; }

// A fragment, not a whole object: it is joined between a payload that ends in a comma and the
// closing brace.
constexpr const char* kAllMethods = R"("allow_verify_types":["sms","mobile_auth","dynamic_token"])";

// Parametrized by the screen fixture, so that the same helpers serve both languages. Members of
// the base are reached through this-> because their names depend on the template argument.
template <class Base>
class OtpSheetScreenT : public Base {
protected:
    OtpSheetScreenT()
        : flow(std::make_shared<RecordingLoginFlowCoordinator>(this->journal)),
          workspace(std::make_shared<RecordingWorkspace>())
    {
        previousFlow_ = ShellLoginFlowCoordinator::Install(flow);
        previousWorkspace_ = Workspace::Install(workspace);
        // In phase 3 the sheet registers its verify type with the flow; in phase 2 nothing is
        // recorded, as the switching test shows.
        flow->phase = 3;
        flow->result = 5;
        // The tests start signed in, so a logout during the sheet can be told from the starting
        // state.
        this->acc->signIn("uid-token-otp");
    }
    ~OtpSheetScreenT() override
    {
        // Closed while the recording objects are still installed, and deleted by the drain() that
        // follows. A sheet that has already closed itself leaves a null pointer and is skipped.
        if (sheet) {
            if (sheet->presentingViewController()) sheet->dismissViewController(false);
            sheet->deleteLater();
        }
        this->drain();
        Workspace::Install(previousWorkspace_);
        ShellLoginFlowCoordinator::Install(previousFlow_);
    }

    // Replaces the fixture's sheet pointer, so a test that opens a second sheet must first have
    // closed the one before. By the return the queued events have run, including scripted answers
    // to requests made while opening.
    RuzOtpVerifyViewController* open(const std::string& payload)
    {
        sheet = new RuzOtpVerifyViewController(OtpScreenJson(payload));
        this->root()->presentViewController(sheet, false);
        for (int i = 0; i < 3; ++i) this->drain();
        return sheet;
    }
    bool shown() const { return sheet && sheet->presentingViewController(); }
    // Binding has an error label of its own, so the scene decides which one is read. The sheet
    // must still exist.
    std::string error() const
    {
        return (sheet->ruz_currentUIScene() == 3 ? sheet->bindFlowErrorLabel : sheet->errorLabel)->text().toStdString();
    }
    static std::string K(const char* key) { return NSLocalizedString(key).toStdString(); }
    // Fills the number into the localized text, so the expected title follows the language of the
    // fixture.
    static std::string Count(const char* key, int n)
    {
        return NSLocalizedString(key).replace("%ld", QString::number(n)).toStdString();
    }
    static std::string Title(AsyncLoadButton* b) { return b->contentLabel()->text().toStdString(); }
    // Keeps the order of the calls, so that index 1 is the repeat of index 0.
    std::vector<FakeAccMgr::OtpCall> calls(const std::string& action) const
    {
        std::vector<FakeAccMgr::OtpCall> out;
        for (const auto& c : this->acc->otpCalls())
            if (c.action == action) out.push_back(c);
        return out;
    }
    // Takes the last word of each matching journal line, so a line ending in "-1" gives "-1".
    std::vector<std::string> registrations() const
    {
        std::vector<std::string> out;
        for (const std::string& l : this->lines("RuzLoginFlowCoordinator setLoginOtpAuthorizeVerifyType "))
            out.push_back(l.substr(l.rfind(' ') + 1));
        return out;
    }
    // Types into a field as a user does (the field's validator sees each key).
    void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        QTest::keyClicks(field, text);
        this->drain();
    }
    // A paste: the whole text goes in, or nothing does.
    void paste(QLineEdit* field, const QString& text)
    {
        field->insert(text);
        this->drain();
    }
    // Null while no card is up. It looks below the sheet's view, so the sheet must still exist.
    AlertCustomView* card() const { return sheet->view()->findChild<AlertCustomView*>(); }
    // The toasts on the main window's content view (where every controller's go).
    static std::string Toasts()
    {
        std::string out;
        for (RuzProgressHUD* h : RuzMacMaintabViewController::main()->contentView()->findChildren<RuzProgressHUD*>())
            out += h->detailsText().toStdString() + "|";
        return out;
    }
    // Brings widgets with different parents into the panel's coordinates, so their edges can be
    // compared. QRect::bottom() is the last row inside the rectangle, which is why the checks add
    // 1 to get the edge.
    QRect inPanel(QWidget* w) const { return QRect(w->mapTo(sheet->panelView, QPoint(0, 0)), w->size()); }

    std::shared_ptr<RecordingLoginFlowCoordinator> flow;
    std::shared_ptr<RecordingWorkspace> workspace;
    QPointer<RuzOtpVerifyViewController> sheet;

private:
    std::shared_ptr<ShellLoginFlowCoordinator> previousFlow_;
    std::shared_ptr<Workspace> previousWorkspace_;
};

using OtpSheet = OtpSheetScreenT<SecurityScreen>;
using OtpSheetEnglish = OtpSheetScreenT<EnglishSecurityScreen>;

TEST_F(OtpSheet, SmsCodeIsSentAfterAFreshTokenAndCountsDown)
{
    startPeer();
    // The code request goes to the SDWAN host: the peer too.
    Json::Value settings = apitest::PeerSettings(peer->authority(), pki_.ca->CAFile());
    settings["sdwan_api_host"] = peer->authority();
    ScopedSeam<ProviderSettings> sdwan(std::make_shared<ProviderSettings>(settings));
    // The refresh hands out a token issued by the peer for alice, and the request that follows is
    // expected to carry it.
    acc->setTokenSupplier([this] { return std::make_pair(peer->api().IssueTokens("alice").first, std::string()); });
    auto* s = open(std::string(R"({"type":5,"mobile":"138****0001","account":"alice",)") + kAllMethods + "}");
    EXPECT_EQ(s->headerTitleLabel->text(), T("RUZ_OTP_MAC_TITLE_SMS"));
    EXPECT_EQ(s->primaryReadonlyField->text().toStdString(), "138****0001");
    EXPECT_FALSE(s->secondaryReadonlyBackground->isVisibleTo(s->view()));
    EXPECT_TRUE(s->smsButton->isVisibleTo(s->view()));
    // Disabled because the code field is still empty.
    EXPECT_EQ(s->verifyButton->status(), 3u);
    // Opening the scene sends nothing.
    EXPECT_EQ(peer->api().ReceivedOn("/v1/vpnid/send-code").size(), 0u);
    saveWindow("otp_sheet-sms-zh");

    click(s->smsButton);
    // The reply comes over a connection and has to be awaited; the countdown after it moves with
    // the test's own time.
    ASSERT_TRUE(until([s] { return s->smsCountdownRunning(); }));
    drain();
    // Already 59: the countdown starts at 60 and the first pass of events takes one off.
    EXPECT_EQ(Title(s->smsButton), Count("OTP_LOGON_VERIFY_CODE_COUNTDOWN", 59));
    EXPECT_EQ(s->smsButton->status(), 3u);
    // One refresh for one send, so the request does not go out with the token from before the
    // click.
    EXPECT_EQ(acc->refreshCalls(), 1);
    const auto sent = peer->api().ReceivedOn("/v1/vpnid/send-code");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["plan_alias"].asString(), "ruz-code-web-login");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + acc->logonModel()->token->access_token);
    EXPECT_NE(Toasts().find(K("RUZ_OTP_V2_SMS_SENT")), std::string::npos) << Toasts();
    SaveScreen(mainWindow(), "otp_sheet-sms-counting-zh");
    // The toast sits on the main window's content view, wherever it is shown.
    SaveScreen(RuzMacMaintabViewController::main()->contentView(), "otp_sheet-sms-sent-toast-zh");
    advance(RuzAlert::kFadeMs + 50);

    // Six to twelve digits can be submitted; letters never go in.
    type(s->codeField, "12345");
    EXPECT_EQ(s->verifyButton->status(), 3u);
    // The x is refused as a single key and the digits around it are kept, which gives 1234567.
    type(s->codeField, "6x7");
    EXPECT_EQ(s->codeField->text().toStdString(), "1234567");
    EXPECT_EQ(s->verifyButton->status(), 1u);
    // Seven digits are in the field, so 8, 9, 0, 1 and 2 still fit and the last two keys are
    // refused.
    type(s->codeField, "8901234");
    EXPECT_EQ(s->codeField->text().size(), 12);
}

TEST_F(OtpSheet, SmsCountdownShowsSixtyThenFiftyNineAndFreesTheButtonAtFiftyNineSeconds)
{
    auto* s = open(R"({"type":5,"mobile":"13800000001"})");
    // Started directly, without a click, so no request is needed to test the timing.
    s->ruz_beginSmsCountdown();
    EXPECT_EQ(Title(s->smsButton), Count("OTP_LOGON_VERIFY_CODE_COUNTDOWN", 60));
    drain();
    EXPECT_EQ(Title(s->smsButton), Count("OTP_LOGON_VERIFY_CODE_COUNTDOWN", 59));
    // From 59, another 58 seconds leave 1. One more second ends the countdown, so the button is
    // free 59 seconds after the start, not 60.
    advance(58000);
    drain();
    EXPECT_EQ(Title(s->smsButton), Count("OTP_LOGON_VERIFY_CODE_COUNTDOWN", 1));
    EXPECT_EQ(s->smsButton->status(), 3u);
    advance(1000);
    drain();
    EXPECT_EQ(s->smsButton->status(), 1u);
    // The title from before the countdown comes back, not a fixed text.
    EXPECT_EQ(Title(s->smsButton), s->smsButtonDefaultTitle.toStdString());
    EXPECT_FALSE(s->smsCountdownRunning());
}

TEST_F(OtpSheet, PushApprovalCountsFiveToOneAndCanBeAskedAgain)
{
    // Only one answer is scripted, for the first click; the refusal further down is scripted just
    // before the second.
    acc->scriptOtp("sendOtpVerifyMessage", {OtpOk()});
    auto* s = open(std::string(R"({"type":4,"client_name":"Pixel 8","account":"alice",)") + kAllMethods + "}");
    EXPECT_EQ(s->headerTitleLabel->text(), T("RUZ_OTP_MAC_TITLE_MOBILE"));
    EXPECT_FALSE(s->codeRowWrapper->isVisibleTo(s->view()));
    EXPECT_TRUE(s->secondaryReadonlyBackground->isVisibleTo(s->view()));
    EXPECT_EQ(s->primaryReadonlyField->text(), NSStringWithText(T("OTP_LOGON_DEVICE_NAME"), "Pixel 8"));
    EXPECT_EQ(s->secondaryReadonlyField->text(), NSStringWithText(T("OTP_LOGON_ACCOUNT"), "alice"));
    EXPECT_TRUE(s->otherSmsButton->isVisibleTo(s->view()));
    EXPECT_TRUE(s->tokenVerifyButton->isVisibleTo(s->view()));
    // Push is the current method, so its own button is not among the others although the server
    // lists it.
    EXPECT_FALSE(s->pushVerifyButton->isVisibleTo(s->view()));
    EXPECT_EQ(Title(s->verifyButton), K("RUZ_OTP_MAC_SEND_PUSH"));
    EXPECT_EQ(s->verifyButton->status(), 1u);
    saveWindow("otp_sheet-push-two-others-zh");

    click(s->verifyButton);
    drain();
    ASSERT_EQ(calls("sendOtpVerifyMessage").size(), 1u);
    EXPECT_EQ(calls("sendOtpVerifyMessage")[0].type, "2fa");
    // The first title is read at 5, and four steps of a second bring it to 1. The fifth second,
    // after the loop, frees the button.
    std::vector<std::string> titles{Title(s->verifyButton)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s->verifyButton->status(), 3u);
        advance(1000);
        drain();
        titles.push_back(Title(s->verifyButton));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{Count("OTP_LOGON_MOBILE_AUTH_SENDED", 5),
                                                Count("OTP_LOGON_MOBILE_AUTH_SENDED", 4),
                                                Count("OTP_LOGON_MOBILE_AUTH_SENDED", 3),
                                                Count("OTP_LOGON_MOBILE_AUTH_SENDED", 2),
                                                Count("OTP_LOGON_MOBILE_AUTH_SENDED", 1)}));
    advance(1000);
    drain();
    EXPECT_EQ(s->verifyButton->status(), 1u);
    EXPECT_EQ(Title(s->verifyButton), K("RUZ_OTP_MAC_SEND_PUSH"));

    // A refused push: the server's text, the button usable again.
    acc->scriptOtp("sendOtpVerifyMessage", {OtpFail(400009, "推送失败")});
    click(s->verifyButton);
    drain();
    EXPECT_EQ(error(), "推送失败");
    // A refusal starts no countdown, so the push can be sent again at once.
    EXPECT_EQ(s->verifyButton->status(), 1u);
}

TEST_F(OtpSheet, ASwitchStopsBothCountdownsAndRegistersEachMethod)
{
    auto* s = open(std::string(R"({"type":5,"mobile":"13800000001",)") + kAllMethods + "}");
    // Both countdowns are started by hand so that a single switch has both of them to stop.
    s->ruz_beginSmsCountdown();
    s->ruz_beginMobilePushCountdown();
    drain();
    click(s->tokenVerifyButton);
    EXPECT_FALSE(s->smsCountdownRunning());
    EXPECT_FALSE(s->mobilePushCountdownRunning());
    EXPECT_EQ(s->ruz_serverOtpType(), 6);
    EXPECT_EQ(s->headerTitleLabel->text(), T("RUZ_OTP_MAC_TITLE_TOKEN"));
    // Started again to show that the switch to push stops it too, not just the switch to the
    // token.
    s->ruz_beginSmsCountdown();
    drain();
    click(s->pushVerifyButton);
    EXPECT_FALSE(s->smsCountdownRunning());
    // Scene 0 is push. In the list below, 1 is recorded twice before the first switch, then each
    // click adds one entry.
    EXPECT_EQ(s->ruz_currentUIScene(), 0);
    // Shown (1), token (2), push (0); the other keys stay as created.
    EXPECT_EQ(registrations(), (std::vector<std::string>{"1", "1", "2", "0"}));
    EXPECT_EQ(s->otpPayload()["mobile"].asString(), "13800000001");
    // Outside phase 3 nothing is registered.
    flow->phase = 2;
    click(s->otherSmsButton);
    EXPECT_EQ(registrations().size(), 4u);
}

TEST_F(OtpSheet, ClosingMidCountdownLogsOutOnceAndUnregisters)
{
    auto* s = open(R"({"type":5,"mobile":"13800000001"})");
    s->ruz_beginSmsCountdown();
    drain();
    click(s->closeButton);
    drain();
    // Leaves time for ticks of the countdown that might still be pending. The sheet must be gone
    // and the logout must not be repeated.
    advance(2000);
    drain();
    EXPECT_FALSE(sheet);
    ASSERT_EQ(acc->logouts().size(), 1u);
    // The value -1 means that no verify type is registered any more.
    EXPECT_EQ(flow->verifyType, -1);
    EXPECT_EQ(registrations().back(), "-1");
}

TEST_F(OtpSheet, SmsFailuresShowTheirTexts)
{
    // No mobile number: refused before any request.
    auto* s = open(R"({"type":5,"mobile":""})");
    click(s->smsButton);
    drain();
    EXPECT_EQ(error(), K("MOBILE_EMPTY"));
    // The empty number is refused before the token refresh, not just before the code request.
    EXPECT_EQ(acc->refreshCalls(), 0);
    EXPECT_EQ(s->smsButton->status(), 1u);
    // The first sheet must go before the same root presents the second one.
    s->dismissViewController(false);
    drain();

    // The refresh fails without a message, and the sheet shows its own text for a failed refresh.
    acc->scriptRefresh(FakeAccMgr::Refresh::kFail, 0, 600002, "");
    s = open(R"({"type":5,"mobile":"13800000001"})");
    click(s->smsButton);
    drain();
    EXPECT_EQ(error(), K("RUZ_OTP_V2_TOKEN_REFRESH_FAILED"));
    EXPECT_EQ(s->smsButton->status(), 1u);
    EXPECT_FALSE(s->smsCountdownRunning());
    saveWindow("otp_sheet-sms-error-zh");
    // Editing the code clears the error.
    type(s->codeField, "1");
    EXPECT_EQ(error(), "");
}

TEST_F(OtpSheet, ARefusedCodeShowsTheKeyOrTheServersText)
{
    struct Case {
        int64_t code;
        const char* message;
        std::string shown;
    };
    // One sheet serves all three rows, which also shows that a refused code leaves it usable for
    // the next try.
    auto* s = open(R"({"type":6,"account":"alice"})");
    for (const Case& c : {Case{400024, "服务器的说法", K("OTP_VERIFY_ERROR_400024")}, Case{400009, "验证码无效", "验证码无效"},
                          Case{400009, "", K("RUZ_OTP_V2_UNKNOWN_ERROR")}}) {
        acc->scriptOtp("verifyOtpAuthorize", {OtpFail(c.code, c.message)});
        // setText() replaces whatever the round before left in the field, so each click submits
        // the same six digits.
        s->codeField->setText("123456");
        click(s->verifyButton);
        drain();
        EXPECT_EQ(error(), c.shown) << c.code;
        EXPECT_EQ(s->verifyButton->status(), 1u) << c.code;
        EXPECT_TRUE(shown());
    }
}

TEST_F(OtpSheet, TokenCodeOfSixDigitsSignsIn)
{
    acc->scriptOtp("verifyOtpAuthorize", {OtpOk()});
    // The type is given as a string here and must count like the number 6.
    auto* s = open(std::string(R"({"type":"6","account":"alice",)") + kAllMethods + "}");
    EXPECT_EQ(s->ruz_currentUIScene(), 2);
    EXPECT_EQ(s->primaryReadonlyField->text().toStdString(), "alice");
    EXPECT_FALSE(s->smsButton->isVisibleTo(s->view()));
    EXPECT_FALSE(s->tokenVerifyButton->isVisibleTo(s->view()));
    type(s->codeField, "12345");
    EXPECT_EQ(s->verifyButton->status(), 3u);
    // Only the 6 goes in; the 7 would be a seventh digit, which this type refuses.
    type(s->codeField, "67");
    EXPECT_EQ(s->codeField->text().toStdString(), "123456");
    EXPECT_EQ(s->verifyButton->status(), 1u);
    saveWindow("otp_sheet-token-six-digits-zh");
    click(s->verifyButton);
    drain();
    // The sheet gets a second to close after the success, so its absence is checked only after
    // this step.
    advance(1000);
    drain();
    ASSERT_EQ(calls("verifyOtpAuthorize").size(), 1u);
    EXPECT_EQ(calls("verifyOtpAuthorize")[0].type, "2");
    EXPECT_EQ(calls("verifyOtpAuthorize")[0].code, "123456");
    EXPECT_FALSE(sheet);
    // Closing after a success must not log out, unlike closing with the button.
    EXPECT_TRUE(acc->logouts().empty());
    EXPECT_EQ(flow->verifyType, -1);
}

TEST_F(OtpSheet, TokenSceneOfAnotherTypeTakesAnyTwelveUnitsAndSendsTypeOne)
{
    acc->scriptOtp("verifyOtpAuthorize", {OtpOk()});
    auto* s = open(R"({"type":1,"account":"alice"})");
    EXPECT_EQ(s->ruz_currentUIScene(), 2);
    // The flow is told 2 for the token scene although the request further down carries 1.
    EXPECT_EQ(flow->verifyType, 2);
    // Each emoji is a surrogate pair, so six of them fill all twelve units and the next letter is
    // refused.
    paste(s->codeField, QString::fromUtf8("😀😀😀😀😀😀"));
    EXPECT_EQ(s->codeField->text().size(), 12);
    paste(s->codeField, "a");
    EXPECT_EQ(s->codeField->text().size(), 12);
    s->codeField->clear();
    // Seven characters are enough here, and letters and a hyphen count, because only type 6 is
    // held to exactly six digits.
    paste(s->codeField, "ab-cd12");
    EXPECT_EQ(s->verifyButton->status(), 1u);
    click(s->verifyButton);
    drain();
    ASSERT_EQ(calls("verifyOtpAuthorize").size(), 1u);
    EXPECT_EQ(calls("verifyOtpAuthorize")[0].type, "1");
}

TEST_F(OtpSheet, TheLayoutFollowsTheScene)
{
    auto* s = open(std::string(R"({"type":4,"client_name":"Pixel 8","account":"alice",)") + kAllMethods + "}");
    EXPECT_EQ(s->panelView->geometry(), QRect(278, 80, 300, 388));
    // The height is the panel's 388 with 80 above and 80 below; in the bind scene it is 434 + 160
    // = 594.
    EXPECT_EQ(s->preferredContentSize(), QSize(800, 548));
    EXPECT_TRUE(s->columnStackBottomPinActive());
    // The pinned row ends 24 above the panel's lower edge, whatever the height of the column above
    // it.
    EXPECT_EQ(inPanel(s->otherMethodsButtonRow).bottom() + 1, 388 - 24);
    EXPECT_EQ(s->otherMethodsButtonRow->height(), 32);
    // Push: the gap after the second read-only row is 0.
    EXPECT_EQ(inPanel(s->errorLabel).top(), inPanel(s->secondaryReadonlyBackground).bottom() + 1);
    EXPECT_EQ(inPanel(s->primaryReadonlyBackground).top(), inPanel(s->bodySubtitleLabel).bottom() + 1 + 24);
    EXPECT_EQ(inPanel(s->columnStackView).top(), inPanel(s->headerTitleLabel).bottom() + 1 + 16);
    EXPECT_EQ(s->closeButton->geometry(), QRect(12, 12, 24, 24));
    EXPECT_EQ(inPanel(s->headerTitleLabel).top(), 36);
    // Two buttons, 12 apart.
    EXPECT_EQ(s->tokenVerifyButton->geometry().left() - s->otherSmsButton->geometry().right() - 1, 12);

    // SMS with no other method: unpinned, the row hidden, the code row's gap 0.
    s->dismissViewController(false);
    drain();
    s = open(R"({"type":5,"mobile":"13800000001"})");
    EXPECT_FALSE(s->columnStackBottomPinActive());
    EXPECT_FALSE(s->otherMethodsButtonRow->isVisibleTo(s->view()));
    EXPECT_EQ(inPanel(s->errorLabel).top(), inPanel(s->codeRowWrapper).bottom() + 1);
    // The column ends above 332, where the row of other methods would begin if it were shown.
    EXPECT_LT(inPanel(s->verifyButtonRow).bottom(), 388 - 24 - 32);

    s->dismissViewController(false);
    drain();
    // Binding asks for its QR code on opening, so this must be scripted first. With no answer the
    // layout is measured as it stands before the code arrives.
    acc->scriptOtp("getOtpTokenInfo", {OtpNever()});
    s = open(std::string(R"({"type":1,"bind_authstring":"as-1","account":"alice",)") + kAllMethods + "}");
    // The panel keeps its middle at 274: it is 46 taller than the other one and starts 23 higher.
    EXPECT_EQ(s->panelView->geometry(), QRect(278, 57, 300, 434));
    EXPECT_EQ(s->preferredContentSize(), QSize(800, 594));
    EXPECT_EQ(s->otherMethodsButtonRow->height(), 24);
    EXPECT_EQ(inPanel(s->otherMethodsButtonRow).bottom() + 1, 434 - 24);
    EXPECT_EQ(s->bindQRImageView->size(), QSize(120, 120));
    // The bind scene's column fits over its row.
    EXPECT_LE(inPanel(s->bindButtonRow).bottom(), inPanel(s->otherMethodsButtonRow).top());
}

TEST_F(OtpSheet, BindingShowsTheQrCodeAndBindsWithSixDigits)
{
    Json::Value info;
    info["url"] = "otpauth://totp/zv-test:alice?secret=JBFHX9CSUMMI2IFV&issuer=zv-test";
    // Held open so that the sheet can be checked before there is a QR code.
    acc->scriptOtp("getOtpTokenInfo", {OtpNever()});
    auto* s = open(std::string(R"({"type":6,"account":"alice","bind_authstring":"as-alice",)") + kAllMethods + "}");
    EXPECT_EQ(s->ruz_currentUIScene(), 3);
    EXPECT_EQ(s->headerTitleLabel->text(), T("RUZ_OTP_MAC_BIND_TITLE"));
    EXPECT_FALSE(s->formStackView->isVisibleTo(s->view()));
    EXPECT_FALSE(s->tokenVerifyButton->isVisibleTo(s->view()));
    // Binding registers 0 with the flow, not the 2 of the token scene, though the type is 6.
    EXPECT_EQ(flow->verifyType, 0);
    ASSERT_EQ(calls("getOtpTokenInfo").size(), 1u);
    EXPECT_EQ(calls("getOtpTokenInfo")[0].authstring, "as-alice");
    // Six digits but no QR code yet: still disabled.
    paste(s->bindOtpCodeField, "123456");
    EXPECT_EQ(s->bindOtpButton->status(), 3u);
    s->bindOtpCodeField->clear();
    saveWindow("otp_sheet-bind-before-fetch-zh");

    // Fetched: the QR code, then the code decides.
    acc->scriptOtp("getOtpTokenInfo", {OtpOk(info)});
    // Leaving for SMS and coming back starts a new fetch. The token button leads to binding again
    // because the payload still has its authstring.
    click(s->otherSmsButton);
    click(s->tokenVerifyButton);
    drain();
    ASSERT_TRUE(s->hasQrImage());
    // The fetched reply held only a URL, so the authstring here was merged in from the payload.
    EXPECT_EQ(s->mergedOtpBindDict()["bind_authstring"].asString(), "as-alice");
    EXPECT_EQ(s->bindOtpButton->status(), 3u);
    // A paste with one letter is refused as a whole; the digits are not picked out of it.
    paste(s->bindOtpCodeField, "12a456");
    EXPECT_EQ(s->bindOtpCodeField->text(), "");
    paste(s->bindOtpCodeField, "123456");
    EXPECT_EQ(s->bindOtpCodeField->text(), "123456");
    EXPECT_EQ(s->bindOtpButton->status(), 1u);
    type(s->bindOtpCodeField, "7");
    EXPECT_EQ(s->bindOtpCodeField->text(), "123456");
    saveWindow("otp_sheet-bind-qr-zh");

    // Refused with 400024: its text, the button usable again.
    acc->scriptOtp("verifyBindOtp", {OtpFail(400024, "x"), OtpOk()});
    // The two scripted answers are used in order, so this click gets the refusal and the next one
    // the success.
    click(s->bindOtpButton);
    drain();
    EXPECT_EQ(error(), K("OTP_VERIFY_ERROR_400024"));
    EXPECT_EQ(s->bindOtpButton->status(), 1u);
    click(s->bindOtpButton);
    drain();
    advance(1000);
    drain();
    const auto binds = calls("verifyBindOtp");
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[1].code, "123456");
    EXPECT_EQ(binds[1].authstring, "as-alice");
    EXPECT_FALSE(sheet);
    EXPECT_TRUE(acc->logouts().empty());
}

TEST_F(OtpSheet, BindingFromTheContextsAuthstringAndItsFailures)
{
    // The payload below has no authstring, so the one from the flow's check context turns type 6
    // into binding. It must be set before the sheet is opened.
    flow->context = OtpScreenJson(R"({"bind_authstring":"as-from-check"})");
    acc->scriptOtp("getOtpTokenInfo", {OtpFail(400031, "绑定信息无效")});
    auto* s = open(std::string(R"({"type":6,"account":"alice",)") + kAllMethods + "}");
    EXPECT_EQ(s->ruz_currentUIScene(), 3);
    EXPECT_EQ(calls("getOtpTokenInfo").at(0).authstring, "as-from-check");
    EXPECT_EQ(error(), "绑定信息无效");
    EXPECT_FALSE(s->hasQrImage());
    // A failed fetch leaves nothing to bind with: no image and a null dictionary.
    EXPECT_TRUE(s->mergedOtpBindDict().isNull());
    saveWindow("otp_sheet-bind-fetch-error-zh");

    // No "url": no QR code, the unknown error.
    acc->scriptOtp("getOtpTokenInfo", {OtpOk(OtpScreenJson(R"({"secret":"x"})"))});
    // Leaving the scene and returning repeats the fetch, this time with a reply that succeeds but
    // has no URL.
    click(s->otherSmsButton);
    click(s->tokenVerifyButton);
    drain();
    EXPECT_EQ(error(), K("RUZ_OTP_V2_UNKNOWN_ERROR"));
    EXPECT_FALSE(s->hasQrImage());

    // A late answer after a switch is dropped.
    acc->scriptOtp("getOtpTokenInfo", {OtpOk(OtpScreenJson(R"({"url":"otpauth://totp/a?secret=B"})"))});
    click(s->otherSmsButton);
    click(s->tokenVerifyButton);
    // No drain() between these clicks, so the answer is still waiting when the scene changes
    // again. Taking it then would put binding data behind the SMS scene.
    click(s->otherSmsButton);
    drain();
    EXPECT_TRUE(s->mergedOtpBindDict().isNull());
    EXPECT_FALSE(s->hasQrImage());
}

TEST_F(OtpSheet, AnExpiredBindingClosesTheSheetWithAToastAndLogsOut)
{
    // Answered while open() drains, so the QR code is in place when the digits are pasted and the
    // bind button can be used.
    acc->scriptOtp("getOtpTokenInfo", {OtpOk(OtpScreenJson(R"({"url":"otpauth://totp/a?secret=B"})"))});
    acc->scriptOtp("verifyBindOtp", {OtpFail(401002, "授权过期")});
    auto* s = open(R"({"type":1,"account":"alice","bind_authstring":"as-1"})");
    paste(s->bindOtpCodeField, "654321");
    click(s->bindOtpButton);
    drain();
    // No time has to pass here: the expired binding closes the sheet within the same pass of
    // events.
    EXPECT_FALSE(sheet);
    EXPECT_EQ(acc->logouts().size(), 1u);
    // The toast is on the main window, so it can still be read after the sheet is gone.
    EXPECT_NE(Toasts().find(K("OTP_TOKEN_TIMOUT")), std::string::npos) << Toasts();
}

TEST_F(OtpSheet, TheAppNameLinkOpensTheHelpAlertAndNothingElse)
{
    // The login screens' help alert, as the program registers it.
    MainScreenRegistry::shared().addController("RuzBindOtpAlertViewController",
                                               [](const Json::Value&) { return new RuzBindOtpAlertViewController; });
    acc->scriptOtp("getOtpTokenInfo", {OtpNever()});
    // The account goes into rich text and must be escaped there: its tag appears as plain text,
    // and the one link left is the app name's.
    auto* s = open(R"({"type":1,"account":"<a href=\"https://evil.example\">evil</a>","bind_authstring":"as-1"})");
    const QString html = s->bindInstructionTextView->text();
    EXPECT_EQ(html.count("<a "), 1) << html.toStdString();
    EXPECT_TRUE(html.contains("&lt;a href=")) << html.toStdString();
    // An address other than the app link is refused and opens nothing.
    EXPECT_FALSE(s->textViewShouldInteractWithURL(s->bindInstructionTextView, "https://evil.example"));
    EXPECT_EQ(s->presentedViewController(), nullptr);
    // The label's signal is raised directly, so the test does not depend on where the link is
    // drawn.
    emit s->bindInstructionTextView->linkActivated(RuzOtpVerifyViewController::kBindAppLink);
    drain();
    ASSERT_NE(s->presentedViewController(), nullptr);
    EXPECT_EQ(MainScreenRegistry::classOf(s->presentedViewController()), "RuzBindOtpAlertViewController");
    EXPECT_TRUE(workspace->Opened().empty());
    saveWindow("otp_sheet-help-alert-zh");
    // The alert is closed and the registry emptied, because the registry is shared and the entry
    // would carry over into later tests.
    s->presentedViewController()->dismissViewController(false);
    drain();
    MainScreenRegistry::shared().clear();
}

TEST_F(OtpSheet, AChangeOfDeviceAsksOnACardAndRepeatsOnConfirm)
{
    // One click uses both answers: the first brings up the card, the second replies to the repeat
    // after the confirmation.
    acc->scriptOtp("verifyOtpAuthorize", {OtpCheck("Pixel 8"), OtpOk()});
    auto* s = open(R"({"type":6,"account":"alice"})");
    paste(s->codeField, "123456");
    click(s->verifyButton);
    drain();
    AlertCustomView* c = card();
    ASSERT_NE(c, nullptr);
    // The name's space does not break: it is shown as a no-break space.
    EXPECT_TRUE(c->messageLabel->text().contains(QString("Pixel") + QChar(0x00A0) + "8"))
        << c->messageLabel->text().toStdString();
    saveWindow("otp_sheet-device-card-zh");
    // The confirm button is pressed only after the card's waiting time, with 100 ms to spare.
    advance(AlertCustomView::kChangeDeviceSeconds * 1000 + 100);
    drain();
    c->click(c->confirmButton);
    drain();
    advance(1000);
    drain();
    const auto v = calls("verifyOtpAuthorize");
    ASSERT_EQ(v.size(), 2u);
    // The repeat is marked as confirmed, which tells it from the first request with the same code.
    EXPECT_TRUE(v[1].confirmed);
    EXPECT_FALSE(sheet);

    // Without a name the card names another device; refusing logs out.
    acc->scriptOtp("verifyOtpAuthorize", {OtpCheck("")});
    s = open(R"({"type":6,"account":"alice"})");
    paste(s->codeField, "123456");
    click(s->verifyButton);
    drain();
    c = card();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->messageLabel->text().contains(T("OTP_LOGON_OTHER_DEVICE"))) << c->messageLabel->text().toStdString();
    // Refusing the change of device ends the sign-in with a logout; the first half of the test had
    // none, so the count is 1.
    c->click(c->cancelButton);
    drain();
    EXPECT_EQ(acc->logouts().size(), 1u);
}

TEST_F(OtpSheet, TokenAloneHasNoOtherMethods)
{
    // The single method listed is the current one, so nothing is left to offer and the column is
    // not pinned.
    auto* s = open(R"({"type":6,"account":"alice","allow_verify_types":["dynamic_token"]})");
    EXPECT_FALSE(s->otherMethodsButtonRow->isVisibleTo(s->view()));
    EXPECT_FALSE(s->columnStackBottomPinActive());
    saveWindow("otp_sheet-token-alone-zh");
}

TEST_F(OtpSheetEnglish, PushApprovalInEnglish)
{
    auto* s = open(std::string(R"({"type":4,"client_name":"Pixel 8","account":"alice",)") + kAllMethods + "}");
    // Compared with the literal words, because a lookup by key would pass in any language.
    EXPECT_EQ(s->headerTitleLabel->text().toStdString(), "Approve on your phone");
    saveWindow("otp_sheet-push-en");
}

}  // namespace
