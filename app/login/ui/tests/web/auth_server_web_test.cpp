// The fast-login consent window as the daemon's event opens it: the
// provider's page (served over the web suites' HTTPS peer as web.test)
// answers through its two messages, the window sends one answer and closes
// after the reply; the user's close says no; a replaced window says nothing;
// posts and navigations from another origin change nothing.
#include <QWebEngineView>

#include <algorithm>

#include "app/foundation/platform/provider_settings.h"
#include "app/login/ui/ruz_auth_server_view_controller.h"
#include "app/login/ui/tests/web/login_web_window.h"
#include "app/shell/web/ruz_web_page.h"
#include "app/testkit/screen.h"

namespace {

using webtest::Wait;

// Opens the consent window through the window manager and plays the daemon's side of the exchange.
// The page's buttons post a message, the controller turns it into an RPC with a yes or no in
// "res", and the recorder keeps that call together with its completion. Nothing is answered until
// the test runs the completion, so the state between request and reply can be examined. The
// fixture points the passport host at the local HTTPS peer and must put the settings back
// afterwards.
struct AuthRpc {
    std::string method;
    Json::Value params;
    RpcCompletion complete;
};

// Stands in for the provider's page. The button ids are what the tests click through script, and
// the two handler names must match those the controller accepts.
const char* kConsentPage =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Fast login</title></head>"
    "<body style='margin:0;font:15px sans-serif;background:#fff;color:#223'>"
    "<div style='display:flex;flex-direction:column;align-items:center;justify-content:center;height:540px'>"
    "<h2>Sign in to the provider's page?</h2><p>A web page asks to sign in with this desktop's account.</p>"
    "<div><button id='confirm' onclick=\"window.webkit.messageHandlers.fast_login_confirm.postMessage({})\" "
    "style='padding:8px 24px;background:#2a6af5;color:#fff;border:0;border-radius:4px'>Allow</button> "
    "<button id='cancel' onclick=\"window.webkit.messageHandlers.fast_login_cancel.postMessage({})\" "
    "style='padding:8px 24px'>Cancel</button></div></div></body></html>";

class FastLoginWindow : public loginweb::LoginWebWindow<RuzAuthServerViewController> {
protected:
    void SetUp() override
    {
        WebPages::SetUp();
        // A skipped test returns before setUpWindows sets up_, so TearDown knows that there are no
        // settings or recorder to undo.
        if (IsSkipped())
            return;
        setUpWindows({{"/fast_login_auth.html", kConsentPage}});
        saved_ = ProviderSettings::Current();
        // The test settings start as a copy of the current ones with just the passport host
        // changed. The peer's port is known only at run time, so it is added here.
        Json::Value settings = saved_->All();
        settings[RuzAuthServerViewController::kPassportHostSetting] = "web.test:" + std::to_string(tls_->port());
        ProviderSettings::Install(std::make_shared<ProviderSettings>(settings));
        RuzAuthServerViewController::setRpcCallForTesting(
            [this](const std::string& method, const RpcParams& params, RpcCompletion complete) {
                // The completion is moved into the record, so the window hears no reply until a
                // test calls it.
                calls.push_back({method, params.ToJson(), std::move(complete)});
            });
    }
    void TearDown() override
    {
        // The recorder captures this fixture, so it is dropped before the base class destroys the
        // windows and the fixture itself goes away.
        if (up_) {
            RuzAuthServerViewController::setRpcCallForTesting(nullptr);
            ProviderSettings::Install(saved_);
        }
        LoginWebWindow::TearDown();
    }

    // Opens the window as event 151 does and waits for the page's handlers.
    static UIWindow* open()
    {
        // The path is checked first because a blank starting page can also report itself complete.
        // Evaluate gives its result as JSON text, hence the quotes inside the expected strings.
        // The base class waits up to 5 seconds for the window and 15 for this condition, and gives
        // null if either runs out.
        return LoginWebWindow::open([] { RuzNewScenceManager::openAuthServer(); }, [](RuzAuthServerViewController* c) {
            return c->page() && c->page()->url().path() == "/fast_login_auth.html" &&
                   webtest::Evaluate(c->page(), "document.readyState") == "\"complete\"" &&
                   webtest::Evaluate(c->page(), "typeof window.webkit.messageHandlers.fast_login_confirm") ==
                       "\"object\"";
        });
    }
    // The scripts passed in end with 1, so their value is a plain number and not whatever a click
    // or a post returns.
    static std::string js(UIWindow* w, const std::string& script)
    {
        return webtest::Evaluate(controller(w)->page(), script);
    }

    std::vector<AuthRpc> calls;
    std::shared_ptr<ProviderSettings> saved_;
};

TEST_F(FastLoginWindow, OpensFixedCentredInFrontWithoutZoomOrMinimiseOnTheConsentPage)
{
    UIWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(440, 580));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(w->minimumSize(), QSize(440, 580));
    EXPECT_EQ(w->maximumSize(), QSize(440, 580));
    for (const char* call : {"hiddenWindowButton 2", "hiddenWindowButton 1", "alertLocate 0", "makeKeyAndOrderFront"})
        EXPECT_TRUE(bridgeSaw(w, call)) << call;
    QWebEngineView* view = controller(w)->webView();
    EXPECT_EQ(view->objectName(), "fastLoginWebView");
    // The web view starts 28 pixels down and fills the rest, so it is 552 high in a window of 580.
    EXPECT_EQ(view->geometry().top(), 28);
    EXPECT_EQ(view->height(), 580 - 28);
    EXPECT_EQ(controller(w)->page()->url().query().toStdString(), "brand=ruz");
    // A condition that never holds makes Wait a plain pause, here 300 ms for the page to paint
    // before the picture is taken.
    Wait([] { return false; }, 300);
    EXPECT_FALSE(SaveScreen(w, "login-fast-login-consent").empty());
}

