// The notice pop-up window (400 x 260 at the lower right) with its image
// from a loopback server, its clicks as a table, a second pop-up replacing
// the first; the self-contained advert image view; the advert web page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/api/base_http_request_mgr.h"
#include "app/messaging/advert/ruz_adv_web_view_controller.h"
#include "app/messaging/advert/ruz_mac_account_adv_view_controller.h"
#include "app/messaging/advert/tests/advert_screen_support.h"
#include "app/messaging/advert/zovo_advertising_view.h"
#include "app/messaging/dialog/ruz_dialog_ad_business.h"
#include "app/messaging/messaging_screens.h"
#include "app/testkit/neighbours/window_neighbour_fakes.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/shell/web/simple_web_handler.h"
#include "app/uikit/ui_image_view.h"
#include "app/widgets/tests/png_bytes.h"
#include "app/widgets/web_image_view.h"
#include "netlibs/http_call/http_callmgr.h"
#include "testing/httpserver/test_http_server.h"

namespace {

using adverttest::AdvertAccMgr;
using adverttest::AdvertCampaign;
using adverttest::AnsweringAdvertMgr;
using zv_test::TestHttpServer;

// The window lookups windowOf() and windowsOf() find the pop-up by this id, which is also the
// controller's class name and its tag in the log lines counted below.
constexpr const char* kNoticeId = "RuzMacAccountAdvViewController";

// Opens real pop-ups through the scene manager while the advert manager, sign-on service and page
// router are fakes. A test sets the fakes' answers, acts on the controller, calls drain() to run
// queued work, then reads the journal, the presented pages and the log.
class NoticePopup : public ShellFixture {
protected:
    // gtest calls this once before it builds the first fixture object, so the HTTP layer and the
    // web engine flags are in place before a test creates a view or a server.
    static void SetUpTestSuite()
    {
        http::initialize();
        adverttest::AdvertWebEngineFlags();
    }
    // The references taken here need neighbours_ to exist already. Members are built in the order
    // of their declaration, not of this list, so neighbours_ has to stay declared above them.
    NoticePopup()
        : journal(neighbours_.journal), ads(neighbours_.ads), acc(neighbours_.acc), sso(neighbours_.sso),
          router(neighbours_.router)
    {
        std::string error;
        // ASSERT_* returns from the function it stands in, which a constructor does not allow, so
        // a server that fails to start is recorded as a failure and construction carries on.
        EXPECT_TRUE(adverttest::StartAdvertServer(server, error)) << error;
        RegisterAdvertWindows();
        // Inset pages are recorded instead of opened. The presenter is static and captures this
        // fixture, so it must be taken out again before the fixture goes.
        RuzMacAccountAdvViewController::setInsetPresenter([this](const Json::Value& args) { presented.push_back(args); });
    }
    ~NoticePopup() override
    {
        // The presenter goes first because it points into this object. The windows are then
        // destroyed and the queue drained while the members still exist and the server still runs;
        // stopping the server earlier would leave open pop-ups loading from a dead address.
        RuzMacAccountAdvViewController::setInsetPresenter(nullptr);
        UIApplication::sharedApplication()->destroyAllSessions();
        drain();
        server.Stop();
        // Pending cache writes are waited for before the memory cache is emptied, so images kept
        // in memory by one test do not reach the next.
        WebImageView::waitForCacheWritesForTesting();
        WebImageView::clearMemoryCacheForTesting();
    }
    // Waits for a condition with drain() as the pump step, so queued work can move on during the
    // wait. Returns false when ms runs out, so a caller that needs the condition has to check the
    // result.
    bool until(const std::function<bool()>& done, int ms = 15000)
    {
        return PumpUntil([this] { drain(); }, done, ms);
    }
    // A click through the window system at the widget's centre.
    static void click(QWidget* widget)
    {
        QWidget* top = widget->window();
        // The click is sent to the native window, and windowHandle() is null for a top-level
        // widget that has never been shown, so a hidden window is shown and waited for first.
        if (!top->isVisible()) {
            top->show();
            (void)QTest::qWaitForWindowExposed(top);
        }
        // The position is mapped to the top-level widget because this overload takes window
        // coordinates. Qt then picks the widget under the point, so a view covering the target
        // would receive the click instead.
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, widget->rect().center()));
        QApplication::processEvents();
    }
    // Goes through the same entry point for each pop-up and finds the controller by way of its
    // window. Gives null when no window is there after the drain, or when its root controller is
    // of another class, so callers assert on the result first.
    RuzMacAccountAdvViewController* open(const std::string& image, const std::string& jump, bool internal,
                                         int64_t keyType)
    {
        RuzNewScenceManager::alertAdvImageUrl(image, jump, internal, keyType);
        drain();
        UIWindow* w = windowOf(kNoticeId);
        return w ? qobject_cast<RuzMacAccountAdvViewController*>(w->rootViewController()) : nullptr;
    }
    // The end of loading does not prove that an image arrived, so the width is checked too: a null
    // QImage has width 0 and fails the test.
    bool loaded(RuzMacAccountAdvViewController* c)
    {
        return until([c] { return c->webImage() && !c->webImage()->isLoading() && c->webImage()->image().width() > 1; });
    }

    // First, so the fakes are installed before and removed after the rest.
    adverttest::AdvertNeighbours neighbours_;
    // These share ownership of the fakes held by neighbours_. Tests script answers through
    // ads->cached and sso->answer, and the fakes' calls are compared, in order, through the one
    // journal.
    std::shared_ptr<NeighbourJournal> journal;
    std::shared_ptr<AnsweringAdvertMgr> ads;
    std::shared_ptr<AdvertAccMgr> acc;
    std::shared_ptr<RecordingZovoAuthService> sso;
    std::shared_ptr<RecordingWebPageRouter> router;
    // Arguments of the inset pages the controller asked for, oldest first; filled by the presenter
    // set in the constructor.
    std::vector<Json::Value> presented;
    TestHttpServer server;
};

