// The official-account window as a provider page opens it, over a scripted
// account manager: the unbound state with its QR code and reminder check,
// the bound state, unbinding, a failed QR code; and the bind-first notice.
#include <QApplication>
#include <QTest>

#include <gmock/gmock.h>

#include "app/api/api_start_up.h"
#include "app/api/base_http_request_mgr.h"
#include "app/api/fake_acc_mgr.h"
#include "app/api/tests/pipeline_support.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/storage/ruz_local_storage.h"
#include "app/security/wechat/ruz_wechat_account_bind_view_controller.h"
#include "app/security/wechat/unbind_wechat_view.h"
#include "app/shell/root_controller_registry.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "app/shell/scene_delegate.h"
#include "app/uikit/desk_bridge_loader.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/widgets/label_categories.h"
#include "app/widgets/tests/widget_screen.h"
#include "testing/webapi/webapi_server.h"

namespace {

using Answer = FakeAccMgr::OtpAnswer;

// Builds the success answer the scripted account manager gives back, with `reply` as its body.
Answer WechatOk(Json::Value reply)
{
    Answer a;
    a.kind = Answer::kSuccess;
    a.reply = std::move(reply);
    return a;
}

// Carries no reply body. The window passes null as the last argument of its requests, so neither
// the 500 nor the text is shown anywhere in it.
Answer WechatFail()
{
    Answer a;
    a.kind = Answer::kFail;
    a.code = 500;
    a.message = "down";
    return a;
}

// Despite its name, `hideUntil` is a length in seconds and not a moment: the window adds it to the
// current time, so 3600 means an hour from now.
Json::Value WechatState(bool bound, int64_t hideUntil)
{
    Json::Value v(Json::objectValue);
    v["is_bound"] = bound;
    v["hide_until"] = Json::Int64(hideUntil);
    return v;
}

// "url" is the key that qrMessageFromReply reads; a reply without a string there would give an
// empty code text.
Json::Value WechatQr(const std::string& url)
{
    Json::Value v(Json::objectValue);
    v["url"] = url;
    return v;
}

// Holds the global state the window needs: account manager, bridge factory, controller registry
// and scene delegate. A test scripts the answers first and calls open() second, because the window
// sends its requests as soon as its view loads.
class WechatWindow : public WidgetScreen {
protected:
    explicit WechatWindow(const char* locale = "zh_CN.UTF-8") : WidgetScreen(locale), acc_(std::make_shared<FakeAccMgr>())
    {
        prev_ = RuzAccMgr::install(acc_);
        acc_->setZovoAccount(true);
        DeskBridgeLoader::setFactoryForTesting(&bridges_);
        RootControllerRegistry::shared().clear();
        // The placeholders go in before the real window is registered, since registering puts it
        // in the place of its placeholder.
        RootControllerRegistry::shared().addPlaceholders();
        RegisterWechatAccountBindWindow();
        UIApplication::sharedApplication()->setSceneDelegate(std::make_shared<SceneDelegate>());
    }
    // Sessions are destroyed and the queue drained while the fake manager and the bridge factory
    // are still installed, so closing windows can still reach them. Only then are the globals
    // reset, and the earlier account manager goes back last.
    ~WechatWindow() override
    {
        UIApplication::sharedApplication()->destroyAllSessions();
        drain();
        RuzNewScenceManager::_windowSceneCache().clear();
        UIApplication::sharedApplication()->setSceneDelegate(nullptr);
        DeskBridgeLoader::setFactoryForTesting(nullptr);
        RootControllerRegistry::shared().clear();
        RuzAccMgr::install(prev_);
    }
    // One state answer but a list of code answers, since a test that unbinds makes the window ask
    // for a second code.
    void script(Json::Value state, std::vector<Answer> qr)
    {
        acc_->scriptOtp("getWechatBindInfo", {WechatOk(std::move(state))});
        acc_->scriptOtp("getWechatAccountQrcode", std::move(qr));
    }
    // Opens the window the way the app does, through the window manager, and returns its
    // controller, or null when no window came up. Callers assert on the result before using it.
    RuzWechatAccountBindViewController* open()
    {
        RuzNewScenceManager::openWechatAccountStatus();
        // Opening and the scripted answers pass through queued jobs. Each round runs what is due
        // and then moves the clock on by 300, so delayed jobs come due for the next round.
        for (int i = 0; i < 5; ++i) {
            drain();
            advance(300);
        }
        // Cleared first so that a failed opening returns null and not the window of an earlier
        // one.
        window_ = nullptr;
        // Windows are told apart by the object name that configSubviews gives the view. The loop
        // keeps the last match, so a test closes one window before it opens the next.
        for (UIWindow* w : UIApplication::sharedApplication()->windows())
            if (w->rootViewController() &&
                w->rootViewController()->view()->objectName() == RuzWechatAccountBindViewController::kIdentifier)
                window_ = w;
        // The result is dropped: a window that is not exposed in time does not fail the test here.
        if (window_) (void)QTest::qWaitForWindowExposed(window_);
        drain();
        return window_ ? qobject_cast<RuzWechatAccountBindViewController*>(window_->rootViewController()) : nullptr;
    }
    // Lets a test open the window again with a new script in the same run. Controllers from before
    // this call must not be used afterwards; take a new one from open().
    void closeWindow()
    {
        UIApplication::sharedApplication()->destroyAllSessions();
        drain();
        RuzNewScenceManager::_windowSceneCache().clear();
        window_ = nullptr;
    }
    // Gives one entry for each recorded call of `action`; the tests look only at how many there
    // are.
    std::vector<std::string> calls(const std::string& action)
    {
        std::vector<std::string> out;
        for (const auto& c : acc_->otpCalls())
            if (c.action == action) out.push_back(c.action);
        return out;
    }
    // Tells whether the label holds any picture at all, not whether it is the right code. A failed
    // request never sets a pixmap, so the label then stays without one.
    bool qrShown(RuzWechatAccountBindViewController* c)
    {
        return !c->sqrImage->pixmap().isNull() && c->sqrImage->pixmap().width() > 0;
    }
    // Needs a window found by open(). Pending events run first so that the saved picture has the
    // latest changes, and a failed save is reported without ending the test.
    void shot(const std::string& name)
    {
        QApplication::processEvents();
        EXPECT_FALSE(SaveScreen(window_, name).empty()) << name;
    }
    // The same clock the window stores moments by. Exact checks such as Now() + 86400 hold as long
    // as no second passes between the click and the check.
    static int64_t Now() { return RuzWechatAccountBindViewController::referenceNow(); }

