// The script bridge with real pages: the names, the token rule, the opening
// messages and the replies, over the run's HTTPS servers on loopback.
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/platform/paths.h"
#include "app/shell/web/ruz_web_profile.h"

#include "app/shell/web/tests/web_pages_fixture.h"
#include "app/testkit/screen.h"

namespace webtest {
namespace {

using WebBridge = WebPages;

// Builds a script that posts one message. The body is script source, not text, so a string needs
// its own quotes: the default "''" posts an empty string. The trailing 1 gives the evaluation a
// plain result whatever postMessage returns.
std::string Post(const std::string& name, const std::string& body = "''")
{
    return "window.webkit.messageHandlers." + name + ".postMessage(" + body + "), 1";
}

// Waits until the page has recorded at least n events. The list keeps growing while the page
// stays, so n is a total: after one reply, three more requests need n = 4. Text that does not
// parse as an array counts as "not yet".
bool WaitEvents(SimpleWebHandler* h, size_t n)
{
    return Wait(
        [&] {
            Json::Value v;
            Json::Reader().parse(WebPages::events(h), v);
            return v.isArray() && v.size() >= n;
        },
        4000);
}

// Reads the record once without waiting, so call WaitEvents first. Each entry is a pair: [0] is
// the action's name and [1] the object with its arguments.
Json::Value Events(SimpleWebHandler* h)
{
    Json::Value v;
    Json::Reader().parse(WebPages::events(h), v);
    return v;
}

TEST_F(WebBridge, RegistersTheThirteenNamesInOrder)
{
    auto h = open(https("web.test", "/page"));
    // Object.keys lists string keys in the order they were added, so this one comparison checks
    // both the set of names and their order.
    EXPECT_EQ(js(h.get(), "Object.keys(window.webkit.messageHandlers)"),
              "[\"click\",\"link\",\"close\",\"getTokenWithZovo\",\"getTokenWithUid\",\"getToken\",\"jumpWeb\","
              "\"closePage\",\"jsMethod\",\"getAccountType\",\"pageLoaded\",\"onPaintFinish\","
              "\"openWechatAccountStatus\"]");
    EXPECT_EQ(js(h.get(), "typeof window.webkit.messageHandlers.openUrl"), "\"undefined\"");
    EXPECT_EQ(h->registeredJSHandlerNames(), ruzweb::RegisteredHandlerNames());
    // The application's profile: the build's user agent, storage in the cache folder.
    ASSERT_GT(tls_->ReceivedCount(), 0u);
    // back() needs at least one request, which the assertion above ensures.
    EXPECT_EQ(tls_->Received().back().header("User-Agent"), RuzAppBuildInfo::userAgent());
    EXPECT_EQ(h->page()->profile(), RuzWebProfile::shared());
    // rfind with position 0 can match only at the start, so a result of 0 means that the storage
    // path begins with the cache folder.
    EXPECT_EQ(RuzWebProfile::shared()->persistentStoragePath().toStdString().rfind(Paths::Current()->Caches(), 0), 0u);
    // jsMethod reaches the host, is logged and goes nowhere.
    js(h.get(), Post("jsMethod", "JSON.stringify({method:'bridgePing'})"));
    EXPECT_TRUE(Wait([] { return log_->count("未分发 handler=jsMethod") == 1; }, 3000)) << log_->all();
    Wait([] { return false; }, 300);
    EXPECT_FALSE(SaveScreen(h->getContainerView()->window(), "web_served_page").empty());
}

TEST_F(WebBridge, AnswersTokensToTheTrustedTopPage)
{
    // The maker token is preferred; its quote and script end arrive intact.
    const std::string tricky = "mk'</script>\"\\\xe2\x80\xa8-1";
    // The token holds both kinds of quotes, a script end tag, a backslash and the UTF-8 bytes of
    // U+2028. Each of them can break a reply that is built as script text without escaping. The
    // supplier returns the UID token first and the maker token second.
    acc_->setTokenSupplier([tricky] { return std::make_pair(std::string("uid-2"), tricky); });
    auto h = open(https("web.test", "/page"));
    js(h.get(), Post("getToken"));
    ASSERT_TRUE(WaitEvents(h.get(), 1)) << log_->all();
    Json::Value e = Events(h.get());
    EXPECT_EQ(e[0][0].asString(), "setToken");
    EXPECT_EQ(e[0][1]["content"].asString(), tricky);
    // The reply carries content and nothing else.
    EXPECT_EQ(e[0][1].getMemberNames().size(), 1u);
    EXPECT_EQ(acc_->refreshCalls(), 1);
    EXPECT_EQ(log_->all().find("mk'"), std::string::npos) << "a token reached the log";

    // A maker logon without a UID token: the UID message gets empty content.
    acc_->setTokenSupplier({});
    acc_->signIn("", "maker-only");
    js(h.get(), Post("getTokenWithUid"));
    js(h.get(), Post("getTokenWithZovo"));
    js(h.get(), Post("getAccountType"));
    // Four is the earlier setToken plus the three replies asked for here. The checks below also
    // fix their order, which is that of the requests.
    ASSERT_TRUE(WaitEvents(h.get(), 4)) << log_->all();
    e = Events(h.get());
    EXPECT_EQ(e[1][0].asString(), "setUidToken");
    EXPECT_EQ(e[1][1]["content"].asString(), "");
    EXPECT_EQ(e[2][0].asString(), "setZovoToken");
    EXPECT_EQ(e[2][1]["content"].asString(), "maker-only");
    EXPECT_EQ(e[3][0].asString(), "setAccountType");
    EXPECT_EQ(e[3][1]["content"].asString(), "zovo");

    // A failed refresh: an error line, no reply.
    acc_->scriptRefresh(FakeAccMgr::Refresh::kFail, 0, 600002, "refused");
    js(h.get(), Post("getToken"));
    // This request is a marker. Its reply lands at index 4, exactly where a setToken would stand
    // if the failed refresh had been answered.
    js(h.get(), Post("getAccountType"));
    ASSERT_TRUE(WaitEvents(h.get(), 5));
    EXPECT_EQ(Events(h.get())[4][0].asString(), "setAccountType");
    EXPECT_EQ(log_->count("getToken 失败 handler=getToken"), 1) << log_->all();
}

TEST_F(WebBridge, GivesNoTokenToOtherPages)
{
    // Each page asks for a token, then for the account type: the type is
    // answered, so the token message was handled before it, unanswered.
    const std::string pages[] = {https("evil.test", "/page"), http("/page")};
    for (const std::string& url : pages) {
        SCOPED_TRACE(url);
        // Cleared for each page, so the count of 2 below stands for this page's getToken and
        // getTokenWithUid.
        log_->clear();
        auto h = open(url);
        js(h.get(), Post("getToken"));
        js(h.get(), Post("getTokenWithUid"));
        js(h.get(), Post("getAccountType"));
        ASSERT_TRUE(WaitEvents(h.get(), 1)) << log_->all();
        Json::Value e = Events(h.get());
        EXPECT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0][0].asString(), "setAccountType");
        // The request is turned down before the account is asked to refresh, not just left without
        // a reply.
        EXPECT_EQ(acc_->refreshCalls(), 0);
        EXPECT_EQ(log_->count("getToken 页面不可信"), 2) << log_->all();
    }
    // A frame of evil.test inside a web.test page reaches no handler.
    auto h = open(https("web.test", "/frame"));
    Wait([] { return tls_->ReceivedCount() > 0 && log_->count("inner") >= 0; }, 1000);
    // Waits for the server to see the frame's own request, so the check below does not run before
    // the frame was even asked for.
    ASSERT_TRUE(Wait([&] {
        for (const auto& r : tls_->Received())
            if (r.path == "/inner")
                return true;
        return false;
    }, 4000));
    // The top page still gets its answer, which shows that the bridge works here while the frame's
    // messages have no effect.
    js(h.get(), Post("getAccountType"));
    ASSERT_TRUE(WaitEvents(h.get(), 1));
    EXPECT_EQ(acc_->refreshCalls(), 0);
}