// Examines the pop-up twice: while its image is still on the way, for size, placement and layout,
// and again once a quick image has loaded, for the pixels on screen.
TEST_F(NoticePopup, TheWindowShowsItsImageAtTheLowerRight)
{
    // The slow address leaves the request unanswered long enough for the loading state to be
    // checked after open() has returned.
    RuzMacAccountAdvViewController* slow = open(server.url("/slow/notice.png"), "https://j.test/1", false, 8);
    ASSERT_NE(slow, nullptr);
    UIWindow* w = windowOf(kNoticeId);
    EXPECT_EQ(w->size(), QSize(400, 260));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(w->minimumSize(), QSize(400, 260));
    EXPECT_EQ(w->maximumSize(), QSize(400, 260));
    ASSERT_NE(slow->webImage(), nullptr);
    EXPECT_EQ(slow->webImage()->objectName(), "advNoticeImage");
    EXPECT_TRUE(slow->webImage()->isLoading());
    EXPECT_EQ(slow->webImage()->geometry(), slow->view()->rect());
    std::vector<std::string> placement;
    // Other bridge calls are left out so they cannot upset the comparison; rfind(text, 0) == 0
    // tests for a prefix. Order and arguments still count: both buttons are hidden before the
    // window is placed.
    for (const std::string& c : bridgeCalls(w))
        if (c.rfind("hiddenWindowButton", 0) == 0 || c.rfind("alertLocate", 0) == 0) placement.push_back(c);
    EXPECT_EQ(placement, (std::vector<std::string>{"hiddenWindowButton 2", "hiddenWindowButton 1", "alertLocate 2"}));
    EXPECT_FALSE(SaveScreen(w, "advert-notice-loading").empty());

    RuzMacAccountAdvViewController* c = open(server.url("/img/notice.png"), "https://j.test/1", false, 8);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(loaded(c));
    // The second pop-up replaced the first, so the window is looked up again; the earlier w and
    // slow must not be used from here on.
    w = windowOf(kNoticeId);
    EXPECT_EQ(c->webImage()->geometry(), QRect(0, 0, 400, 260));
    const std::string png = SaveScreen(w, "advert-notice-loaded");
    ASSERT_FALSE(png.empty());
    QImage shot(QString::fromStdString(png));
    // Sample points come from the size of the shot, so they hold on a scaled display: a 400 x 260
    // window saved at twice the size is sampled at (400, 260) and (3, 517). The second point, near
    // the lower left corner, shows that the image reaches the edges.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(245, 160, 55)) << "the image fills it";
    EXPECT_EQ(shot.pixelColor(3, shot.height() - 3), QColor(245, 160, 55));
}