TEST_F(FastLoginWindow, EachAnswerGoesOnceAndTheWindowClosesAfterTheReply)
{
    struct Case {
        const char* name;
        std::function<void(UIWindow*)> act;
        bool res;
    };
    const std::vector<Case> cases = {
        {"confirm", [](UIWindow* w) { js(w, "document.getElementById('confirm').click(); 1"); }, true},
        {"cancel", [](UIWindow* w) { js(w, "document.getElementById('cancel').click(); 1"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous round's answered call, so that a count of 1 below means this window's
        // own request.
        calls.clear();
        UIWindow* w = open();
        ASSERT_NE(w, nullptr);
        c.act(w);
        ASSERT_TRUE(Wait([&] { return calls.size() == 1; }, 5000));
        EXPECT_EQ(calls[0].method, "SetAuthLocalServerAuthConfrim");
        EXPECT_EQ(calls[0].params["res"], Json::Value(c.res));
        EXPECT_EQ(windows().size(), 1u) << "open until the reply";
        // A second press and the user's close after it send nothing more.
        c.act(w);
        // The pause gives an unwanted second request time to arrive, as its absence could not be
        // seen straight after the click.
        Wait([] { return false; }, 200);
        Json::Value reply(Json::objectValue);
        reply["return"] = true;
        calls[0].complete(reply);
        EXPECT_TRUE(Wait([&] { return windows().empty(); }, 5000)) << "closed after the reply";
        EXPECT_EQ(calls.size(), 1u);
    }
    EXPECT_TRUE(logged("[AuthServer] RPC 调用完成 - confirm: {\"res\":true}"));
}

TEST_F(FastLoginWindow, TheUsersCloseAnswersNoOnceAndAReplacedWindowNothing)
{
    UIWindow* w = open();
    ASSERT_NE(w, nullptr);
    w->close();
    ASSERT_TRUE(Wait([&] { return calls.size() == 1; }, 3000));
    EXPECT_EQ(calls[0].params["res"], Json::Value(false));
    // The reply comes after the window was closed by the user, and it must not set off a second
    // answer.
    calls[0].complete(Json::Value(Json::objectValue));
    Wait([] { return false; }, 200);
    EXPECT_EQ(calls.size(), 1u);

    calls.clear();
    UIWindow* first = open();
    ASSERT_NE(first, nullptr);
    // The helper compares against the windows known before the call, so it returns the new window
    // even if the first is still visible at that moment.
    UIWindow* second = open();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    Wait([] { return false; }, 200);
    EXPECT_TRUE(calls.empty()) << "the replaced window answers nothing";
    EXPECT_EQ(windows().size(), 1u);
    // The replacement still gives its own answer, so silence from the first window does not use up
    // the second one's.
    js(second, "document.getElementById('confirm').click(); 1");
    ASSERT_TRUE(Wait([&] { return calls.size() == 1; }, 3000));
    EXPECT_EQ(calls[0].params["res"], Json::Value(true));
}

TEST_F(FastLoginWindow, PostsAndNavigationsFromAnotherOriginAndOtherNamesChangeNothing)
{
    UIWindow* w = open();
    ASSERT_NE(w, nullptr);
    RuzAuthServerViewController* c = controller(w);
    // Both addresses use the same port, so this one differs from the page's own origin in the host
    // alone.
    const std::string evil = "https://evil.test:" + std::to_string(tls_->port());
    const std::string own = "https://web.test:" + std::to_string(tls_->port());
    // As the bridge would hand them over from another page or a frame.
    c->scriptProxy()->receive("fast_login_confirm", "{}", evil, true);
    // The right origin is not enough: this post is marked as coming from a frame. The next one
    // comes from the main frame but over http, and the last has a name that is no answer.
    c->scriptProxy()->receive("fast_login_confirm", "{}", own, false);
    c->scriptProxy()->receive("fast_login_confirm", "{}", "http://web.test:" + std::to_string(tls_->port()), true);
    c->scriptProxy()->receive("getToken", "{}", own, true);
    js(w, "window.webkit.messageHandlers.onPaintFinish.postMessage('done'); 1");
    EXPECT_TRUE(Wait([&] { return logged("[AuthServer] 未知的 JS 消息 - onPaintFinish"); }, 3000));
    // A frame of evil.test has no handlers at all; the page itself may not go there.
    js(w, "var f=document.createElement('iframe'); f.src='" + evil + "/page'; document.body.appendChild(f); 1");
    // The address carries a query so that the log can be checked afterwards: the refusal has to be
    // recorded, but without the query's value.
    js(w, "location.href='" + evil + "/page?secret=1'; 1");
    Wait([] { return false; }, 1000);
    EXPECT_EQ(c->page()->url().host().toStdString(), "web.test");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(logged("拒绝离开认证页面的导航"));
    for (const auto& l : log_->lines())
        EXPECT_EQ(l.find("secret=1"), std::string::npos) << l;
    EXPECT_EQ(windows().size(), 1u);
}

}  // namespace