TEST_F(WebBridge, GivesNoTokenToAPageLeftBeforeTheRefreshEnded)
{
    acc_->scriptRefresh(FakeAccMgr::Refresh::kTokens, 600);
    auto h = open(https("web.test", "/page"));
    js(h.get(), Post("getToken"));
    // The page is left only after the refresh has begun. Earlier, the request itself might be
    // refused and the second check, made before replying, would not be exercised.
    ASSERT_TRUE(Wait([] { return acc_->refreshCalls() == 1; }, 3000));
    h->reloadWebUrl(QUrl(QString::fromStdString(https("web.test", "/second"))));
    ASSERT_TRUE(waitLoaded(h.get()));
    // The result of the wait is dropped on purpose: the next line asks for exactly one such entry
    // and prints the log if that fails.
    Wait([] { return log_->count("getToken 页面不可信，不回复 (reply)") > 0; }, 3000);
    EXPECT_EQ(log_->count("getToken 页面不可信，不回复 (reply)"), 1) << log_->all();
    EXPECT_EQ(log_->count("getToken 成功"), 0);
    // These are the events of the second page, which must not receive a token that the first one
    // asked for.
    EXPECT_EQ(events(h.get()), "[]");
}

TEST_F(WebBridge, OpensOnlyHttpsAddressesOutside)
{
    struct Row {
        const char* name;
        const char* body;
        const char* opened;  // null: nothing
    } rows[] = {
        {"click", "'https://x.test/a'", "https://x.test/a"},
        {"link", "{url:'x.test/b?q=1'}", "https://x.test/b?q=1"},
        {"click", "'file:///etc/passwd'", nullptr},
        {"click", "'javascript:alert(1)'", nullptr},
        {"link", "'http://x.test/c'", nullptr},
        {"click", "{href:'https://x.test/d'}", nullptr},
        {"jumpWeb", "'https://x.test/e'", nullptr},
        {"jumpWeb", "JSON.stringify({url:'https://x.test/f'})", "https://x.test/f"},
        {"jumpWeb", "{url:'https://x.test/g'}", "https://x.test/g"},
        {"jumpWeb", "{url:'data:text/html,x'}", nullptr},
    };
    auto h = open(https("web.test", "/page"));
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + r.body);
        journal_->clear();
        // Each message that arrives adds a log line, whether or not it opens anything. Waiting for
        // the count to grow tells a refused row from one that has not been handled yet.
        const size_t before = static_cast<size_t>(log_->count("[H5->Native] handler="));
        js(h.get(), Post(r.name, r.body));
        ASSERT_TRUE(Wait([&] { return static_cast<size_t>(log_->count("[H5->Native] handler=")) > before; }, 3000));
        if (r.opened)
            EXPECT_EQ(*journal_, NeighbourJournal{std::string("RuzWebPageRouter open ") + r.opened});
        else
            EXPECT_TRUE(journal_->empty()) << journal_->front();
    }
}

TEST_F(WebBridge, DropsMessagesOnceTheHandlerIsGone)
{
    auto h = open(https("web.test", "/page"));
    // QPointer turns null when the view is deleted, so the assertion after the reset can tell
    // whether the page outlived its handler.
    QPointer<QWebEngineView> view = h->getWebView();
    QWidget* container = h->getContainerView();
    h.reset();
    ASSERT_TRUE(view) << "the placed container keeps its page";
    // The script side still has the name and the post succeeds; the message is dropped on the
    // native side, where the log line comes from.
    EXPECT_EQ(Evaluate(view->page(), "window.webkit.messageHandlers.getToken.postMessage(''), 1"), "1");
    EXPECT_TRUE(Wait([] { return log_->count("script proxy target 为空, handler=getToken") == 1; }, 3000))
        << log_->all();
    EXPECT_EQ(acc_->refreshCalls(), 0);
    // With the handler gone, the test has to delete the container itself, and the page goes with
    // it.
    delete container;
}

}  // namespace
}  // namespace webtest
