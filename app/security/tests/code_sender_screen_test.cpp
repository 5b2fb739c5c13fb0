// The captcha-guarded code sender over a scripted captcha view and a
// scripted code request, on the virtual clock: every outcome of a run, the
// card, the timeout, the number check and a second run.
#include <QTest>

#include <gtest/gtest.h>

#include "app/foundation/logger/logger_protocol.h"
#include "app/security/captcha/captcha_message.h"
#include "app/security/captcha/zovo_slider_verification_alert.h"
#include "app/security/captcha/zovo_verification_code_sender.h"
#include "app/testkit/recording_logger.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/tests/widget_screen.h"

namespace {

// Loads nothing: the test plays the page.
class ScriptedCaptchaView : public ZovoSliderCaptchaView {
public:
    // Counted per view. The sender asks the factory for a new view in a run, so one load is
    // expected even after earlier runs.
    int loads = 0;
    QUrl lastUrl;

protected:
    // Stands in for the page load and starts nothing, so navigation results and script messages
    // arrive just when a test calls the matching method.
    void loadCaptchaPage(const QUrl& url) override
    {
        ++loads;
        lastUrl = url;
    }
};

// The arguments of one code request, copied when it was made. The fixture fills it by position, so
// the order of the fields must match the braces there: the three strings first, then brand and
// voice.
struct SentCode {
    std::string target, alias, token;
    int64_t brand = 0;
    bool voice = false;
};

// Drives the shared sender through its two test hooks. The view factory exposes the view of the
// current run, and the request hook keeps the answer callbacks so that a test decides when and how
// the server replies.
class CodeSender : public WidgetScreen {
protected:
    explicit CodeSender(const char* locale = "zh_CN.UTF-8") : WidgetScreen(locale), log_(std::make_shared<RecordingLogger>())
    {
        Logger::setLogger(log_);
        // The factory's view is held through a QPointer, which turns null when the view is
        // destroyed. Tests use that to see whether a run has released its view.
        ZovoVerificationCodeSender::setViewFactoryForTesting([this] {
            view_ = new ScriptedCaptchaView;
            return view_.data();
        });
        ZovoVerificationCodeSender::setCodeRequestForTesting(
            [this](const std::string& target, const std::string& alias, int64_t brand, bool voice,
                   const std::string& token, ApiSuccessBlock ok, ApiFailureBlock failed) {
                // Recorded at once but not answered: until a test calls ok_ or failed_, the
                // request is still under way. A later request replaces both callbacks, so a test
                // that needs an older one has to copy it first.
                sent_.push_back({target, alias, token, brand, voice});
                ok_ = std::move(ok);
                failed_ = std::move(failed);
            });
        mainWindow();
        button_ = new ZovoCountdownButton(root()->view());
        button_->setGeometry(520, 240, 200, 36);
        button_->show();
    }
    // The order matters. The run is ended first, then deferred deletions and pending timers are
    // worked off on the virtual clock, and then the hooks are removed. Both hooks capture this
    // fixture and are held statically, so leaving them set would let a later test call into a
    // destroyed object.
    ~CodeSender() override
    {
        ZovoVerificationCodeSender::cleanupSharedInstance();
        drain();
        advance(1000);
        drain();
        ZovoVerificationCodeSender::setViewFactoryForTesting(nullptr);
        ZovoVerificationCodeSender::setCodeRequestForTesting(nullptr);
        Logger::setLogger(nullptr);
    }
    // Starts a run with fixed alias "login" and brand 7. What the two callbacks report is
    // collected in loading_ and done_, so a test can check order and number of calls as well as
    // values.
    void send(const std::string& mobile, bool voice = false)
    {
        ZovoVerificationCodeSender::sendVerificationCodeWithMobile(
            mobile, "login", 7, voice, button_, [this](bool busy) { loading_.push_back(busy); },
            [this](bool ok, const Json::Value& result, const std::string& message) {
                done_.push_back({ok, result, message});
            });
    }
    // Asks hasAlert first and gives null without a card, so the alert's getter is not reached when
    // there is nothing to return.
    ZovoSliderVerificationAlert* card() { return ZovoVerificationCodeSender::sharedInternal()->hasAlert() ? ZovoVerificationCodeSender::sharedInternal()->sliderVerificationAlert() : nullptr; }
    // Searches by object name from the top-level window. A null result means that the card's
    // backdrop is gone, not merely hidden.
    QWidget* backdrop() { return root()->view()->window()->findChild<QWidget*>("sliderVerificationBackdrop"); }
    static std::string Text(const char* key) { return ZovoVerificationCodeSender::sliderText(key); }

