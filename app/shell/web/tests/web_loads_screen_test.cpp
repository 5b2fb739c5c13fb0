// Loads, the error page, new windows, the close path and the bridge's test
// page, with real pages served on loopback.
#include <QWebEngineView>

#include <filesystem>
#include <fstream>

#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/web/simple_webview_controller.h"
#include "app/shell/web/tests/web_pages_fixture.h"
#include "app/testkit/screen.h"
#include "app/uikit/ui_navigation_controller.h"

namespace webtest {
namespace {

using WebLoads = WebPages;

// Has to match the heading in the error page's HTML, since the helper below searches the page's
// text for it.
const char* kErrorHeading = "页面暂时无法访问";

// Waits for the loaded flag as well as the text, so the page has finished when a test goes on to
// click its button.
bool ShowsErrorPage(SimpleWebHandler* h)
{
    return Wait([h] { return WebPages::text(h).find(kErrorHeading) != std::string::npos && h->isPageLoaded(); }, 8000);
}

TEST_F(WebLoads, ShowsTheErrorPageForHttpErrorsAndFailuresOnly)
{
    // A 200 page whose text says "404" stays.
    auto items = open(https("web.test", "/items"));
    // Leaves time for a late error report before the log is checked for its absence.
    Wait([] { return false; }, 200);
    EXPECT_NE(text(items.get()).find("404 items"), std::string::npos);
    EXPECT_EQ(log_->count("handle404Error"), 0) << log_->all();
    // The expected text stops at the colon because the port that follows belongs to the server of
    // this run.
    EXPECT_EQ(log_->count("[WebView] didStartProvisionalNavigation 开始加载, url=https://web.test:"), 1);

    // A 404, a refused connection: the error page; its button closes.
    struct Row {
        std::string url;
        // The two failures end at different stages. The 404 arrives as a response and is logged as
        // a failed navigation; the refused connection never gets that far and is logged as a
        // failed provisional one.
        const char* line;
    } rows[] = {{https("web.test", "/missing?token=secret"), "didFailNavigation 跳转失败"},
                {refused(), "didFailProvisionalNavigation 加载失败"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        log_->clear();
        auto h = open(r.url, false);
        ASSERT_TRUE(ShowsErrorPage(h.get())) << log_->all();
        EXPECT_EQ(log_->count(r.line), 1) << log_->all();
        // The first row's address carries token=secret in its query, so any log line that prints
        // the full address would be caught here.
        EXPECT_EQ(log_->all().find("secret"), std::string::npos) << "a query reached the log";
        EXPECT_EQ(h->getContainerView()->backgroundColor().resolve(nullptr), QColor(19, 19, 19));
        // r refers to the array element itself, so comparing addresses picks out the first row.
        // One picture is enough, as both rows show the same page.
        if (&r == &rows[0]) {
            EXPECT_FALSE(SaveScreen(h->getContainerView()->window(), "web_error_page").empty());
        }
        // The page's own button posts "404_error" to closePage.
        js(h.get(), "document.querySelector('button').click(), 1");
        EXPECT_TRUE(Wait([] { return log_->count("[JS] handleCloseMessage, name=closePage, isJumping=0") == 1; }, 3000));
        // This handler was opened without a controller, so the close path runs to its end and
        // reports that there is nothing to close.
        EXPECT_TRUE(Wait([] { return log_->count("_performClose viewController为空") == 1; }, 3000)) << log_->all();
    }
}

TEST_F(WebLoads, IgnoresALoadReplacedByANewerOne)
{
    auto h = open(https("web.test", "/slow"), false);
    // Gives the first request up to 200 ms to reach the server, so that the second load replaces
    // one that is under way.
    Wait([] { return tls_->ReceivedCount() > 0; }, 200);
    h->reloadWebUrl(QUrl(QString::fromStdString(https("web.test", "/second"))));
    ASSERT_TRUE(waitLoaded(h.get()));
    Wait([] { return false; }, 300);
    EXPECT_NE(text(h.get()).find("second page"), std::string::npos);
    // The abandoned load must not be taken for a failure, or the error page would cover the second
    // page.
    EXPECT_EQ(log_->count("handle404Error"), 0) << log_->all();
}

// A download delivers no page to show, so the navigation ends without one. The handler has to
// treat that as finished; otherwise its loading state would stay or the error page would appear.
TEST_F(WebLoads, ShowsADownloadAsLoadedWithoutTheErrorPage)
{
    auto h = open(https("web.test", "/download"), false);
    ASSERT_TRUE(Wait([&] { return h->isPageLoaded(); }, 8000)) << log_->all();
    Wait([] { return false; }, 300);
    EXPECT_EQ(log_->count("忽略 204 错误"), 1) << log_->all();
    EXPECT_EQ(log_->count("handle404Error"), 0);
    EXPECT_TRUE(h->getWebView()->isVisible());
}

TEST_F(WebLoads, LoadsANewWindowInPlace)
{
    auto h = open(https("web.test", "/page"));
    js(h.get(), "document.getElementById('blank').click(), 1");
    // The path is read from the handler's own page. Had the link opened in another window, this
    // page would still be at /page.
    ASSERT_TRUE(Wait([&] { return h->page()->url().path() == "/second" && !h->page()->isLoading(); }, 8000));
    EXPECT_TRUE(Wait([&] { return text(h.get()).find("second page") != std::string::npos; }, 3000));
}

TEST_F(WebLoads, LoadsNothingForAnEmptyText)
{
    std::unique_ptr<SimpleWebHandler> h(SimpleWebHandler::initWithHTMLString(""));
    Wait([] { return false; }, 300);
    EXPECT_FALSE(h->isPageLoaded());
    // isVisibleTo tells whether the widget would show if the container did. The container itself
    // is not shown in this test, so isVisible would be false for both widgets and prove nothing.
    EXPECT_FALSE(h->getWebView()->isVisibleTo(h->getContainerView()));
    EXPECT_TRUE(h->loadingView()->isVisibleTo(h->getContainerView()));
    EXPECT_EQ(log_->count("开始加载"), 0);
}

// Only counts the calls and closes nothing, so a test can see whether the controller stays
// presented.
struct CloseDelegate final : SimpleWebHandlerDelegate {
    int told = 0;
    void simpleWebHandlerDidReceiveClosePage(SimpleWebHandler*) override { ++told; }
};

TEST_F(WebLoads, ClosesThroughTheDelegateElseDismissesTheController)
{
    // A presented controller is dismissed.
    UIViewController presenter;
    presenter.view()->resize(480, 360);
    presenter.view()->show();
    auto* page = new SimpleWebviewController(QUrl(QString::fromStdString(https("web.test", "/page"))), &presenter);
    presenter.presentViewController(page, false);
    // The handler is created in viewDidLoad, so this also checks that presenting the controller
    // loaded its view.
    ASSERT_TRUE(page->web_hanler());
    ASSERT_TRUE(waitLoaded(page->web_hanler()));
    js(page->web_hanler(), "window.webkit.messageHandlers.closePage.postMessage('x'), 1");
    // Only the presenter is asked from here on, since the dismissed controller may already be
    // deleted.
    EXPECT_TRUE(Wait([&] { return presenter.presentedViewController() == nullptr; }, 3000)) << log_->all();

    // With a delegate only the delegate is told.
    auto* again = new SimpleWebviewController(QUrl(QString::fromStdString(https("web.test", "/page"))), &presenter);
    presenter.presentViewController(again, false);
    CloseDelegate delegate;
    again->web_hanler()->setDelegate(&delegate);
    ASSERT_TRUE(waitLoaded(again->web_hanler()));
    js(again->web_hanler(), "window.webkit.messageHandlers.close.postMessage(), 1");
    EXPECT_TRUE(Wait([&] { return delegate.told == 1; }, 3000));
    // The controller is still presented: once a delegate is set, closing is left to it.
    EXPECT_EQ(presenter.presentedViewController(), again);

    // While the jump flag is set the close waits, re-checking every 0.2 s.
    again->web_hanler()->isJumping = true;
    js(again->web_hanler(), "window.webkit.messageHandlers.closePage.postMessage('x'), 1");
    // 500 ms is longer than two of the 0.2 s checks, so the flag is seen as set more than once
    // while the delegate's count stays at 1.
    Wait([] { return false; }, 500);
    EXPECT_EQ(delegate.told, 1);
    // No second message is posted; the pending close finds the flag cleared at a later check and
    // goes through.
    again->web_hanler()->isJumping = false;
    EXPECT_TRUE(Wait([&] { return delegate.told == 2; }, 3000));
    // The wait is logged once, not at each check.
    EXPECT_EQ(log_->count("[JS] closePage 等待跳转完成后执行关闭,等待次数="), 1) << log_->all();
}

TEST_F(WebLoads, TheTestPageTalksToTheBridge)
{
    SimpleWebviewController* c = SimpleWebviewController::createTestViewController();
    std::unique_ptr<SimpleWebviewController> owner(c);
    // The first call to view() loads the view and with it the handler, so web_hanler() is read
    // only afterwards.
    c->view()->resize(480, 360);
    c->view()->show();
    SimpleWebHandler* h = c->web_hanler();
    ASSERT_TRUE(h);
    ASSERT_TRUE(waitLoaded(h));
    // No click is needed for this one: the page posts it from its DOMContentLoaded listener.
    EXPECT_TRUE(Wait([] { return log_->count("pageLoaded body=test_page_loaded") == 1; }, 3000)) << log_->all();
    js(h, "document.getElementById('ping').click(), 1");
    // Only the start of the body is compared, because the message goes on with the current time.
    EXPECT_TRUE(Wait([] { return log_->count("未分发 handler=jsMethod body={\"method\":\"bridgePing\"") == 1; }, 3000))
        << log_->all();
    js(h, "document.getElementById('other').click(), 1");
    // The page's script finds no handler under that name and calls alert, which shows up as a log
    // line.
    EXPECT_TRUE(Wait([] { return log_->count("[WebView] alert") == 1; }, 3000));
    Wait([] { return false; }, 200);
    EXPECT_FALSE(SaveScreen(c->view(), "web_bridge_test_page").empty());
}

TEST_F(WebLoads, ControllerLoadsAStoredAddressWithItsView)
{
    // As the main window's recommendation tab does: made by the registry,
    // the address handed over before the view exists.
    MainScreenRegistry::shared().clear();
    // The registry is shared by the whole process, so it is emptied before these entries are added
    // and again at the end, to keep them out of other tests.
    RegisterWebPagesWithMainWindow();
    std::unique_ptr<UIViewController> tab(MainScreenRegistry::shared().makeController("SimpleWebviewController"));
    Json::Value args(Json::objectValue);
    args["url"] = https("web.test", "/page");
    MainScreenRegistry::shared().call(tab.get(), "reloadWebWith", args);
    auto* page = qobject_cast<SimpleWebviewController*>(tab.get());
    ASSERT_TRUE(page);
    // Nothing has asked for the view yet, so the call above could only store the address.
    EXPECT_EQ(page->web_hanler(), nullptr);
    tab->view()->resize(480, 360);
    tab->view()->show();
    ASSERT_TRUE(page->web_hanler());
    ASSERT_TRUE(waitLoaded(page->web_hanler()));
    js(page->web_hanler(), "window.webkit.messageHandlers.getToken.postMessage(''), 1");
    // A token is given only to a trusted page, so this reply also shows that the stored address
    // was the one loaded.
    EXPECT_TRUE(Wait([&] { return events(page->web_hanler()).find("maker-token-1") != std::string::npos; }, 4000))
        << log_->all();
    MainScreenRegistry::shared().clear();
}

}  // namespace
}  // namespace webtest

namespace webtest {
namespace {

// Three frames test the folder rule: a file beside the page, a path that climbs out with "..", and
// a link that lies inside but points outside. The last is caught only if the link is resolved
// before the folders are compared.
TEST_F(WebLoads, AFilePageReadsOnlyInsideItsFolder)
{
    const std::string root = Home() + "/files";
    std::filesystem::create_directories(root + "/pages");
    std::filesystem::create_directories(root + "/outside");
    // The stream is a temporary that closes at the end of the statement, so each file is complete
    // on disk before the page is opened.
    auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    write(root + "/outside/secret.html", "<p>secret</p>");
    write(root + "/pages/inside.html", "<p>inside</p>");
    std::error_code ignored;
    std::filesystem::create_symlink(root + "/outside/secret.html", root + "/pages/link.html", ignored);
    write(root + "/pages/page.html",
          "<p>file page</p><iframe src='inside.html'></iframe><iframe src='../outside/secret.html'></iframe>"
          "<iframe src='link.html'></iframe>");
    auto h = open("file://" + root + "/pages/page.html");
    EXPECT_NE(text(h.get()).find("file page"), std::string::npos);
    ASSERT_TRUE(Wait([] { return log_->count("文件不在允许的目录内") >= 2; }, 4000)) << log_->all();
    // A wrongly refused third frame would be logged about now; the pause lets it appear before the
    // counts are checked.
    Wait([] { return false; }, 200);
    EXPECT_EQ(log_->count("文件不在允许的目录内, url=file://" + root + "/outside/secret.html"), 1) << log_->all();
    EXPECT_EQ(log_->count("文件不在允许的目录内, url=file://" + root + "/pages/link.html"), 1) << log_->all();
    // The name must not occur in the log at all, which shows that the neighbouring file was not
    // refused.
    EXPECT_EQ(log_->count("inside.html"), 0) << log_->all();
}

}  // namespace
}  // namespace webtest