// Each row opens a pop-up, changes what the advert manager has cached, then clicks. Counting and
// opening are decided apart: a click is counted when the cached campaign still carries the image
// on show, while the page can open without being counted.
TEST_F(NoticePopup, AClickCountsOnlyTheAdvertisementItShows)
{
    const std::string provider = "https://console.vynent.test/landing/17";
    struct Row {
        const char* name;
        std::string jump;
        bool internal;
        int64_t keyType;
        // State of the cache at the time of the click: a campaign with the image on show, one with
        // another image, or no campaign.
        enum { kShown, kRotated, kExpired } cache;
        // What the sign-on service returns; no value stands for a failed sign-on.
        std::optional<std::string> ssoAnswer;
        // The exact calls expected, in order. In the counted rows the click is recorded before the
        // page is opened or signed in.
        NeighbourJournal want;
        size_t presents;
        // Text that must appear in the log, or null when the row makes no demand on it.
        const char* logLine;
    };
    // The same address goes to the pop-up and to the cached campaign, since a matching image is
    // what marks the advertisement as the one shown.
    const std::string shown = server.url("/img/shown.png");
    // The 17 in "click 17 alice" is the advertisement id given to AdvertCampaign below. Rows with
    // key type 0 or -1 expect no cache lookup at all, so their journal starts with the opening.
    // The internal rows reach the sign-on service just for the https provider address without a
    // user part; the others go to the browser and leave the prepared sign-on answer unused.
    const std::vector<Row> rows = {
        {"empty jumpUrl", "", false, 8, Row::kShown, std::nullopt, {}, 0,
         "广告点击忽略: jumpUrl 为空，不记录、不跳转"},
        {"counted, browser", "https://promo.ads.invalid/17", false, 8, Row::kShown, std::nullopt,
         {"ZovoAdvertisingMgr cached 8 alice 1", "ZovoAdvertisingMgr click 17 alice",
          "RuzWebPageRouter open https://promo.ads.invalid/17"},
         0, "MacNotice 广告点击已记录"},
        {"cache expired: opens, counts nothing", "https://promo.ads.invalid/17", false, 8, Row::kExpired,
         std::nullopt, {"ZovoAdvertisingMgr cached 8 alice 1", "RuzWebPageRouter open https://promo.ads.invalid/17"},
         0, nullptr},
        {"rotated since shown: opens, counts nothing", "https://promo.ads.invalid/17", false, 8, Row::kRotated,
         std::nullopt, {"ZovoAdvertisingMgr cached 8 alice 1", "RuzWebPageRouter open https://promo.ads.invalid/17"},
         0, "MacNotice 广告已轮换"},
        {"no adKeyType: counts nothing", "https://promo.ads.invalid/17", false, -1, Row::kShown, std::nullopt,
         {"RuzWebPageRouter open https://promo.ads.invalid/17"}, 0, nullptr},
        {"signed in as an inset page", provider, true, 8, Row::kShown, "https://console.vynent.test/sso?t=abc",
         {"ZovoAdvertisingMgr cached 8 alice 1", "ZovoAdvertisingMgr click 17 alice",
          "RuzZovoAuthService buildSSOURL " + provider},
         1, nullptr},
        {"sign-on failed: nothing opens", provider, true, 8, Row::kShown, std::nullopt,
         {"ZovoAdvertisingMgr cached 8 alice 1", "ZovoAdvertisingMgr click 17 alice",
          "RuzZovoAuthService buildSSOURL " + provider},
         0, "单点登录地址获取失败"},
        {"internal but no provider host: browser, no token", "https://promo.ads.invalid/17", true, 0, Row::kShown,
         "https://console.vynent.test/sso?t=abc", {"RuzWebPageRouter open https://promo.ads.invalid/17"}, 0,
         "不带登录态"},
        {"internal provider address with a user part: browser", "https://x@console.vynent.test/landing/17", true,
         0, Row::kShown, "https://console.vynent.test/sso?t=abc",
         {"RuzWebPageRouter open https://x@console.vynent.test/landing/17"}, 0, "不带登录态"},
        {"internal provider host over http: browser", "http://console.vynent.test/landing/17", true, 0, Row::kShown,
         "https://console.vynent.test/sso?t=abc", {"RuzWebPageRouter open http://console.vynent.test/landing/17"}, 0,
         "不带登录态"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RuzMacAccountAdvViewController* c = open(shown, row.jump, row.internal, row.keyType);
        ASSERT_NE(c, nullptr);
        // Set after the pop-up is open, so the cache can differ from what is on screen, as it does
        // when a campaign expires or rotates while the window stays up.
        ads->cached = row.cache == Row::kExpired ? nullptr
                      : AdvertCampaign(17, "_blank", row.cache == Row::kShown ? shown : server.url("/img/other.png"));
        sso->answer = row.ssoAnswer;
        // Cleared after open(), so the comparison covers what the click does and not what opening
        // the window did.
        journal->clear();
        presented.clear();
        log_->clear();
        c->selectAdv();
        drain();
        EXPECT_EQ(*journal, row.want);
        // An assertion, because presented[0] is read next and would be out of range if the page
        // had not been asked for. A row with presents above 0 must also have an ssoAnswer, which
        // is dereferenced there.
        ASSERT_EQ(presented.size(), row.presents);
        if (row.presents) {
            EXPECT_EQ(presented[0]["url"].asString(), *row.ssoAnswer);
            EXPECT_EQ(presented[0]["needback"].asString(), "1");
        }
        // Picks the empty-address row by its text and wants exactly one info line from the
        // controller, so the ignored click is reported once.
        if (row.logLine && std::string(row.logLine).find("jumpUrl") != std::string::npos)
            EXPECT_EQ(log_->count("I [RuzMacAccountAdvViewController] L"), 1) << log_->all();
        // Picks the counted row, which wants one debug line. The empty-address text says 不记录
        // rather than 已记录, so it does not match here.
        if (row.logLine && std::string(row.logLine).find("已记录") != std::string::npos)
            EXPECT_EQ(log_->count("D [RuzMacAccountAdvViewController] L"), 1) << log_->all();
        if (row.logLine) EXPECT_TRUE(log_->count(row.logLine) > 0) << log_->all();
        EXPECT_NE(windowOf(kNoticeId), nullptr) << "it stays open after a click";
    }
}

// A signed-in page belongs inside the main window. While that window's view is not loaded, the
// click logs one warning and opens no page.
TEST_F(NoticePopup, ASignedInPageWaitsForNoMainWindow)
{
    // Removes the recording presenter set by the constructor, so the controller's own way of
    // opening an inset page runs.
    RuzMacAccountAdvViewController::setInsetPresenter(nullptr);
    RuzMacAccountAdvViewController* c = open(server.url("/img/one.png"), "https://console.vynent.test/l/1", true, 0);
    ASSERT_NE(c, nullptr);
    sso->answer = "https://console.vynent.test/sso?t=abc";
    c->selectAdv();
    drain();
    EXPECT_EQ(log_->count("W [RuzMacAccountAdvViewController] 主窗口尚未加载, 内嵌页面不打开"), 1) << log_->all();
    // Refusing the page must not load the main tab's view as a side effect.
    EXPECT_FALSE(RuzMacMaintabViewController::main()->isViewLoaded());
}

// Sends a real click through the window to prove that the image view passes it on, where the table
// above calls selectAdv() directly. Then checks that a second pop-up leaves one window holding the
// new arguments.
TEST_F(NoticePopup, TheImageTakesTheClickAndASecondPopupClosesTheFirst)
{
    RuzMacAccountAdvViewController* first = open(server.url("/img/one.png"), "", false, 8);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(loaded(first));
    log_->clear();
    UIWindow* w = windowOf(kNoticeId);
    w->show();
    click(first->webImage());
    drain();
    EXPECT_TRUE(log_->count("广告点击忽略: jumpUrl 为空，不记录、不跳转") > 0) << log_->all();
    // The address is empty, so the click must not even ask the advert manager for its cached
    // campaign.
    EXPECT_TRUE(journal->empty());

    QPointer<UIWindow> firstWindow(w);
    RuzMacAccountAdvViewController* second = open(server.url("/img/two.png"), "https://promo.ads.invalid/2", false, 8);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(windowsOf(kNoticeId).size(), 1u);
    EXPECT_EQ(second->url(), server.url("/img/two.png"));
    EXPECT_EQ(second->jumpUrl(), "https://promo.ads.invalid/2");
    EXPECT_FALSE(second->internal());
    EXPECT_EQ(second->adKeyType(), 8);

    // Sign-out and a change of account clear the main window's pop-ups: this one goes too.
    RuzDialogAdBusiness business;
    business.clearDialogQueue();
    drain();
    EXPECT_EQ(windowOf(kNoticeId), nullptr);
    // Clearing again with no pop-up left has to stay quiet: the warning about a window that was
    // not found must not appear.
    business.clearDialogQueue();
    EXPECT_EQ(log_->count("未找到要关闭的窗口"), 0);
}

// The image view's owner data, as a table: only a whole campaign and a user count.
TEST_F(NoticePopup, TheAdvertViewCountsOnlyWithItsOwnersData)
{
    // block says whether onClickBlock is set, and blockCalls how often it must run. A null warning
    // means the log is not checked.
    struct Row {
        const char* name;
        ZovoAdvertisingModelPtr model;
        std::string user;
        bool block;
        NeighbourJournal want;
        int blockCalls;
        const char* warning;
    };
    // A valid id with an empty address, so this row can fail on the address check alone. The two
    // models after it lack the advertisement or carry id 0 in the same way.
    auto emptyLanding = AdvertCampaign(21, "_blank", "https://img.test/a.png", 720, 380, "");
    auto noAd = std::make_shared<ZovoAdvertisingModel>();
    auto zeroId = AdvertCampaign(0, "_blank", "https://img.test/a.png");
    const std::vector<Row> rows = {
        {"no campaign", nullptr, "alice", true, {}, 0, "[ZovoAdvertising.View] 点击处理失败: 参数无效 | adModel=(null), userId=alice"},
        {"no user", AdvertCampaign(21, "_blank", "x"), "", true, {}, 0, "[ZovoAdvertising.View] 点击处理失败: 参数无效"},
        {"no advertisement", noAd, "alice", true, {}, 0,
         "[ZovoAdvertising.View] 点击处理失败: advertisement 无效 | userId=alice"},
        {"advertisement id 0", zeroId, "alice", true, {}, 0, "advertisement 无效"},
        {"empty landing address", emptyLanding, "alice", true, {}, 0,
         "广告点击忽略: landingUrl 为空，不记录、不跳转 | userId=alice"},
        {"counted without a block", AdvertCampaign(21, "_self", "x"), "alice", false,
         {"ZovoAdvertisingMgr click 21 alice"}, 0, nullptr},
        {"counted, then the block", AdvertCampaign(21, "_self", "x"), "alice", true,
         {"ZovoAdvertisingMgr click 21 alice"}, 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZovoAdvertisingView view;
        view.adModel = row.model;
        view.userId = row.user;
        int calls = 0;
        std::string landing, target;
        if (row.block)
            view.onClickBlock = [&](const std::string& l, const std::string& t) {
                ++calls;
                landing = l;
                target = t;
            };
        journal->clear();
        log_->clear();
        // The results are compared straight after the tap with no drain(), so counting and the
        // block have to happen inside handleTap().
        view.handleTap(view.tapGestureRecognizer());
        EXPECT_EQ(*journal, row.want);
        EXPECT_EQ(calls, row.blockCalls);
        if (calls) {
            // The rows that reach the block pass no landing address, so this is the one
            // AdvertCampaign fills in for id 21.
            EXPECT_EQ(landing, "https://console.vynent.test/track/21");
            EXPECT_EQ(target, "_self");
        }
        if (row.warning) EXPECT_TRUE(log_->count(row.warning) > 0) << log_->all();
    }
}

// Aspect fit scales by the smaller ratio. The 720 x 190 image in a 360 x 190 view gives
// min(360/720, 190/190) = 0.5, so it is drawn 360 x 95 with bands of 47.5 above and below.
TEST_F(NoticePopup, TheAdvertViewLetterboxesAWideImage)
{
    UIView holder(QRectF(0, 0, 360, 190));
    holder.setBackgroundColor(QColor(18, 18, 18));
    auto* view = new ZovoAdvertisingView(QRectF(0, 0, 360, 190), &holder);
    view->adModel = AdvertCampaign(21, "_blank", "x");
    view->userId = "alice";
    // The image is set from memory, so no request is needed and the campaign's image address plays
    // no part in the drawing.
    view->imageView()->setImage(QImage::fromData(QByteArray::fromStdString(PngBytes({720, 190}, QColor(55, 115, 245)))));
    holder.show();
    QApplication::processEvents();
    EXPECT_EQ(view->imageView()->objectName(), "zovoAdvertisingImage");
    EXPECT_EQ(view->imageView()->geometry(), QRect(0, 0, 360, 190)) << "pinned to the four edges";
    EXPECT_EQ(view->imageView()->contentMode(), UIViewContentMode::kScaleAspectFit);
    const QRectF drawn = view->imageView()->imageRect();
    EXPECT_NEAR(drawn.width(), 360, 0.5);
    EXPECT_NEAR(drawn.height(), 95, 0.5);
    const std::string png = SaveScreen(&holder, "advert-view-letterboxed");
    ASSERT_FALSE(png.empty());
    QImage shot(QString::fromStdString(png));
    // The middle of the view lies inside the image, while y = 10 falls in the upper band, which
    // ends at 47.5.
    EXPECT_EQ(shot.pixelColor(180, 95), QColor(55, 115, 245));
    EXPECT_NE(shot.pixelColor(180, 10), QColor(55, 115, 245)) << "bands above and below";
    // The click lands on the inner image view and must still reach the advert view's tap handler.
    // No block is set, so counting is the whole effect.
    click(view->imageView());
    EXPECT_EQ(*journal, NeighbourJournal{"ZovoAdvertisingMgr click 21 alice"});
}

// The page's container starts 28 below the top and gives up the same 28 in height, both at first
// layout and after the window is resized.
TEST_F(NoticePopup, TheAdvertWebPageKeepsTheTitleBand)
{
    UIWindow window(nullptr);
    window.resize(600, 420);
    auto* page = new RuzAdvWebViewController(server.url("/page/one.html"));
    window.setRootViewController(page);
    window.show();
    drain();
    QApplication::processEvents();
    ASSERT_NE(page->container(), nullptr);
    EXPECT_EQ(page->container()->objectName(), "advWebContainer");
    EXPECT_EQ(page->container()->geometry(), QRect(0, 28, page->view()->width(), page->view()->height() - 28));
    ASSERT_NE(page->webHandler(), nullptr);
    EXPECT_FALSE(page->webHandler()->getWebView()->settings()->testAttribute(QWebEngineSettings::ShowScrollBars));
    ASSERT_TRUE(until([page] { return page->webHandler()->isPageLoaded(); }, 30000));
    // The condition is never true, so this is a pause of 1200 ms that keeps events running and
    // gives the loaded page time to paint before the shot. The result is ignored on purpose.
    until([] { return false; }, 1200);
    const std::string png = SaveScreen(&window, "advert-web-page");
    ASSERT_FALSE(png.empty());
    page->reloadWebWith(server.url("/page/two.html"));
    // The new address is visible at once; the test does not wait for the second page to load.
    EXPECT_EQ(page->url(), server.url("/page/two.html"));
    window.resize(700, 500);
    // The resize event is delivered first and queued work is run after it, so the geometry is read
    // once the layout has settled.
    QApplication::processEvents();
    drain();
    EXPECT_EQ(page->container()->geometry(), QRect(0, 28, page->view()->width(), page->view()->height() - 28));
}

}  // namespace