    // One completion of a run. On success the result is the captcha token; on failure it is null
    // and the message holds the reason.
    struct Done {
        bool ok;
        Json::Value result;
        std::string message;
    };
    std::shared_ptr<RecordingLogger> log_;
    QPointer<ScriptedCaptchaView> view_;
    QPointer<ZovoCountdownButton> button_;
    std::vector<SentCode> sent_;
    ApiSuccessBlock ok_;
    ApiFailureBlock failed_;
    // Busy states in the order reported. A run that reaches the code request shows true, true,
    // false; one that stops at the captcha shows true, false.
    std::vector<bool> loading_;
    std::vector<Done> done_;
};

class CodeSenderEn : public CodeSender {
protected:
    CodeSenderEn() : CodeSender("en_US.UTF-8") {}
};

TEST_F(CodeSender, NumbersOutsideTheMainlandFormAreRefusedWithoutARequest)
{
    // The refused rows differ in what is wrong: "12800000000" has the right length but a 2 as
    // second digit, "1380000000" is one digit short, "1380000000a" has a letter in last place, and
    // one row is valid but for a trailing blank.
    struct Case {
        std::string mobile;
        bool valid;
    } cases[] = {
        {"12800000000", false}, {"1380000000", false},  {"1380000000a", false},
        {"", false},            {"13800000000 ", false}, {"\xEF\xBC\x91\xEF\xBC\x93\xEF\xBC\x98" "00000000", false},
        // Arabic-Indic digits after "13": what a "\d" would take.
        {"13\xD9\xA0\xD9\xA0\xD9\xA0\xD9\xA0\xD9\xA0\xD9\xA0\xD9\xA0\xD9\xA0\xD9\xA0", false},
        {"19900000000", true},  {"13800000000", true},
    };
    // A refused number completes immediately, before the loading callback or the button is
    // touched. An accepted one leaves the run open, with the captcha view loading.
    for (const Case& c : cases) {
        EXPECT_EQ(ZovoVerificationCodeSender::isValidMobile(c.mobile), c.valid) << c.mobile;
        done_.clear();
        loading_.clear();
        send(c.mobile);
        if (c.valid) {
            EXPECT_TRUE(done_.empty()) << c.mobile;
            EXPECT_EQ(loading_, std::vector<bool>{true});
            ASSERT_TRUE(view_);
            EXPECT_EQ(view_->loads, 1);
        } else {
            ASSERT_EQ(done_.size(), 1u) << c.mobile;
            EXPECT_FALSE(done_[0].ok);
            EXPECT_TRUE(done_[0].result.isNull());
            EXPECT_EQ(done_[0].message, Text("SLIDER_VERIFICATION_MOBILE_INVALID"));
            EXPECT_TRUE(loading_.empty()) << "the loading callback is not called";
            EXPECT_TRUE(button_->isEnabled()) << "the button is untouched";
        }
        // Ends the run that a valid number started, so the next row does not begin on top of it.
        ZovoVerificationCodeSender::cleanupSharedInstance();
        drain();
    }
    // Holds for the valid rows too, since no captcha was passed and a code is requested only after
    // a pass.
    EXPECT_TRUE(sent_.empty());
}

// The full good path: the page loads, the captcha passes with a token, the code is requested with
// that token, and the server's answer completes the run and starts the countdown.
TEST_F(CodeSender, APassSendsTheCodeAndCountsDown)
{
    send("13800000000", true);
    ASSERT_TRUE(view_);
    EXPECT_EQ(view_->lastUrl.path(), "/AliyunCaptcha");
    EXPECT_EQ(view_->lastUrl.scheme(), "https");
    EXPECT_FALSE(button_->isEnabled());
    EXPECT_EQ(button_->shownTitle().toStdString(), Text("SLIDER_VERIFICATION_SENDING"));
    view_->didFinishNavigation();
    // Here the message body is JSON inside a string; the next test sends the same message as an
    // object. Both forms have to yield the token.
    view_->didReceiveScriptMessage("AliyunCaptchaSuccess", Json::Value("{\"val\":\"tok-123456\"}"));
    // The captcha timer must stop at the pass, or a slow code request could be reported as a
    // captcha timeout.
    EXPECT_FALSE(view_->hasTimeoutTimer());
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].target, "13800000000");
    EXPECT_EQ(sent_[0].alias, "login");
    EXPECT_EQ(sent_[0].brand, 7);
    EXPECT_TRUE(sent_[0].voice);
    EXPECT_EQ(sent_[0].token, "tok-123456");
    ok_(Json::Value(Json::objectValue));
    // The first true comes from the start of the captcha, the second from the start of the code
    // request, and false from its answer.
    EXPECT_EQ(loading_, (std::vector<bool>{true, true, false}));
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_TRUE(done_[0].ok);
    EXPECT_EQ(done_[0].result.asString(), "tok-123456");
    EXPECT_EQ(done_[0].message, "");
    EXPECT_TRUE(button_->isCountingDown());
    // The virtual clock has not moved since the answer, so the countdown still shows its full 60
    // seconds.
    EXPECT_EQ(button_->shownTitle(), QString::fromUtf8("重新发送(60s)"));
    // The token is never logged in clear.
    EXPECT_EQ(log_->count("tok-123456"), 0) << log_->all();
    // The log gives the token's length instead of its text: "tok-123456" has 10 bytes.
    EXPECT_EQ(log_->count("阿里云验证成功，获取到val: <redacted 10 bytes>"), 1);
    EXPECT_EQ(log_->count("Aliyun MESSAGE: AliyunCaptchaSuccess("), 1);
    // The view is deleted through the event loop, so it is gone after draining and may still exist
    // before.
    drain();
    EXPECT_TRUE(view_.isNull()) << "the run's view went with its cleanup";
}

