// The secondary web window as the window manager opens it: the WeChat
// QR-code page (488 x 488) whose callback hands its code over once and
// closes, the binding window's force flag, look-alike callbacks that change
// nothing, and an ordinary page (488 x 648). Pages come from the web suites'
// HTTPS peer as web.test.
#include <QWebEngineView>

#include <algorithm>

#include "app/login/ui/ruz_mac_web_view_coontroller.h"
#include "app/login/ui/tests/web/login_web_window.h"
#include "app/login/ui/wechat_callback_url.h"
#include "app/testkit/screen.h"

namespace {

using webtest::Wait;

// Follows a WeChat code from the callback address to the handler that receives it, and checks the
// secondary window's size and place. Windows are opened through the window manager, whose API base
// is pointed at the local HTTPS peer. A callback is then either given straight to the navigation
// policy or made by the page itself, and the recorder stores what is handed over. Type 1 is
// expected for a login and type 2 for a binding, with force set only where the binding asked for
// it. The defaulted comparison lets whole lists of these records be compared at once.
struct HandedCode {
    int type;
    std::string code;
    bool force;
    bool operator==(const HandedCode&) const = default;
};

// The page needs a title, since the fixture's open waits until the title is not empty. The striped
// square is only a pattern and holds no code to scan.
const char* kQrPage =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>WeChat</title></head>"
    "<body style='margin:0;font:15px sans-serif;background:#fff;color:#223;text-align:center'>"
    "<h3 style='margin-top:40px'>Scan with WeChat</h3>"
    "<div style='margin:16px auto;width:200px;height:200px;background:"
    "repeating-linear-gradient(45deg,#111 0 10px,#fff 10px 20px)'></div>"
    "<p>Open WeChat on your phone and scan the code</p></body></html>";

class WechatWindow : public loginweb::LoginWebWindow<RuzMacWebViewCoontroller> {
protected:
    void SetUp() override
    {
        WebPages::SetUp();
        if (IsSkipped())
            return;
        setUpWindows({{"/client/v2/authorize/link", kQrPage}});
        const uint16_t port = tls_->port();
        // The port is captured by value, so the source does not reach into the fixture when the
        // window manager asks for the base address.
        RuzNewScenceManager::setApiBaseSource([port] { return "https://web.test:" + std::to_string(port); });
        RuzMacWebViewCoontroller::setCodeHandlerForTesting(
            [this](int type, const std::string& code, bool force) { handed.push_back({type, code, force}); });
    }
    void TearDown() override
    {
        // The handler captures this fixture and the base source names its peer, so both are
        // withdrawn before the base class takes the windows down. After a skipped SetUp neither
        // was set.
        if (up_) {
            RuzMacWebViewCoontroller::setCodeHandlerForTesting(nullptr);
            RuzNewScenceManager::setApiBaseSource(nullptr);
        }
        LoginWebWindow::TearDown();
    }
    // Without waitLoaded the window is returned as soon as it is visible, which is enough for
    // tests that call the navigation policy directly or look only at placement.
    static UIWindow* open(const std::function<void()>& opener, bool waitLoaded = true)
    {
        if (!waitLoaded)
            return LoginWebWindow::open(opener);
        return LoginWebWindow::open(opener, [](RuzMacWebViewCoontroller* c) {
            return c->page() && webtest::Evaluate(c->page(), "document.readyState") == "\"complete\"" &&
                   webtest::Evaluate(c->page(), "document.title") != "\"\"";
        });
    }
    // Builds an address on the peer under the window's own host, with the port taken at the time
    // of the call.
    std::string self(const std::string& rest) const { return "https://web.test:" + std::to_string(tls_->port()) + rest; }

