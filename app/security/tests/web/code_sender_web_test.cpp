// The code sender on the real page engine against the test peer on loopback:
// the captcha page (served as web.test by a TLS front of the peer, which the
// engine trusts) posts a token the peer issued, the code request goes to the
// peer itself; pages a test puts in its place fail, post a text body or a
// numeric "val".
#include <QApplication>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "app/api/base_http_request_mgr.h"
#include "app/api/tests/pipeline_support.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/seam.h"
#include "app/security/captcha/zovo_slider_verification_alert.h"
#include "app/security/captcha/zovo_verification_code_sender.h"
#include "app/shell/web/tests/web_test_env.h"
#include "app/testkit/recording_logger.h"
#include "app/testkit/screen.h"
#include "app/widgets/countdown_button.h"
#include "testing/webapi/user_code_api.h"
#include "testing/webapi/webapi_server.h"

namespace {

using webtest::Wait;

// The arguments of one call of the sender's completion. They are kept in a vector so that a test
// can also see that it was called once, or not yet.
struct SenderDone {
    bool ok = false;
    Json::Value result;
    std::string message;
};

class CodeSenderWeb : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki_.Make(); }
    static void TearDownTestSuite() { pki_.Free(); }
    void SetUp() override
    {
        // The skip leaves SetUp at once with up_ still false, which tells TearDown that there is
        // nothing to take down.
        if (!webtest::TlsTrusted()) GTEST_SKIP() << "no trusted test CA for the page engine: " << webtest::TlsProblem();
        std::string error;
        ASSERT_TRUE(apitest::StartPeer(peer_, pki_, std::string(ZV_SOURCE_ROOT) + "/testing/fixtures/webapi_fixture.json",
                                       error))
            << error;
        // The page engine knows the peer as web.test (the engine's own CA).
        zv_test::TestHttpServer::Options o;
        o.tls = true;
        o.cert_pem = webtest::LeafCertPem();
        o.key_pem = webtest::LeafKeyPem();
        // The front passes each request to the peer's own handler in this process. Replies set
        // with SetOverride and the requests listed by ReceivedOn therefore work for the page
        // engine's traffic too.
        front_.SetHandler([this](const zv_test::ReceivedRequest& r) {
            zv_test::WebReply reply = peer_.api().Handle({r.method_text, r.path, r.query, r.headers, r.body});
            return zv_test::ScriptedReply::Make(reply.status, reply.body, {}, reply.content_type);
        });
        ASSERT_TRUE(front_.Start(o, error)) << error;
        // Both servers must be running by now, because the settings contain the addresses and
        // ports they were given.
        Json::Value v = apitest::PeerSettings(peer_.authority(), pki_.ca->CAFile());
        v["seccode_api_host"] = peer_.authority();
        v["captcha_scene_id"] = "zv-test-scene";
        v[ZovoSliderCaptchaView::kHostSetting] = "web.test:" + std::to_string(front_.port());
        settings_ = std::make_unique<ScopedSeam<ProviderSettings>>(std::make_shared<ProviderSettings>(v));
        bundle_ = std::make_unique<ScopedSeam<Bundle>>(BundleForLocale("zh_CN.UTF-8"));
        // Switched after the new settings are in place, so that the request manager takes up this
        // peer's CA and not that of an earlier test.
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(true);
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);
        log_ = std::make_shared<RecordingLogger>();
        Logger::setLogger(log_);
        host_ = std::make_unique<QWidget>();
        host_->setObjectName("CodeSenderHost");
        host_->resize(800, 548);
        // The rule names the host widget by its object name, so the dark background does not
        // spread to the button or the card inside it.
        host_->setStyleSheet("QWidget#CodeSenderHost { background: rgb(18,18,18); }");
        host_->show();
        (void)QTest::qWaitForWindowExposed(host_.get());
        host_->activateWindow();
        button_ = new ZovoCountdownButton(host_.get());
        button_->setGeometry(520, 240, 200, 36);
        button_->show();
        up_ = true;
    }
    void TearDown() override
    {
        if (!up_) return;
        // The sender goes first, while the host widget, the servers and the settings it may still
        // use exist. The settings go last.
        ZovoVerificationCodeSender::cleanupSharedInstance();
        // The condition is never true, so this simply lets the event loop run for the full 500 ms.
        Wait([] { return false; }, 500);
        host_.reset();
        Logger::setLogger(nullptr);
        front_.Stop();
        peer_.Stop();
        bundle_.reset();
        settings_.reset();
    }
    // Starts one send and returns at once. The callbacks only record into loading_ and done_, so
    // each test waits for the entry it needs and then checks the order and the count.
    void send(const std::string& mobile, bool voice)
    {
        ZovoVerificationCodeSender::sendVerificationCodeWithMobile(
            mobile, "sms-login", 7, voice, button_, [this](bool busy) { loading_.push_back(busy); },
            [this](bool ok, const Json::Value& result, const std::string& message) {
                done_.push_back({ok, result, message});
            });
    }
    // An issued token, taken from the peer's own captcha page.
    std::string issuedToken()
    {
        const std::string page = peer_.api().Handle({"GET", "/AliyunCaptcha", "", {}, ""}).body;
        // The marker is six characters long, so the token starts at at + 6 and runs to the next
        // single quote. A page without the marker gives an empty string, which the caller asserts
        // against.
        const size_t at = page.find("{val:'");
        return at == std::string::npos ? std::string() : page.substr(at + 6, page.find('\'', at + 6) - at - 6);
    }
    // Replaces the captcha page until the next override. The script runs 50 ms after the load
    // event, so the page counts as loaded before it posts a message or navigates away.
    void pageInPlace(const std::string& script)
    {
        peer_.api().SetOverride("GET", "/AliyunCaptcha", 200,
                                "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>captcha<script>"
                                "window.addEventListener('load',function(){setTimeout(function(){" +
                                    script + "},50);});</script></body></html>");
    }
    // Null until the card has been built, so waits check the pointer before the visibility.
    QWidget* backdrop() { return host_->findChild<QWidget*>("sliderVerificationBackdrop"); }

    static inline apitest::PeerPki pki_;
    zv_test::WebApiServer peer_;
    zv_test::TestHttpServer front_;
    std::unique_ptr<ScopedSeam<ProviderSettings>> settings_;
    std::unique_ptr<ScopedSeam<Bundle>> bundle_;
    std::shared_ptr<RecordingLogger> log_;
    std::unique_ptr<QWidget> host_;
    // The button belongs to host_ and is deleted with it. The guarded pointer then turns null.
    QPointer<ZovoCountdownButton> button_;
    std::vector<bool> loading_;
    std::vector<SenderDone> done_;
    bool up_ = false;
};