    std::shared_ptr<FakeAccMgr> acc_;
    std::shared_ptr<RuzAccMgr> prev_;
    // DeskBridgeLoader keeps a plain pointer to this member, so the destructor has to take it back
    // before the member goes.
    RecordingDeskBridgeFactory bridges_;
    UIWindow* window_ = nullptr;
};

class WechatWindowEn : public WechatWindow {
protected:
    WechatWindowEn() : WechatWindow("en_US.UTF-8") {}
};

TEST_F(WechatWindow, UnboundShowsTheCodeAndTheCheckRemembersTheQuietTime)
{
    script(WechatState(false, 0), {WechatOk(WechatQr("https://peer.test/wechat/qr/abc"))});
    auto* c = open();
    ASSERT_NE(c, nullptr);
    // The unbound height, set by the scene as both minimum and maximum size.
    EXPECT_EQ(window_->size(), QSize(320, 352));
    EXPECT_EQ(c->bgColor(), QColor(41, 41, 41));
    EXPECT_TRUE(qrShown(c));
    EXPECT_TRUE(c->recentlyShowButton->isVisible());
    EXPECT_FALSE(c->recentlyShowButton->isSelected());
    EXPECT_FALSE(c->boundedView->isVisible());
    EXPECT_FALSE(c->bottomLabel->isVisible());
    EXPECT_EQ(c->recentlyShowButton->currentTitle(), QString::fromUtf8("近期不再提醒"));
    auto* bridge = dynamic_cast<RecordingDeskBridge*>(c->deskBridge());
    ASSERT_NE(bridge, nullptr);
    // A superset match: the order of the calls and any further ones do not matter.
    EXPECT_THAT(bridge->logForTesting()->calls,
                ::testing::IsSupersetOf({"hiddenWindowButton 2", "hiddenWindowButton 1", "alertLocate 0"}));
    shot("wechat-account-unbound-zh");

    click(c->recentlyShowButton);
    EXPECT_TRUE(c->recentlyShowButton->isSelected());
    // The scripted state names 0 seconds, so the default of one day applies: at 1000 the stored
    // moment would be 87400.
    EXPECT_EQ(RuzLocalStorage::wechatBindDismissedAt(), Now() + 86400);
    shot("wechat-account-ticked-zh");
    closeWindow();

    script(WechatState(false, 0), {WechatOk(WechatQr("https://peer.test/wechat/qr/def"))});
    c = open();
    ASSERT_NE(c, nullptr);
    // The new window has only the stored moment to go by, and that is still ahead of the clock.
    EXPECT_TRUE(c->recentlyShowButton->isSelected()) << "reopened within the day";
    click(c->recentlyShowButton);
    EXPECT_FALSE(c->recentlyShowButton->isSelected());
    // Zero is the reference date itself, in 2001, and so long past: clearing the check lets the
    // reminder return.
    EXPECT_EQ(RuzLocalStorage::wechatBindDismissedAt(), 0);
}

TEST_F(WechatWindow, TheServersQuietTimeAndANegativeOne)
{
    struct Case {
        int64_t hide;
        // What should be added to the current time: the server's 3600 is kept, while 0 and -20
        // both fall back to a day.
        int64_t ahead;
    } cases[] = {{3600, 3600}, {0, 86400}, {-20, 86400}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.hide);
        // The handler toggles the box, so it must start clear. With the moment of the previous
        // case still stored it would start ticked, and the call below would store 0.
        RuzLocalStorage::setWechatBindDismissedAt(0);
        script(WechatState(false, k.hide), {WechatOk(WechatQr("https://peer.test/wechat/qr/x"))});
        auto* c = open();
        ASSERT_NE(c, nullptr);
        c->recentlyShowButtonClick();
        EXPECT_EQ(RuzLocalStorage::wechatBindDismissedAt(), Now() + k.ahead);
        closeWindow();
    }
    // A stored moment in the past leaves the box clear.
    RuzLocalStorage::setWechatBindDismissedAt(Now() - 1);
    script(WechatState(false, 0), {WechatOk(WechatQr("https://peer.test/wechat/qr/x"))});
    auto* c = open();
    ASSERT_NE(c, nullptr);
    // The box is ticked while now <= stored, so a moment equal to now would still tick it; one
    // second earlier is the nearest that does not.
    EXPECT_FALSE(c->recentlyShowButton->isSelected());
}