// The server's own message is passed on to the completion unchanged. The button becomes usable
// again without a countdown, so the user can retry at once.
TEST_F(CodeSender, AFailedCodeRequestResetsTheButtonWithItsMessage)
{
    send("13800000000");
    view_->didReceiveScriptMessage("AliyunCaptchaSuccess", []{ Json::Value v; v["val"] = "t"; return v; }());
    failed_(Json::Value(), 400, "checksum does not match");
    EXPECT_EQ(loading_, (std::vector<bool>{true, true, false}));
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_FALSE(done_[0].ok);
    EXPECT_TRUE(done_[0].result.isNull());
    EXPECT_EQ(done_[0].message, "checksum does not match");
    EXPECT_TRUE(button_->isEnabled());
    EXPECT_FALSE(button_->isCountingDown());
}

// A captcha failure does not complete the run. It reports idle, enables the button and moves the
// view onto a card, where a later pass sends the code and completes the same run. A success
// message without a usable token, a number or an empty string, takes this path as well.
TEST_F(CodeSender, FailuresShowTheCardWhoseNextPassCompletes)
{
    struct Case {
        const char* what;
        std::function<void(ScriptedCaptchaView*)> fail;
    } cases[] = {
        {"fail message", [](ScriptedCaptchaView* v) { v->didReceiveScriptMessage("AliyunCaptchaFail", Json::Value("{\"error\":\"slide\"}")); }},
        {"numeric val", [](ScriptedCaptchaView* v) { Json::Value b; b["val"] = 7; v->didReceiveScriptMessage("AliyunCaptchaSuccess", b); }},
        {"empty val", [](ScriptedCaptchaView* v) { Json::Value b; b["val"] = ""; v->didReceiveScriptMessage("AliyunCaptchaSuccess", b); }},
        {"load failed", [](ScriptedCaptchaView* v) { v->didFailProvisionalNavigation("refused"); }},
        {"navigation failed", [](ScriptedCaptchaView* v) { v->didFailNavigation("404"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loading_.clear();
        done_.clear();
        send("13800000000");
        view_->didFinishNavigation();
        c.fail(view_);
        EXPECT_EQ(loading_, (std::vector<bool>{true, false}));
        EXPECT_TRUE(done_.empty()) << "a failure keeps the run open";
        EXPECT_TRUE(button_->isEnabled());
        ASSERT_NE(card(), nullptr);
        // Gives the card's appearance time to finish on the virtual clock before its backdrop is
        // checked.
        advance(400);
        drain();
        ASSERT_NE(backdrop(), nullptr);
        EXPECT_TRUE(backdrop()->isVisible());
        // The view is moved and not created anew, so the page keeps its state and the next message
        // still belongs to this run.
        EXPECT_EQ(view_->parentWidget(), card()->containerView.data()) << "the same view, now on the card";
        // The user's next attempt on the card passes.
        view_->didReceiveScriptMessage("AliyunCaptchaSuccess", Json::Value("{\"val\":\"second\"}"));
        ok_(Json::Value(Json::objectValue));
        ASSERT_EQ(done_.size(), 1u);
        EXPECT_TRUE(done_[0].ok);
        EXPECT_EQ(done_[0].result.asString(), "second");
        advance(400);
        drain();
        EXPECT_EQ(backdrop(), nullptr) << "the card went with the run";
        // The successful answer started a countdown on the shared button; stopping it gives the
        // next case an idle one.
        button_->stopCountdown();
    }
}

TEST_F(CodeSender, ClosingTheCardEndsTheRunAsCancelled)
{
    send("13800000000");
    view_->didReceiveScriptMessage("AliyunCaptchaFail", Json::Value(Json::objectValue));
    advance(400);
    drain();
    ASSERT_NE(card(), nullptr);
    // The card leaves 32 at both sides of the 800 wide area, which makes it 736 wide. Centred in a
    // height of 548 it starts at (548 - 220) / 2 = 164.
    EXPECT_EQ(card()->containerView->size(), QSize(800 - 64, 220));
    EXPECT_EQ(card()->containerView->geometry().topLeft(), QPoint(32, (548 - 220) / 2));
    EXPECT_EQ(card()->titleLabel->text().toStdString(), Text("SLIDER_VERIFICATION_SLIDER_TITLE"));
    // Card coordinates: x is 736 - 36 = 700, and with a width of 24 the button ends 12 short of
    // the right edge, the same as its distance from the top.
    EXPECT_EQ(card()->closeButton->geometry(), QRect(800 - 64 - 36, 12, 24, 24));
    // Inset by 20 on both sides, the captcha view is 736 - 40 = 696 wide.
    EXPECT_EQ(view_->geometry(), QRect(20, 112, 800 - 64 - 40, 36));
    EXPECT_FALSE(SaveScreen(mainWindow(), "code-sender-card-zh").empty());
    // Cleared here so that the check below sees just what closing the card reports.
    loading_.clear();
    click(card()->closeButton);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_FALSE(done_[0].ok);
    EXPECT_TRUE(done_[0].result.isNull());
    EXPECT_EQ(done_[0].message, Text("SLIDER_VERIFICATION_CANCELLED"));
    EXPECT_EQ(loading_, std::vector<bool>{false});
    EXPECT_TRUE(button_->isEnabled());
    advance(400);
    drain();
    EXPECT_EQ(backdrop(), nullptr);
}

// Checks both sides of the limit: nothing has completed after 9.9 seconds, and at 10.1 seconds the
// run has ended. Unlike a failed captcha, a timeout completes the run and does not leave it
// waiting on the card.
TEST_F(CodeSender, ASilentPageTimesOutAfterTenSeconds)
{
    send("13800000000");
    view_->didFinishNavigation();
    advance(9900);
    EXPECT_TRUE(done_.empty());
    advance(200);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_FALSE(done_[0].ok);
    EXPECT_EQ(done_[0].message, Text("SLIDER_VERIFICATION_ERROR_CAPTCHA_TIMEOUT"));
    EXPECT_EQ(loading_, (std::vector<bool>{true, false}));
    EXPECT_TRUE(button_->isEnabled());
    // The end of the load starts the ten seconds again, so time spent loading is not taken from
    // the user's time to solve the captcha.
    EXPECT_EQ(log_->count("启动阿里云验证超时定时器，时长: 10.0秒"), 2) << "at the load's start and its end";
    EXPECT_TRUE(log_->has("D 阿里云验证超时")) << log_->all();
}

// didFinishNavigation is not called here, so it is the timer started with the load that ends the
// run.
TEST_F(CodeSender, ALoadThatNeverEndsTimesOutToo)
{
    send("13800000000");
    advance(10100);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].message, Text("SLIDER_VERIFICATION_ERROR_CAPTCHA_TIMEOUT"));
}

TEST_F(CodeSender, ASecondRunHidesTheCardAndTheFirstNeverCompletes)
{
    int firstDone = 0;
    // Called directly and not through send, to give the first run its own completion counter. It
    // also passes a null loading callback, which must be accepted.
    ZovoVerificationCodeSender::sendVerificationCodeWithMobile("13800000000", "login", 7, false, button_, nullptr,
                                                               [&](bool, const Json::Value&, const std::string&) { ++firstDone; });
    // Copied because the second run's factory call overwrites view_, and the test has to see the
    // first view being destroyed.
    QPointer<ScriptedCaptchaView> first = view_;
    first->didReceiveScriptMessage("AliyunCaptchaFail", Json::Value(Json::objectValue));
    advance(400);
    drain();
    ASSERT_NE(backdrop(), nullptr);
    send("13900000000");
    advance(400);
    drain();
    EXPECT_EQ(backdrop(), nullptr) << "the first run's card is hidden";
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(view_.data(), nullptr);
    view_->didReceiveScriptMessage("AliyunCaptchaSuccess", Json::Value("{\"val\":\"v2\"}"));
    // The first run contributed no request, as its captcha never passed.
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].target, "13900000000");
    // A null result still counts as success: calling the success callback decides the outcome, not
    // the value it carries.
    ok_(Json::Value());
    EXPECT_EQ(firstDone, 0);
    ASSERT_EQ(done_.size(), 1u);

    // A code answer of a run that a new one replaced is dropped.
    send("13800000000");
    view_->didReceiveScriptMessage("AliyunCaptchaSuccess", Json::Value("{\"val\":\"v3\"}"));
    // Keeps the callback of the run that is about to be replaced, so its answer can arrive late,
    // after another run has begun.
    ApiSuccessBlock stale = ok_;
    send("13700000000");
    stale(Json::Value());
    // Still the one completion from before: the late answer neither completes its own run nor is
    // mistaken for the answer to the new one.
    EXPECT_EQ(done_.size(), 1u);
}