TEST_F(CodeSenderWeb, ThePeersPagePassesAndTheCodeGoesOutWithItsToken)
{
    for (bool voice : {false, true}) {
        SCOPED_TRACE(voice);
        loading_.clear();
        done_.clear();
        log_->clear();
        peer_.api().ClearReceived();
        send("13800000001", voice);
        ASSERT_TRUE(Wait([this] { return !done_.empty(); }, 20000)) << log_->all();
        // Compare the failing page below, which gives only true and false. The second true is
        // therefore reported only when the captcha has passed.
        EXPECT_EQ(loading_, (std::vector<bool>{true, true, false}));
        ASSERT_EQ(done_.size(), 1u);
        EXPECT_TRUE(done_[0].ok) << done_[0].message;
        // On success the result is the captcha token itself, and the request to the peer must
        // carry that same token.
        const std::string token = done_[0].result.asString();
        EXPECT_EQ(token.rfind("cap-", 0), 0u) << token;
        const auto sent = peer_.api().ReceivedOn("/seccode/mobile");
        ASSERT_EQ(sent.size(), 1u);
        const Json::Value b = sent[0].json();
        EXPECT_EQ(b["length"].asInt(), 6);
        EXPECT_EQ(b["target"].asString(), "13800000001");
        // The checksum is worked out again with the peer's own function, from the service, the
        // number and the timestamp that this request carried.
        EXPECT_EQ(b["checksum"].asString(),
                  zv_test::UserCodeApi::SeccodeChecksum("sms-login", "13800000001", b["timestamp"].asInt64()));
        EXPECT_EQ(b["send_voice_confirm"].asInt(), voice ? 1 : 0);
        EXPECT_EQ(b["aliyun_captcha_sceneid"].asString(), "zv-test-scene");
        EXPECT_EQ(b["aliyun_captcha_response"].asString(), token);
        EXPECT_TRUE(button_->isCountingDown());
        EXPECT_EQ(log_->count(token), 0) << "the token is logged redacted";
        EXPECT_EQ(log_->count("阿里云验证页面加载完成"), 1);
        // The page's requests carry the captcha's own agent.
        const auto pages = peer_.api().ReceivedOn("/AliyunCaptcha");
        ASSERT_FALSE(pages.empty());
        EXPECT_NE(pages.back().header("User-Agent").find(" Language/"), std::string::npos)
            << pages.back().header("User-Agent");
        // Otherwise the countdown of the first round would still run and could satisfy the check
        // in the second.
        button_->stopCountdown();
    }
}