// Two codes are scripted because a successful unbind runs both requests again.
TEST_F(WechatWindow, BoundThenUnbindRedrawsUnboundWithANewCode)
{
    script(WechatState(true, 0), {WechatOk(WechatQr("https://peer.test/wechat/qr/one")),
                                  WechatOk(WechatQr("https://peer.test/wechat/qr/two"))});
    auto* c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(window_->size(), QSize(320, 396));
    EXPECT_TRUE(c->boundedView->isVisible());
    EXPECT_TRUE(c->bottomLabel->isVisible());
    EXPECT_FALSE(c->recentlyShowButton->isVisible());
    EXPECT_EQ(c->unbindButton->currentTitle(), QString::fromUtf8("解除绑定"));
    // Kept as an image so that it can be compared after the label has been given the next code.
    const QImage before = c->sqrImage->pixmap().toImage();
    shot("wechat-account-bound-zh");

    // The state is scripted again because the window does not stop at the reply to the delete: it
    // asks for the state once more and redraws from that answer.
    acc_->scriptOtp("deleteWechatAccount", {WechatOk(WechatState(false, 0))});
    acc_->scriptOtp("getWechatBindInfo", {WechatOk(WechatState(false, 0))});
    click(c->unbindButton);
    // The answer to the delete starts two new requests, whose answers need further turns of the
    // queue.
    for (int i = 0; i < 3; ++i) drain();
    EXPECT_EQ(calls("deleteWechatAccount").size(), 1u);
    // One request from opening the window and one after the unbind.
    EXPECT_EQ(calls("getWechatBindInfo").size(), 2u);
    EXPECT_EQ(calls("getWechatAccountQrcode").size(), 2u);
    EXPECT_EQ(window_->size(), QSize(320, 352));
    EXPECT_TRUE(c->recentlyShowButton->isVisible());
    EXPECT_FALSE(c->boundedView->isVisible());
    EXPECT_NE(c->sqrImage->pixmap().toImage(), before) << "a fresh code";
}