    std::vector<HandedCode> handed;
};

TEST_F(WechatWindow, TheQrPageIs488SquareCentredAndTheWebPage488By648)
{
    UIWindow* w = open([] { RuzNewScenceManager::openWechatLogin(); });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(488, 488));
    EXPECT_EQ(w->maximumSize(), QSize(488, 488));
    EXPECT_EQ(controller(w)->webtype(), 1);
    EXPECT_EQ(controller(w)->webView()->objectName(), "webWindowView");
    EXPECT_EQ(controller(w)->webView()->geometry().top(), 28);
    EXPECT_EQ(controller(w)->url().toString().toStdString(), self("/client/v2/authorize/link?type=wechatweb"));
    for (const char* call : {"hiddenWindowButton 2", "hiddenWindowButton 1", "alertLocate 0"})
        EXPECT_TRUE(bridgeSaw(w, call)) << call;
    Wait([] { return false; }, 300);
    EXPECT_FALSE(SaveScreen(w, "login-wechat-qr-window").empty());

    // The QR window is still open here. The new one is found because it was not among the windows
    // known before the call.
    UIWindow* page = open([this] { RuzNewScenceManager::openWeb(self("/page")); });
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->size(), QSize(488, 648));
    EXPECT_EQ(controller(page)->webtype(), 0);
    Wait([] { return false; }, 300);
    EXPECT_FALSE(SaveScreen(page, "login-web-window").empty());
}

TEST_F(WechatWindow, CallbacksHandTheirCodeOverOnceAndLookAlikesChangeNothing)
{
    struct Case {
        const char* name;
        std::function<void()> opener;
        std::string navigation;  // after the window's own host, or a full address
        bool mainFrame;
        std::vector<HandedCode> handed;
        // Closing is kept apart from handing over: a web page's callback and one without a code
        // both close the window but pass nothing on.
        bool closes;
    };
    const std::string evil = "https://evil.test:" + std::to_string(tls_->port());
    // A callback counts only by its path, on the window's own host and in the main frame.
    // "/other?next=client/v2/qrcode&code=X" has the right text in its query but the path /other,
    // so nothing happens. In "code=%41b" the %41 is the letter A, so "Ab" is handed over.
    const std::vector<Case> cases = {
        {"login", [] { RuzNewScenceManager::openWechatLogin(); }, "/client/v2/qrcode?code=AbC&state=1", true,
         {{1, "AbC", false}}, true},
        {"name in any case", [] { RuzNewScenceManager::openWechatLogin(); }, "/client/v2/qrcode?state=1&CODE=k7q",
         true, {{1, "k7q", false}}, true},
        {"percent-decoded", [] { RuzNewScenceManager::openWechatLogin(); }, "/client/v2/qrcode?code=%41b", true,
         {{1, "Ab", false}}, true},
        {"binding with force", [] { RuzNewScenceManager::openBindWechat(true); }, "/client/v2/qrcode?code=b1", true,
         {{2, "b1", true}}, true},
        {"binding", [] { RuzNewScenceManager::openBindWechat(false); }, "/client/v2/qrcode?code=b2", true,
         {{2, "b2", false}}, true},
        {"web page", [this] { RuzNewScenceManager::openWeb(self("/page")); }, "/client/v2/qrcode?code=w", true, {},
         true},
        {"no code", [] { RuzNewScenceManager::openWechatLogin(); }, "/client/v2/qrcode?state=1", true, {}, true},
        {"in a query", [] { RuzNewScenceManager::openWechatLogin(); }, evil + "/?client/v2/qrcode&code=X", true, {},
         false},
        {"another host", [] { RuzNewScenceManager::openWechatLogin(); }, evil + "/client/v2/qrcode?code=X", true, {},
         false},
        {"own host in the query", [] { RuzNewScenceManager::openWechatLogin(); },
         "/other?next=client/v2/qrcode&code=X", true, {}, false},
        {"a frame", [] { RuzNewScenceManager::openWechatLogin(); }, "/client/v2/qrcode?code=F", false, {}, false},
    };
    // The cases that close come first, since closing is judged by no login window being left at
    // all. A window left open by a look-alike would make a later closing case fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handed.clear();
        UIWindow* w = open(c.opener, false);
        ASSERT_NE(w, nullptr);
        // A search limited to position 0 tests for a prefix, so full addresses are used as they
        // are and the others are put on the window's own host.
        const std::string to = c.navigation.rfind("https://", 0) == 0 ? c.navigation : self(c.navigation);
        // The policy is called directly, so the outcome does not depend on the page having loaded
        // or on the peer serving the address.
        controller(w)->decidePolicyForNavigationAction(QUrl(QString::fromStdString(to)), c.mainFrame);
        // A second callback on the closing window hands nothing more.
        controller(w)->decidePolicyForNavigationAction(QUrl(QString::fromStdString(to)), c.mainFrame);
        EXPECT_EQ(handed, c.handed);
        // The closing cases end as soon as the window is gone, within 3 seconds. The others use up
        // the whole 300 ms, to give a wrong close time to show.
        if (c.closes)
            EXPECT_TRUE(Wait([&] { return windows().empty(); }, 3000));
        else
            EXPECT_FALSE(Wait([&] { return windows().empty(); }, 300));
    }
    // The codes must not reach the log. The last entry is "=X" because a lone X could turn up in
    // ordinary log text.
    for (const auto& l : log_->lines())
        for (const char* secret : {"AbC", "k7q", "b1", "=X"})
            EXPECT_EQ(l.find(secret), std::string::npos) << l;
}