TEST_F(CodeSenderWeb, AFailingPageShowsTheCardWhoseCloseCancels)
{
    pageInPlace("window.webkit.messageHandlers.AliyunCaptchaFail.postMessage({error:'slide failed'});");
    send("13800000001", false);
    ASSERT_TRUE(Wait([this] { return backdrop() && backdrop()->isVisible(); }, 20000)) << log_->all();
    // A failed captcha does not end the send. The busy state is lifted and the button works again,
    // but the completion waits until the user deals with the card.
    EXPECT_TRUE(done_.empty());
    EXPECT_EQ(loading_, (std::vector<bool>{true, false}));
    EXPECT_TRUE(button_->isEnabled());
    EXPECT_EQ(log_->count("阿里云验证失败: slide failed"), 1);
    // Gives the card time to settle before the picture is taken.
    Wait([] { return false; }, 600);
    EXPECT_FALSE(SaveScreen(host_.get(), "code-sender-web-card-zh").empty());
    auto* close = host_->findChild<QWidget*>("sliderVerificationClose");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    // There is no wait after the click, so closing the card must report the cancellation directly
    // from the click.
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_FALSE(done_[0].ok);
    EXPECT_EQ(done_[0].message, ZovoVerificationCodeSender::sliderText("SLIDER_VERIFICATION_CANCELLED"));
    EXPECT_TRUE(peer_.api().ReceivedOn("/seccode/mobile").empty());
}

TEST_F(CodeSenderWeb, ATextBodyPassesANumericValShowsTheCard)
{
    // Has to come before pageInPlace, because the token is read from the peer's own page, which
    // the override then hides.
    const std::string token = issuedToken();
    ASSERT_FALSE(token.empty());
    // JSON.stringify makes the message body a text instead of an object, so the sender has to
    // parse it to find "val".
    pageInPlace("window.webkit.messageHandlers.AliyunCaptchaSuccess.postMessage(JSON.stringify({val:'" + token + "'}));");
    send("13800000001", false);
    ASSERT_TRUE(Wait([this] { return !done_.empty(); }, 20000)) << log_->all();
    EXPECT_TRUE(done_[0].ok) << done_[0].message;
    EXPECT_EQ(done_[0].result.asString(), token);

    done_.clear();
    // The page reports success, but a "val" that is a number is no token. It must lead to the
    // card, with no completion.
    pageInPlace("window.webkit.messageHandlers.AliyunCaptchaSuccess.postMessage({val:7});");
    send("13800000001", false);
    ASSERT_TRUE(Wait([this] { return backdrop() && backdrop()->isVisible(); }, 20000)) << log_->all();
    EXPECT_TRUE(done_.empty());
    EXPECT_EQ(log_->count("阿里云验证成功但val格式错误"), 1);
}

TEST_F(CodeSenderWeb, AnErrorPageIsAPageFailureAndShowsTheCard)
{
    // The reply has a body the engine could display, so it is the status 500 that must make this a
    // failed navigation.
    peer_.api().SetOverride("GET", "/AliyunCaptcha", 500, "<!DOCTYPE html><html><body>down</body></html>");
    send("13800000001", false);
    ASSERT_TRUE(Wait([this] { return backdrop() && backdrop()->isVisible(); }, 20000)) << log_->all();
    EXPECT_TRUE(done_.empty());
    EXPECT_TRUE(button_->isEnabled());
    EXPECT_EQ(log_->count("阿里云验证页面导航失败: "), 1) << log_->all();
}

TEST_F(CodeSenderWeb, TheViewGoesOnlyToThePagesOrigin)
{
    // The port and path are those of the real page and the front would answer there too. Only the
    // host name differs, so the refusal must rest on the origin.
    const std::string elsewhere = "https://evil.test:" + std::to_string(front_.port()) + "/AliyunCaptcha";
    pageInPlace("location.href='" + elsewhere + "';");
    send("13800000001", false);
    ASSERT_TRUE(Wait([this] { return backdrop() && backdrop()->isVisible(); }, 20000)) << log_->all();
    EXPECT_TRUE(done_.empty());
    // The expected text stops at the colon because the port changes from run to run.
    EXPECT_EQ(log_->count("阿里云验证页面导航失败: refused address https://evil.test:"), 1) << log_->all();
}

}  // namespace