// The two requests stand alone: a failed code must not hide the state, and a failed state must
// leave the controls as they were built, hidden.
TEST_F(WechatWindow, FailuresKeepWhatTheWindowShows)
{
    script(WechatState(false, 0), {WechatFail()});
    auto* c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(qrShown(c)) << "the image stays empty";
    EXPECT_TRUE(c->recentlyShowButton->isVisible()) << "the state still shows";
    shot("wechat-account-qr-failed-zh");
    closeWindow();

    acc_->scriptOtp("getWechatBindInfo", {WechatFail()});
    acc_->scriptOtp("getWechatAccountQrcode", {WechatFail()});
    c = open();
    ASSERT_NE(c, nullptr);
    // reloadSubview runs only on a state answer, so without one neither the bound nor the unbound
    // controls appear.
    EXPECT_FALSE(c->recentlyShowButton->isVisible());
    EXPECT_FALSE(c->boundedView->isVisible());
    EXPECT_FALSE(c->bottomLabel->isVisible());
    acc_->scriptOtp("deleteWechatAccount", {WechatFail()});
    // Counted beforehand, since opening the windows has already made such requests.
    const size_t loads = calls("getWechatBindInfo").size();
    // Called directly, because the button sits in the hidden bound view and cannot be clicked.
    c->unbindButtonClick();
    drain();
    EXPECT_EQ(calls("getWechatBindInfo").size(), loads) << "a failed unbind loads nothing";
}

TEST_F(WechatWindowEn, StatesInEnglish)
{
    script(WechatState(false, 0), {WechatOk(WechatQr("https://peer.test/wechat/qr/en"))});
    auto* c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->recentlyShowButton->currentTitle(), "Don't remind me for a while");
    shot("wechat-account-unbound-en");
    // The moment stored here does not touch the bound states below, which hide the check.
    c->recentlyShowButtonClick();
    shot("wechat-account-ticked-en");
    closeWindow();
    script(WechatState(true, 0), {WechatOk(WechatQr("https://peer.test/wechat/qr/en2"))});
    c = open();
    ASSERT_NE(c, nullptr);
    shot("wechat-account-bound-en");
    closeWindow();
    script(WechatState(true, 0), {WechatFail()});
    c = open();
    ASSERT_NE(c, nullptr);
    shot("wechat-account-qr-failed-en");
}