TEST_F(CodeSenderEn, TheCardInEnglish)
{
    send("13800000000");
    view_->didFailNavigation("404");
    advance(400);
    drain();
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->descriptionLabel->text().toStdString(), "Hold the slider and drag it all the way to the right.");
    EXPECT_FALSE(SaveScreen(mainWindow(), "code-sender-card-en").empty());
}

// Tests the message reader without a view. A body may be an object or a string of JSON; "[1]"
// parses but is no object, so it gives a bad token like the unparsable text. For a failure,
// "error" is preferred over "message", and a fixed text is used when neither is there.
TEST(CaptchaMessage, BodiesAndNamesAsTheViewReadsThem)
{
    struct Case {
        std::string name;
        Json::Value body;
        captcha::Reading::Kind kind;
        std::string token, reason;
    } cases[] = {
        {"AliyunCaptchaSuccess", [] { Json::Value v; v["val"] = "a"; return v; }(), captcha::Reading::kPassed, "a", ""},
        {"AliyunCaptchaSuccess", Json::Value("{\"val\":\"b\"}"), captcha::Reading::kPassed, "b", ""},
        {"AliyunCaptchaSuccess", Json::Value("[1]"), captcha::Reading::kBadToken, "", ""},
        {"AliyunCaptchaSuccess", Json::Value("not json"), captcha::Reading::kBadToken, "", ""},
        {"AliyunCaptchaSuccess", Json::Value(5), captcha::Reading::kBadToken, "", ""},
        {"AliyunCaptchaFail", Json::Value("{\"message\":\"m\"}"), captcha::Reading::kFailed, "", "m"},
        {"AliyunCaptchaFail", [] { Json::Value v; v["error"] = "e"; v["message"] = "m"; return v; }(), captcha::Reading::kFailed, "", "e"},
        {"AliyunCaptchaFail", Json::Value(), captcha::Reading::kFailed, "", "阿里云验证失败"},
        {"other", Json::Value(), captcha::Reading::kIgnored, "", ""},
        {"", Json::Value(), captcha::Reading::kIgnored, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        captcha::Reading r = captcha::Read(c.name, c.body, log);
        EXPECT_EQ(r.kind, c.kind) << c.name << " " << c.body.toStyledString();
        EXPECT_EQ(r.token, c.token);
        EXPECT_EQ(r.reason, c.reason);
        // The log stays empty for an empty name only. An unknown name such as "other" is ignored
        // as a result but still leaves a log entry.
        EXPECT_EQ(log.empty(), c.name.empty());
    }
    std::vector<std::string> log;
    captcha::Read("AliyunCaptchaSuccess", Json::Value("{\"val\":\"secret-token\"}"), log);
    // Looks through the whole log, since the token could slip in with the raw body as well as with
    // the value read from it.
    for (const std::string& l : log) EXPECT_EQ(l.find("secret-token"), std::string::npos) << l;
}

}  // namespace