TEST_F(WechatWindow, TheQrPagesOwnNavigationToTheCallbackSignsIn)
{
    UIWindow* w = open([] { RuzNewScenceManager::openWechatLogin(); });
    ASSERT_NE(w, nullptr);
    // Here the navigation is a real one, so the engine itself has to bring it to the policy. The
    // relative address resolves against the page's own origin, which makes it a callback on the
    // right host.
    webtest::Evaluate(controller(w)->page(), "location.href='/client/v2/qrcode?code=Scan1&state=1'; 1");
    EXPECT_TRUE(Wait([&] { return !handed.empty(); }, 5000));
    EXPECT_EQ(handed, (std::vector<HandedCode>{{1, "Scan1", false}}));
    EXPECT_TRUE(Wait([&] { return windows().empty(); }, 3000));
}

TEST_F(WechatWindow, ABottomLeftPageIsPlacedThere)
{
    UIWindow* w = open(
        [this] {
            // The scene is opened with hand-made parameters, all of them strings, even the
            // numbers. Equal min and max fix the size, and webtype 3 is the value that leads to
            // placement 1 instead of 0.
            Json::Value info(Json::objectValue);
            info["min"] = info["max"] = "488,648";
            info["webtype"] = "3";
            info["url"] = self("/page");
            RuzNewScenceManager::_openScene("RuzMacWebViewCoontroller", info, true);
        },
        false);
    ASSERT_NE(w, nullptr);
    // Both checks are needed: the window must be given the new placement and must not be given the
    // centred one as well.
    EXPECT_TRUE(bridgeSaw(w, "alertLocate 1"));
    EXPECT_FALSE(bridgeSaw(w, "alertLocate 0"));
}

TEST(WechatCallbackUrl, TheQueryReaderTakesTheFirstItemInAnyCasePercentDecoded)
{
    struct Case {
        const char* url;
        const char* value;
    };
    // The name must match as a whole, so "xcode" is passed over and "Code" gives 2. Text after #
    // is not part of the query, and the three escaped bytes decode as UTF-8 to one character. A
    // missing item, one without a value and an empty address all give an empty string, so a caller
    // cannot tell them apart.
    for (const Case& c : std::vector<Case>{{"https://h/p?code=a&code=b", "a"},
                                           {"https://h/p?xcode=1&Code=2", "2"},
                                           {"https://h/p?code=%E4%BD%A0", "你"},
                                           {"https://h/p?code=", ""},
                                           {"https://h/p#code=1", ""},
                                           {"https://h/p?a=1#code=1", ""},
                                           {"https://h/p?code", ""},
                                           {"", ""}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(wechaturl::QueryItem(c.url, "code"), c.value);
    }
}

}  // namespace