// The same window with the requests going to the test peer over TLS on
// loopback, alice's maker-account token one it issued.
class WechatWindowPeer : public WechatWindow {
protected:
    static void SetUpTestSuite() { pki_.Make(); }
    static void TearDownTestSuite() { pki_.Free(); }
    void SetUp() override
    {
        // Domain state is shared by the whole process, so it is reset here and again in TearDown.
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
        std::string error;
        ASSERT_TRUE(apitest::StartPeer(peer_, pki_, std::string(ZV_SOURCE_ROOT) + "/testing/fixtures/webapi_fixture.json",
                                       error))
            << error;
        // Comes after StartPeer, because the settings need the address the peer listens on and the
        // CA file made for the suite.
        settings_ = std::make_unique<ScopedSeam<ProviderSettings>>(
            std::make_shared<ProviderSettings>(apitest::PeerSettings(peer_.authority(), pki_.ca->CAFile())));
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(true);
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);
        RuzApiStartUp();
        token_ = peer_.api().IssueTokens("alice").first;
        acc_->signIn(token_, token_);
        // From here the fake passes the WeChat requests on to the API, which is why the peer tests
        // script no answers.
        acc_->forwardWechatToApi(true);
    }
    // The window closes before the peer stops, so no open window is left asking a stopped server.
    // The settings stay in place until the end.
    void TearDown() override
    {
        closeWindow();
        peer_.Stop();
        RuzApiMgr::setPrivateDomainSource(nullptr);
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
        settings_.reset();
    }
    RuzWechatAccountBindViewController* openAndWait()
    {
        RuzWechatAccountBindViewController* c = open();
        if (!c) return nullptr;
        // The answers can come in either order, so both are awaited. A timeout is not reported
        // here, which is why the tests assert on wechatModel afterwards.
        until([c] { return c->wechatModel.has_value() && !c->qrMessage.isEmpty(); });
        drain();
        return c;
    }
    // The main queue and its delayed jobs (a request waiting for the
    // domain list looks again half a second later) until `done`.
    bool until(const std::function<bool()>& done)
    {
        return PumpUntil(
            [this] {
                drain();
                advance(100);
            },
            done, 10000);
    }

    // Static because the certificates are made once and shared by all the tests of the suite.
    static inline apitest::PeerPki pki_;
    ScopedSeam<Reachability, FakeReachability> reach_{std::make_shared<FakeReachability>(true)};
    zv_test::WebApiServer peer_;
    // Built in SetUp and not with the fixture, since the peer's address is known only once it
    // runs.
    std::unique_ptr<ScopedSeam<ProviderSettings>> settings_;
    std::string token_;
};

// Follows the whole path against the peer: unbound, the code fetched as a phone would, bound on
// reopening, and unbound again with another code.
TEST_F(WechatWindowPeer, ScannedReopenedBoundThenUnbindGivesANewCode)
{
    auto* c = openAndWait();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->wechatModel);
    EXPECT_FALSE(c->wechatModel->is_bound);
    EXPECT_EQ(window_->size(), QSize(320, 352));
    EXPECT_TRUE(qrShown(c));
    EXPECT_FALSE(c->recentlyShowButton->isSelected());
    const std::string first = c->qrMessage.toStdString();
    ASSERT_NE(first.find("/wechat/qr/"), std::string::npos) << first;
    EXPECT_EQ(peer_.api().ReceivedOn("/v1/user-info/wechat-binding-status").size(), 1u);

    // The phone scans the code on screen.
    EXPECT_EQ(peer_.api().Handle({"GET", first.substr(first.find("/wechat/qr/")), "", {}, ""}).status, 200);
    // An open window does not ask again by itself, so the new binding shows only after it is
    // reopened.
    closeWindow();
    c = openAndWait();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->wechatModel);
    EXPECT_TRUE(c->wechatModel->is_bound);
    EXPECT_EQ(window_->size(), QSize(320, 396));
    EXPECT_TRUE(c->boundedView->isVisible());
    const std::string second = c->qrMessage.toStdString();

    click(c->unbindButton);
    // Waits for the new code text and for the unbound height, as they come from two separate
    // answers.
    ASSERT_TRUE(until([&] { return c->qrMessage.toStdString() != second && window_->size() == QSize(320, 352); }));
    const auto deletes = peer_.api().ReceivedOn("/v1/user-info/wechat-unbind");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].method, "DELETE");
    EXPECT_EQ(deletes[0].header("Authorization"), "Bearer " + token_);
    EXPECT_FALSE(c->wechatModel->is_bound);
    EXPECT_TRUE(c->recentlyShowButton->isVisible());
    EXPECT_FALSE(c->boundedView->isVisible());
}

