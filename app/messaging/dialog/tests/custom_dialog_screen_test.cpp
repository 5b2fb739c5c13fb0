// The dialog queue over the 800 x 548 main window: images and adverts from a
// loopback HTTP server, web pages in Qt WebEngine, the inset page in the
// content area, the queue's order, its gap and its clearing.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QWebEngineView>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/api/base_http_request_mgr.h"
#include "app/messaging/dialog/custom_dialog.h"
#include "app/messaging/dialog/ruz_dialog_ad_business.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/widgets/tests/png_bytes.h"
#include "app/widgets/tests/widget_screen.h"
#include "app/widgets/web_image_view.h"
#include "netlibs/http_call/http_callmgr.h"
#include "testing/httpserver/test_http_server.h"

namespace {

using zv_test::ScriptedReply;
using zv_test::TestHttpServer;

// Notes what the dialog reports, in order. The tests only count the closed views and never follow
// the pointers, since a view may be gone by then.
class RecordingDialogOwner final : public CustomDialogDelegate {
public:
    void customDialogDidClose(QWidget* view) override { closed.push_back(view); }
    void customDialog(QWidget*, const Json::Value& id) override { clicked.push_back(id); }
    std::vector<QWidget*> closed;
    std::vector<Json::Value> clicked;
};

// Gives each test its own server, host view, owner and dialog. The order of the members matters:
// the dialog is declared after the owner and the server and so is destroyed before them, and the
// journal must exist before router_ is initialised with it.
class DialogQueue : public ChineseWidgetScreen {
protected:
    static void SetUpTestSuite()
    {
        http::initialize();
        // The page engine reads these when it starts, at the first page:
        // software drawing, no sandbox for root, and no name but loopback.
        if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        setenv("QTWEBENGINE_CHROMIUM_FLAGS",
               "--disable-gpu --disable-gpu-compositing --disable-dev-shm-usage "
               "--host-resolver-rules=\"MAP * ~NOTFOUND,EXCLUDE 127.0.0.1\"",
               1);
    }
    DialogQueue()
        : journal(std::make_shared<NeighbourJournal>()),
          router_(RuzWebPageRouter::Install(std::make_shared<RecordingWebPageRouter>(journal)))
    {
        // The path's prefix alone picks the reply, so a test may use whatever file name it likes:
        // /img/ gives a 400 x 276 picture, /adv/ one of 720 x 380, /page/ a page that prints its
        // own path, and the rest a 404.
        server.SetHandler([](const zv_test::ReceivedRequest& r) {
            if (r.path.rfind("/img/", 0) == 0)
                return ScriptedReply::Make(200, PngBytes({400, 276}, QColor(55, 115, 245)), {}, "image/png");
            if (r.path.rfind("/adv/", 0) == 0)
                return ScriptedReply::Make(200, PngBytes({720, 380}, QColor(245, 160, 55)), {}, "image/png");
            if (r.path.rfind("/page/", 0) == 0)
                return ScriptedReply::Make(
                    200,
                    "<html><body style='background:#1f1f1f;color:#eee;font-family:sans-serif;padding-top:28px'>"
                    "<h2>活动页面</h2><p>" + r.path + "</p></body></html>",
                    {}, "text/html; charset=utf-8");
            return ScriptedReply::Make(404, "");
        });
        std::string error;
        EXPECT_TRUE(server.Start(TestHttpServer::Options(), error)) << error;
        BaseHttpRequestMgr::defaultMgr().setTimeoutMsForTesting(10000);
        // Pictures kept by an earlier test would otherwise be shown without a request to this
        // server.
        WebImageView::clearMemoryCacheForTesting();
        host = root()->view();
        // The content area lies below a 57 pixel strip and reaches the window's lower edge: 57 +
        // 491 = 548.
        inset = new UIView(QRectF(0, 57, 800, 491), host);
        inset->setObjectName("contentViewBg");
        dialog.configureWithSuperView(host, &owner, inset);
    }
    // Clearing comes first and the drain after it, so that steps still waiting on the main queue
    // run while the dialog exists. The server stops only then, the cache is emptied after its last
    // writes, and the router that Install returned in the constructor is put back.
    ~DialogQueue() override
    {
        dialog.clearQueue();
        drain();
        server.Stop();
        WebImageView::waitForCacheWritesForTesting();
        WebImageView::clearMemoryCacheForTesting();
        RuzWebPageRouter::Install(router_);
    }
    // `extra` is taken by value, so a test can pass the same extra keys to several requests; a
    // "url" already in it is replaced.
    Json::Value args(const std::string& path, Json::Value extra = Json::Value(Json::objectValue))
    {
        extra["url"] = server.url(path);
        return extra;
    }
    std::vector<QWidget*> overlays()
    {
        std::vector<QWidget*> out;
        // Only direct children of the host with the overlay tag count, which leaves out the
        // content area and the inset page.
        for (QWidget* c : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (c->property("tag").toInt() == CustomDialog::kOverlayTag && c->parentWidget() == host) out.push_back(c);
        return out;
    }
    // Needs an overlay on screen: currentDialogView() is null between two dialogs, so the tests
    // assert it before they measure or click.
    QWidget* panel() { return dialog.currentDialogView()->findChild<QWidget*>("customDialogPanel"); }
    QWidget* closeButton() { return dialog.currentDialogView()->findChild<QWidget*>("customDialogClose"); }
    bool until(const std::function<bool()>& done, int ms = 15000)
    {
        // Runs the main queue again and again until `done` holds, and gives false when `ms` pass
        // first.
        return PumpUntil([this] { drain(); }, done, ms);
    }
    bool imageLoaded(const char* name)
    {
        // The view is looked up anew at each turn, because the overlay may change or close while
        // waiting. A picture one pixel wide does not count as loaded.
        return until([&] {
            auto* v = dialog.currentDialogView() ? dialog.currentDialogView()->findChild<WebImageView*>(name) : nullptr;
            return v && !v->isLoading() && !v->image().isNull() && v->image().width() > 1;
        });
    }
    // Loaded, and the engine's first frames drawn.
    bool pageLoaded(SimpleWebHandler* h)
    {
        if (!h || !until([h] { return h->isPageLoaded(); }, 30000)) return false;
        // The condition never holds, so this simply keeps the event loop running for 1200 ms; the
        // result is of no interest.
        until([] { return false; }, 1200);
        return true;
    }

    std::shared_ptr<NeighbourJournal> journal;
    TestHttpServer server;
    QWidget* host = nullptr;
    UIView* inset = nullptr;
    RecordingDialogOwner owner;
    CustomDialog dialog;

private:
    std::shared_ptr<RuzWebPageRouter> router_;
};

// The first request is shown inside enqueueWithType itself and the other two wait, hence one
// overlay and a count of 2 before anything is drained.
TEST_F(DialogQueue, ThreeImagesOneAfterAnother)
{
    mainWindow()->show();
    for (int i = 0; i < 3; ++i) dialog.enqueueWithType(webImage, args("/img/" + std::to_string(i) + ".png"));
    ASSERT_EQ(overlays().size(), 1u);
    EXPECT_EQ(dialog.queuedCount(), 2u);
    EXPECT_TRUE(dialog.isShowingAlert());
    QWidget* first = dialog.currentDialogView();
    EXPECT_EQ(first->geometry(), host->rect());
    // The default 400 x 300 panel is centred in the 800 x 548 host: (800 - 400) / 2 = 200 and (548
    // - 300) / 2 = 124. The 44 pixel close button sits in its top right corner, at 200 + 400 - 44
    // = 556.
    EXPECT_EQ(panel()->geometry(), QRect(200, 124, 400, 300));
    EXPECT_EQ(closeButton()->geometry(), QRect(556, 124, 44, 44));
    ASSERT_TRUE(imageLoaded("customDialogImage"));
    SaveScreen(mainWindow(), "dialog-web-image");

    for (int shown = 0; shown < 3; ++shown) {
        SCOPED_TRACE(shown);
        ASSERT_NE(dialog.currentDialogView(), nullptr);
        EXPECT_EQ(overlays().size(), 1u);
        click(closeButton());
        EXPECT_EQ(owner.closed.size(), size_t(shown + 1));
        EXPECT_TRUE(overlays().empty());  // the next one waits for the main queue
        // Lets the deferred step show the next image; after the third close it finds the queue
        // empty.
        drain();
    }
    EXPECT_EQ(dialog.currentDialogView(), nullptr);
    EXPECT_FALSE(dialog.isShowingAlert());
    EXPECT_TRUE(overlays().empty());
}

TEST_F(DialogQueue, AnImageWithAJumpLinkOpensItAfterClosing)
{
    mainWindow()->show();
    Json::Value extra(Json::objectValue);
    extra["jump_url"] = "https://promo.example.test/spring";
    extra["open_type"] = 1;
    dialog.enqueueWithType(webImage, args("/img/jump.png", extra));
    ASSERT_TRUE(imageLoaded("customDialogImage"));
    // The click both closes the overlay and opens the link, so no drain is needed before the
    // checks. The journal line holds "open_type" and then the address.
    click(dialog.currentDialogView()->findChild<QWidget*>("customDialogImage"));
    EXPECT_EQ(dialog.currentDialogView(), nullptr);
    EXPECT_EQ(owner.closed.size(), 1u);
    EXPECT_EQ(*journal, NeighbourJournal{"RuzWebPageRouter openMqttJump 1 https://promo.example.test/spring"});

    // Without a link the image does not react.
    dialog.enqueueWithType(webImage, args("/img/plain.png"));
    drain();
    ASSERT_NE(dialog.currentDialogView(), nullptr);
    click(dialog.currentDialogView()->findChild<QWidget*>("customDialogImage"));
    // The overlay stays and the journal still has only the line of the first click.
    EXPECT_NE(dialog.currentDialogView(), nullptr);
    EXPECT_EQ(journal->size(), 1u);
}

// Follows an advert from its request to its click. The size is known from the request alone, so
// the panel can be measured while the overlay is still hidden: 720 / 2 = 360 and 380 / 2 = 190.
TEST_F(DialogQueue, AdvertSizesAreImagePixelsShownAtHalf)
{
    mainWindow()->show();
    Json::Value extra(Json::objectValue);
    extra["width"] = "720";
    extra["height"] = "380";
    extra["id"] = 4242;
    dialog.enqueueWithType(webAdv, args("/adv/home.png", extra));
    ASSERT_NE(dialog.currentDialogView(), nullptr);
    EXPECT_EQ(panel()->size(), QSize(360, 190));
    EXPECT_TRUE(dialog.currentDialogView()->isHidden());  // until the load ends
    ASSERT_TRUE(until([&] { return !dialog.currentDialogView()->isHidden(); }));
    ASSERT_TRUE(imageLoaded("customDialogAdvImage"));
    SaveScreen(mainWindow(), "dialog-web-adv");
    click(dialog.currentDialogView()->findChild<QWidget*>("customDialogAdvImage"));
    // The "id" comes back as it was sent, here a plain number; the dialog does not look for a
    // structure in it. The same click also closes the overlay.
    ASSERT_EQ(owner.clicked.size(), 1u);
    EXPECT_EQ(owner.clicked[0], Json::Value(4242));
    EXPECT_EQ(owner.closed.size(), 1u);
    EXPECT_EQ(dialog.currentDialogView(), nullptr);
}

TEST_F(DialogQueue, PanelSizesFromPushesAreReadStrictlyAndKeptInTheWindow)
{
    struct Case {
        int64_t type;
        Json::Value width, height;
        QSize panel;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Adverts are halved after the fallback is chosen: " 720" starts with a blank, so the width is
    // 360 / 2 = 180, while "380" gives 190. "9e9" is a valid number and is cut to the host's width
    // of 800. Images are not halved and read no text, so "200" falls back to 300, and 320.5 loses
    // its fraction. A web page without sizes takes 0.85 of the host: 800 gives 680, and 548 gives
    // 465.8, cut to 465.
    const std::vector<Case> cases = {
        {webAdv, " 720", "380", {180, 190}},
        {webAdv, "abc", "380x", {180, 95}},
        {webAdv, 500, Json::Value(), {250, 95}},
        {webAdv, "9e9", "-380", {800, 95}},
        {webImage, 5000, -1, {800, 300}},
        {webImage, nan, "200", {400, 300}},
        {webImage, 320.5, 240, {320, 240}},
        {alertWeb, Json::Value(), Json::Value(), {680, 465}},
        {alertWeb, 10000, 300, {800, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width.toStyledString() + " x " + c.height.toStyledString());
        Json::Value extra(Json::objectValue);
        // A null in the table stands for a key that is absent from the request.
        if (!c.width.isNull()) extra["width"] = c.width;
        if (!c.height.isNull()) extra["height"] = c.height;
        dialog.enqueueWithType(c.type, args(c.type == alertWeb ? "/page/size.html" : "/img/size.png", extra));
        ASSERT_NE(dialog.currentDialogView(), nullptr);
        EXPECT_EQ(panel()->size(), c.panel);
        // The web panel's close action serves all three types here. If an overlay stayed up, the
        // next request would wait in the queue and panel() would measure the old one.
        dialog.webPageCloseTapped();
        drain();
    }
    // The fallback is 7 throughout, so a result of 7 means the value was refused. A boolean is no
    // size, and "12.5" counts only when text is allowed. The tab and "inf" are texts that a plain
    // C number parser would accept.
    EXPECT_DOUBLE_EQ(CustomDialog::readSize(Json::Value(true), 7, true), 7);
    EXPECT_DOUBLE_EQ(CustomDialog::readSize(Json::Value("12.5"), 7, true), 12.5);
    EXPECT_DOUBLE_EQ(CustomDialog::readSize(Json::Value("12.5"), 7, false), 7);
    EXPECT_DOUBLE_EQ(CustomDialog::readSize(Json::Value("\t5"), 7, true), 7);
    EXPECT_DOUBLE_EQ(CustomDialog::readSize(Json::Value("inf"), 7, true), 7);
    EXPECT_DOUBLE_EQ(CustomDialog::readSize(Json::Value(1e300), 7, false), 7);  // no 32-bit value
}

TEST_F(DialogQueue, RefusedAndUnknownRequests)
{
    Json::Value noUrl(Json::objectValue);
    noUrl["width"] = 100;
    // Requests without a usable "url" (missing, empty or not a text) are dropped before they reach
    // the queue, so the owner hears nothing of them.
    for (int64_t t : {1, 3, 4}) dialog.enqueueWithType(t, noUrl);
    Json::Value emptyUrl(Json::objectValue);
    emptyUrl["url"] = "";
    dialog.enqueueWithType(webImage, emptyUrl);
    Json::Value numberUrl(Json::objectValue);
    numberUrl["url"] = 5;
    dialog.enqueueWithType(webImage, numberUrl);
    dialog.enqueueWithType(insetHtml5, noUrl);
    // Local files and other schemes never open in a page.
    for (const char* u : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x"}) {
        Json::Value a(Json::objectValue);
        a["url"] = u;
        dialog.enqueueWithType(insetHtml5, a);
        EXPECT_FALSE(dialog.isInsetHtml5Showing()) << u;
        dialog.enqueueWithType(alertWeb, a);  // queued, then closed at once
        EXPECT_EQ(dialog.currentDialogView(), nullptr) << u;
    }
    // One report for each of the three alertWeb requests with a refused scheme; the dropped
    // requests and the refused inset pages add none. The list is emptied so that a second report
    // during the drain would show up.
    EXPECT_EQ(owner.closed.size(), 3u);
    owner.closed.clear();
    drain();
    EXPECT_EQ(dialog.queuedCount(), 0u);
    EXPECT_FALSE(dialog.isShowingAlert());
    EXPECT_FALSE(dialog.isInsetHtml5Showing());
    EXPECT_TRUE(owner.closed.empty());

    // An unknown type closes at once through the close path; the next follows.
    dialog.enqueueWithType(9, args("/img/x.png"));
    EXPECT_EQ(owner.closed.size(), 1u);
    EXPECT_EQ(dialog.currentDialogView(), nullptr);
    EXPECT_FALSE(dialog.isShowingAlert());
    // Shown at once, although the step deferred by the unknown type's close is still waiting. The
    // drain then runs that step, which must not add a second overlay.
    dialog.enqueueWithType(webImage, args("/img/after.png"));
    ASSERT_NE(dialog.currentDialogView(), nullptr);
    drain();
    EXPECT_EQ(overlays().size(), 1u);
}

// Between a close and the deferred step no dialog is on screen, so a new request is shown at once.
// The deferred step must then notice it; otherwise c would be laid over b.
TEST_F(DialogQueue, ARequestInTheGapAfterACloseNeverStacksASecondOverlay)
{
    dialog.enqueueWithType(webImage, args("/img/a.png"));
    dialog.webImageCloseTapped();  // the next step is now waiting on the main queue
    dialog.enqueueWithType(webImage, args("/img/b.png"));
    dialog.enqueueWithType(webImage, args("/img/c.png"));
    QWidget* b = dialog.currentDialogView();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(dialog.queuedCount(), 1u);
    drain();  // the deferred step finds b on screen and leaves c waiting
    EXPECT_EQ(dialog.currentDialogView(), b);
    EXPECT_EQ(overlays().size(), 1u);
    EXPECT_EQ(dialog.queuedCount(), 1u);
    EXPECT_TRUE(dialog.isShowingAlert());
    // Closing b lets the next drain show c, and closing c leaves nothing: three overlays, three
    // reports to the owner.
    dialog.webImageCloseTapped();
    drain();
    EXPECT_EQ(overlays().size(), 1u);
    EXPECT_EQ(dialog.queuedCount(), 0u);
    dialog.webImageCloseTapped();
    drain();
    EXPECT_TRUE(overlays().empty());
    EXPECT_FALSE(dialog.isShowingAlert());
    EXPECT_EQ(owner.closed.size(), 3u);
}

TEST_F(DialogQueue, ClearQueueRemovesEverythingSilently)
{
    dialog.enqueueWithType(webImage, args("/img/a.png"));
    dialog.enqueueWithType(webImage, args("/img/b.png"));
    dialog.enqueueWithType(webAdv, args("/adv/c.png"));
    // A stray overlay of an earlier dialog goes too.
    auto* stray = new UIView(host);
    // The dialog did not create this view and can know it only by its tag and its parent. With it
    // there are two overlays: this one and a; b and c are still waiting.
    stray->setProperty("tag", CustomDialog::kOverlayTag);
    ASSERT_EQ(overlays().size(), 2u);
    dialog.clearQueue();
    drain();
    EXPECT_TRUE(overlays().empty());
    EXPECT_EQ(dialog.queuedCount(), 0u);
    EXPECT_FALSE(dialog.isShowingAlert());
    // Clearing is not a close: the owner is not told, not even of the overlay that was on screen.
    EXPECT_TRUE(owner.closed.empty());
    // The queue works again straight after a clearing, without a new configureWithSuperView.
    dialog.enqueueWithType(webImage, args("/img/d.png"));
    EXPECT_EQ(overlays().size(), 1u);
}

TEST_F(DialogQueue, AWebPagePanelAndTheInsetPage)
{
    mainWindow()->show();
    dialog.enqueueWithType(alertWeb, args("/page/alert.html"));
    ASSERT_NE(dialog.currentDialogView(), nullptr);
    EXPECT_EQ(panel()->size(), QSize(680, 465));
    auto* container = panel()->findChild<SimpleWebContainerView*>();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->geometry(), panel()->rect());

    // The inset page opens beside the overlay, in the content area.
    Json::Value back(Json::objectValue);
    // "needback" is given as a text here and as a number further down; both forms are understood.
    back["needback"] = "1";
    dialog.enqueueWithType(insetHtml5, args("/page/inset.html", back));
    ASSERT_TRUE(dialog.isInsetHtml5Showing());
    SimpleWebHandler* page = dialog.insetHtml5WebHandler();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(dialog.insetView(), nullptr);
    // The holder has the content area's frame in the host's coordinates, and the container fills
    // the holder, so its own origin is 0, 0 and not 0, 57.
    EXPECT_EQ(dialog.insetView()->geometry(), QRect(0, 57, 800, 491));
    EXPECT_EQ(page->getContainerView()->geometry(), QRect(0, 0, 800, 491));
    // The web view's tag is kInsetBackTag while the page has its back label and 0 otherwise.
    EXPECT_EQ(page->getWebView()->property("tag").toInt(), 99);
    ASSERT_NE(dialog.insetBackLabel(), nullptr);
    EXPECT_EQ(dialog.insetBackLabel()->text(), QString::fromUtf8("返回上一页"));
    EXPECT_EQ(dialog.insetBackLabel()->pos(), QPoint(16, 4));
    EXPECT_GT(dialog.insetBackLabel()->width(), 40);
    EXPECT_EQ(dialog.insetBackLabel()->height(), 28);
    EXPECT_TRUE(dialog.insetBackLabel()->isVisibleTo(host));
    EXPECT_EQ(overlays().size(), 1u);
    // The inset page was opened after the overlay; raising the overlay puts it on top for the
    // picture.
    dialog.currentDialogView()->raise();
    ASSERT_TRUE(pageLoaded(page));
    SaveScreen(mainWindow(), "dialog-web-overlay-with-inset");

    dialog.webPageCloseTapped();
    drain();
    EXPECT_TRUE(dialog.isInsetHtml5Showing());  // closing the overlay leaves the inset page
    SaveScreen(mainWindow(), "dialog-inset-back");

    // A second request reloads the same page; "needback" 0 takes the label away.
    Json::Value noBack(Json::objectValue);
    noBack["needback"] = 0;
    dialog.enqueueWithType(insetHtml5, args("/page/second.html", noBack));
    EXPECT_EQ(dialog.insetHtml5WebHandler(), page);
    EXPECT_EQ(dialog.insetBackLabel(), nullptr);
    EXPECT_EQ(page->getWebView()->property("tag").toInt(), 0);
    // Only a page opened with "needback" gives way to a tab switch. This one has none and stays;
    // the third request brings the label back, and the same call then closes the page.
    dialog.onTabSwitch();
    EXPECT_TRUE(dialog.isInsetHtml5Showing());  // a lasting page survives tab switches

    dialog.enqueueWithType(insetHtml5, args("/page/third.html", back));
    ASSERT_NE(dialog.insetBackLabel(), nullptr);
    // The overlay's close has already been reported, so the inset page's report is counted from
    // here.
    const size_t closedBefore = owner.closed.size();
    dialog.onTabSwitch();
    EXPECT_FALSE(dialog.isInsetHtml5Showing());
    EXPECT_EQ(owner.closed.size(), closedBefore + 1);
    drain();
}

// Two ways to end the inset page, each reported to the owner once: a click on the label, and the
// page's own request.
TEST_F(DialogQueue, TheBackLabelAndThePagesOwnCloseEndTheInsetPage)
{
    mainWindow()->show();
    Json::Value back(Json::objectValue);
    back["needback"] = "1";
    dialog.enqueueWithType(insetHtml5, args("/page/inset.html", back));
    ASSERT_NE(dialog.insetBackLabel(), nullptr);
    click(dialog.insetBackLabel());
    EXPECT_FALSE(dialog.isInsetHtml5Showing());
    EXPECT_EQ(owner.closed.size(), 1u);
    drain();

    dialog.enqueueWithType(insetHtml5, args("/page/closing.html"));
    SimpleWebHandler* page = dialog.insetHtml5WebHandler();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->delegate(), nullptr);
    // Stands in for the page's script by calling the handler's delegate directly, so the page need
    // not have loaded. `page` is not used afterwards, as closing may have ended the handler.
    page->delegate()->simpleWebHandlerDidReceiveClosePage(page);
    EXPECT_FALSE(dialog.isInsetHtml5Showing());
    EXPECT_EQ(owner.closed.size(), 2u);
    drain();
}

TEST_F(DialogQueue, TheBusinessObjectForwardsToItsQueue)
{
    // Has its own queue beside the fixture's `dialog`, which stays empty here, so the overlay and
    // the inset page in the shared host belong to this object.
    RuzDialogAdBusiness business;
    business.configureWithSuperView(host, inset);
    business.addDialogWithType(webImage, args("/img/business.png"));
    ASSERT_NE(business.dialog()->currentDialogView(), nullptr);
    business.addDialogWithType(insetHtml5, args("/page/business.html"));
    EXPECT_TRUE(business.isInsetHtml5Showing());
    // One call takes away both the overlay and the inset page, though the inset page never passed
    // through the queue.
    business.clearDialogQueue();
    EXPECT_FALSE(business.isInsetHtml5Showing());
    EXPECT_EQ(business.dialog()->currentDialogView(), nullptr);
    // Runs the steps that the clearing left on the main queue while `business` still exists.
    drain();
}

}  // namespace
