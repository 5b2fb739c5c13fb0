// The script-off page for HTML texts: no script runs, nothing is fetched,
// the text is the one navigation, https links go to the system browser.
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/web/ruz_html_text_view.h"
#include "app/shell/web/tests/web_test_env.h"
#include "app/testkit/screen.h"
#include "testing/httpserver/test_http_server.h"

namespace {

// A text view on screen together with a record of what it reports. Both callbacks capture this, so
// the object has to stay at the address where it was built.
struct Shown {
    std::unique_ptr<RuzHtmlTextView> view = std::make_unique<RuzHtmlTextView>();
    std::vector<std::string> opened;
    int loads = 0;  // loads that showed a text

    Shown()
    {
        view->openLink = [this](const std::string& url) { opened.push_back(url); };
        // A failed load is not counted, so load() then runs into its timeout and returns false.
        QObject::connect(view.get(), &RuzHtmlTextView::loadFinished, [this](bool ok) { loads += ok ? 1 : 0; });
        // As the app shows such texts: on its dark cards.
        view->setBackgroundColor(QColor(31, 31, 31));
        view->resize(420, 300);
        view->show();
    }
    bool load(const std::string& html)
    {
        // The count is taken before setHtml, so a load that ends quickly is still noticed. For a
        // second text, before is 1 and the wait ends when loads reaches 2.
        const int before = loads;
        view->setHtml(html);
        return webtest::Wait([&] { return loads > before; }, 15000);
    }
    QWebEnginePage* page() const { return view->webView()->page(); }
    void click(int x, int y)
    {
        // The web view passes its input to an inner widget, its focus proxy; a click sent to the
        // view itself would not reach the page. A failed assertion leaves only this method, and
        // the calling test goes on.
        QWidget* target = view->webView()->focusProxy();
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(x, y));
    }
};

// Two witnesses are used: the title, which each inline script would change, and the server's
// request count, which each external resource would raise.
TEST(HtmlTextView, RunsNoScriptAndFetchesNothing)
{
    zv_test::TestHttpServer server;
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
    const std::string base = server.url("");
    Shown s;
    // The inline script and the onload handler write different titles, so a failure shows which of
    // them ran.
    ASSERT_TRUE(s.load("<html><head><title>before</title>"
                       "<link rel=stylesheet href='" + base + "/style.css'>"
                       "<script>document.title='inline'</script>"
                       "<script src='" + base + "/script.js'></script></head>"
                       "<body onload=\"document.title='onload'\" style='font:14px sans-serif;color:#ccc'>"
                       "<h3 style='color:#3773f5'>Release 2.1.0</h3><p>Faster tunnels.</p>"
                       "<img src='" + base + "/pixel.png'><iframe src='" + base + "/frame'></iframe>"
                       "<video src='" + base + "/v.mp4'></video></body></html>"));
    EXPECT_EQ(s.page()->title().toStdString(), "before") << "a script ran";
    EXPECT_NE(webtest::PlainText(s.page()).find("Faster tunnels."), std::string::npos);
    // The predicate is never true, so the full 400 ms pass. This gives a late request time to
    // arrive before the count is read.
    webtest::Wait([] { return false; }, 400);
    // The message is built only when the check fails, and then at least one request exists for
    // front() to return.
    EXPECT_EQ(server.ReceivedCount(), 0u) << "the page fetched " << server.Received().front().target;
    EXPECT_FALSE(SaveScreen(s.view.get(), "web_html_text_script_off").empty());
}

TEST(HtmlTextView, FollowsOnlyHttpsLinksAndOnlyOutside)
{
    // One link per 40-point row; the rows are clicked from the top.
    struct Row {
        const char* link;
        const char* opened;  // null: nothing opens
    } rows[] = {
        {"href='https://x.test/a?k=1'", "https://x.test/a?k=1"},
        {"href='https://x.test/b' target='_blank'", "https://x.test/b"},
        {"href='http://x.test/c'", nullptr},
        {"href='file:///etc/passwd'", nullptr},
        {"href='javascript:document.title=1'", nullptr},
        {"href='notes.html'", nullptr},
    };
    // With no body margin, row i covers y from 40*i to 40*i+40, which the click positions below
    // rely on.
    std::string html = "<body style='margin:0'>";
    for (const Row& r : rows)
        html += std::string("<a style='display:block;height:40px' ") + r.link + ">link</a>";
    // With a delay of 0 this refresh would navigate without any click, so the page has to refuse
    // that path as well.
    html += "<meta http-equiv='refresh' content='0;url=https://x.test/refresh'></body>";
    Shown s;
    ASSERT_TRUE(s.load(html));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].link);
        s.opened.clear();
        // Aims at the middle of the row: for i = 2 that is y = 100, within 80 to 120. The links
        // are blocks across the whole width, so x = 10 hits them whatever the length of their
        // text.
        s.click(10, 20 + 40 * static_cast<int>(i));
        if (rows[i].opened) {
            ASSERT_TRUE(webtest::Wait([&] { return !s.opened.empty(); }, 3000));
            // Comparing the whole list also catches a link that was opened twice.
            EXPECT_EQ(s.opened, std::vector<std::string>{rows[i].opened});
        } else {
            // Nothing signals a refused link, so a fixed 300 ms stands for "it did not open".
            webtest::Wait([] { return false; }, 300);
            EXPECT_TRUE(s.opened.empty()) << s.opened.front();
        }
    }
    // The engine's own blank page for the relative link (an address that is
    // none without a base) is no navigation of the page: the text comes back.
    EXPECT_TRUE(webtest::Wait([&] { return webtest::PlainText(s.page()).find("link") != std::string::npos; }, 3000))
        << "the text was replaced";
    // setHtml shows its text through a data: address, so any other scheme here means that a link
    // or the refresh replaced the page.
    EXPECT_EQ(s.page()->url().scheme().toStdString(), "data") << "a later navigation was let through";

    // A second text replaces the first.
    ASSERT_TRUE(s.load("<p>second</p>"));
    EXPECT_NE(webtest::PlainText(s.page()).find("second"), std::string::npos);
}

// A policy in a meta element governs only what follows it, so it has to stand ahead of the text.
// The style block depends on the policy's 'unsafe-inline' for styles; without it the media
// elements would not be hidden.
TEST(HtmlTextView, PutsThePolicyFirst)
{
    EXPECT_EQ(RuzHtmlTextView::withPolicy("<p>x</p>"),
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
              "<style>img, picture, iframe, frame, video, audio, object, embed { display: none !important; }</style>"
              "<p>x</p>");
}

}  // namespace