// Uses open() and not openAndWait(), which would wait its full time for a code text that never
// comes.
TEST_F(WechatWindowPeer, AFailedCodeLeavesTheImageEmptyWhileTheStateShows)
{
    peer_.api().SetOverride("GET", "/v1/user-info/wechat-qrcode", 500, "{\"message\":\"down\"}");
    auto* c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(until([c] { return c->wechatModel.has_value(); }));
    ASSERT_TRUE(until([this] { return !peer_.api().ReceivedOn("/v1/user-info/wechat-qrcode").empty(); }));
    // The request has reached the peer, but its answer may still be on its way through the queue.
    for (int i = 0; i < 3; ++i) drain();
    EXPECT_FALSE(qrShown(c));
    EXPECT_TRUE(c->recentlyShowButton->isVisible());
}

// Records which notices report their closing, so a test can see that it happened exactly once and
// for the right view.
class NoticeDelegate : public UnbindWechatViewDelegate {
public:
    void unbindWechatViewColse(UnbindWechatView* view) override { closed.push_back(view); }
    std::vector<UnbindWechatView*> closed;
};

// Shows the notice, presses its back button and checks that it reports once and is then deleted.
// `S` must offer root, mainWindow, click and drain publicly.
template <typename S>
void NoticeShows(S& s, const std::string& name, const QString& text)
{
    QWidget* host = s.root()->view();
    auto* notice = new UnbindWechatView(host);
    notice->move(240, 184);
    notice->show();
    NoticeDelegate d;
    notice->setDelegate(&d);
    EXPECT_EQ(plainText(notice->conetentLabel), text);
    EXPECT_EQ(notice->backButton->objectName(), "unbindWechatBackButton");
    QApplication::processEvents();
    EXPECT_FALSE(SaveScreen(s.mainWindow(), name).empty());
    // The guarded pointer turns null when the widget is deleted. After the click the plain
    // `notice` is used only as an address to compare.
    QPointer<UnbindWechatView> gone(notice);
    S::click(notice->backButton);
    EXPECT_EQ(d.closed, std::vector<UnbindWechatView*>{notice});
    // Deletion may be immediate or deferred; both pass here, and the drain below finishes a
    // deferred one.
    EXPECT_TRUE(gone.isNull() || gone->parentWidget() == nullptr) << "out of its superview";
    s.drain();
    EXPECT_TRUE(gone.isNull());
}

// The using lines make the helpers public, since NoticeShows is a free function and not a member
// of the fixture.
class UnbindNotice : public WidgetScreen {
public:
    UnbindNotice() : WidgetScreen("zh_CN.UTF-8") {}
    using WidgetScreen::click;
    using WidgetScreen::drain;
    using WidgetScreen::mainWindow;
    using WidgetScreen::root;
};

class UnbindNoticeEn : public WidgetScreen {
public:
    UnbindNoticeEn() : WidgetScreen("en_US.UTF-8") {}
    using WidgetScreen::click;
    using WidgetScreen::drain;
    using WidgetScreen::mainWindow;
    using WidgetScreen::root;
};

TEST_F(UnbindNotice, BackRemovesItAndTellsTheDelegate)
{
    NoticeShows(*this, "unbind-wechat-notice-zh", QString::fromUtf8("请先绑定微信，再使用此功能"));
    // Without a delegate the back button only removes it.
    auto* lone = new UnbindWechatView(root()->view());
    QPointer<UnbindWechatView> gone(lone);
    // Calls the handler directly, as this notice was never shown; draining lets a deferred
    // deletion finish.
    lone->backButtonClick();
    drain();
    EXPECT_TRUE(gone.isNull());
}

TEST_F(UnbindNoticeEn, InEnglish)
{
    NoticeShows(*this, "unbind-wechat-notice-en", "Please bind WeChat first to use this feature");
}

}  // namespace
