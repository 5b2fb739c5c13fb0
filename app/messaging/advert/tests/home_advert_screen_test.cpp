// The home pop-up advert over the 800 x 548 main window: fetched after a
// sign-in for the account, queued as the dialog's advert overlay with its
// image from a loopback server, its click counted and opened in the browser
// or signed in as the inset page (in Chinese and English); late answers,
// campaign pushes, other targets and sizes.
#include <gtest/gtest.h>

#include <QTest>

#include "app/api/base_http_request_mgr.h"
#include "app/messaging/advert/tests/advert_screen_support.h"
#include "app/messaging/dialog/custom_dialog.h"
#include "app/messaging/dialog/ruz_dialog_ad_business.h"
#include "app/testkit/neighbours/window_neighbour_fakes.h"
#include "app/testkit/recording_logger.h"
#include "app/widgets/tests/png_bytes.h"
#include "app/widgets/tests/widget_screen.h"
#include "app/widgets/web_image_view.h"
#include "netlibs/http_call/http_callmgr.h"
#include "testing/httpserver/test_http_server.h"

namespace {

using adverttest::AdvertAccMgr;
using adverttest::AdvertCampaign;
using adverttest::AnsweringAdvertMgr;
using zv_test::TestHttpServer;

// Where a click on campaign 21 is expected to lead. Tests compare it with the journal and do not
// load it, since the router and the sign-on are recording fakes.
constexpr const char* kHomeTrack = "https://console.vynent.test/track/21";

// The base class picks the interface language. A typical test sets ads->answer, calls fetch(),
// waits in shown() for the image, clears the journal and clicks, so the journal then holds just
// what the click caused, in order. Members of Screen need this-> because the base depends on the
// template parameter.
template <typename Screen>
class HomeAdvertScreen : public Screen {
protected:
    // Runs before the first fixture of a suite is built, so the process-wide setup precedes any
    // request or page. Both aliases below are suites of their own, so these calls repeat when both
    // run in one process.
    static void SetUpTestSuite()
    {
        http::initialize();
        adverttest::AdvertWebEngineFlags();
    }
    // The pointers are copied from neighbours_ and share its fakes, so setting acc->name in a test
    // changes the very object installed there.
    HomeAdvertScreen()
        : journal(neighbours_.journal), ads(neighbours_.ads), acc(neighbours_.acc), sso(neighbours_.sso),
          router(neighbours_.router), log(std::make_shared<RecordingLogger>())
    {
        std::string error;
        // A fatal assertion cannot be used in a constructor, so a failed start is recorded and
        // construction goes on.
        EXPECT_TRUE(adverttest::StartAdvertServer(server, error)) << error;
        prevLog_ = Logger::logger();
        Logger::setLogger(log);
        host = this->root()->view();
        // The content area right of the tab bar, as the main window has it.
        content = new UIView(QRectF(72, 0, 728, 548), host);
        // The area starts at 72 and is 728 wide, which fills the 800 wide host to its right edge.
        // The inset page is later expected to take exactly this geometry.
        content->setObjectName("contentViewBg");
        content->setBackgroundColor(QColor(24, 24, 24));
        business = std::make_unique<RuzDialogAdBusiness>();
        business->configureWithSuperView(host, content);
        // The host name is read on each call, so a test can change domain between fetches. Types
        // other than 2 get an empty string. The lambda holds this, so business must not outlive
        // the fixture.
        business->setDomainSource([this](int64_t type) { return type == 2 ? domain : std::string(); });
    }
    // The order matters: the queue is emptied and pending events run while business still exists,
    // then it is destroyed and whatever that posted is drained, and only then does the server
    // stop. Clearing the image cache makes the next test load its image again. The null check
    // serves the test that destroys business itself.
    ~HomeAdvertScreen() override
    {
        if (business) business->clearDialogQueue();
        this->drain();
        business.reset();
        this->drain();
        server.Stop();
        WebImageView::waitForCacheWritesForTesting();
        WebImageView::clearMemoryCacheForTesting();
        Logger::setLogger(prevLog_);
    }
    // Events are drained between checks, so replies and image loads can progress while waiting.
    // The result is false when the time runs out, so callers must check it.
    bool until(const std::function<bool()>& done, int ms = 15000)
    {
        return PumpUntil([this] { this->drain(); }, done, ms);
    }
    CustomDialog* dialog() { return business->dialog(); }
    QWidget* overlay() { return dialog()->currentDialogView(); }
    // Looked up afresh on each call, because the overlay is replaced from one advert to the next.
    // Null means that no overlay is up.
    QWidget* panel() { return overlay() ? overlay()->template findChild<QWidget*>("customDialogPanel") : nullptr; }
    WebImageView* advImage() { return overlay() ? overlay()->template findChild<WebImageView*>("customDialogAdvImage") : nullptr; }
    // Returns after one drain: an answer that is not held has been handled by then, but the image
    // may still be loading. Use shown() before clicking.
    void fetch(bool allowed = true)
    {
        business->fetchAndShowMacHomePuwAdWithShouldFetch([allowed] { return allowed; });
        this->drain();
    }
    // The overlay on screen with its image loaded.
    bool shown()
    {
        // The width test rules out an empty image or a one-pixel placeholder, which would
        // otherwise pass as soon as loading stops.
        return until([this] {
            return overlay() && !overlay()->isHidden() && advImage() && !advImage()->isLoading() &&
                   advImage()->image().width() > 1;
        });
    }
    // Needs an overlay on screen, since advImage() is null without one.
    void clickAdvert()
    {
        this->click(advImage());
        this->drain();
    }
    // A signed-in inset page: the sign-on answers a loopback page.
    bool insetLoaded()
    {
        // The second wait has a condition that is never true, so it simply pumps events for 1.2
        // seconds after the load, giving the page time to draw before a picture is taken. Its
        // false result is ignored on purpose.
        SimpleWebHandler* h = dialog()->insetHtml5WebHandler();
        if (!h || !until([h] { return h->isPageLoaded(); }, 30000)) return false;
        until([] { return false; }, 1200);
        return true;
    }

    // First, so the fakes are installed before and removed after the rest.
    adverttest::AdvertNeighbours neighbours_;
    std::shared_ptr<NeighbourJournal> journal;
    std::shared_ptr<AnsweringAdvertMgr> ads;
    std::shared_ptr<AdvertAccMgr> acc;
    std::shared_ptr<RecordingZovoAuthService> sso;
    std::shared_ptr<RecordingWebPageRouter> router;
    std::shared_ptr<RecordingLogger> log;
    TestHttpServer server;
    QWidget* host = nullptr;
    UIView* content = nullptr;
    std::unique_ptr<RuzDialogAdBusiness> business;
    std::string domain = "api.vynent.test";

private:
    std::shared_ptr<LoggerProtocol> prevLog_;
};

using HomeAdvert = HomeAdvertScreen<ChineseWidgetScreen>;
using HomeAdvertEnglish = HomeAdvertScreen<WidgetScreen>;

TEST_F(HomeAdvert, AskedOnlyForASignedInAccountWithItsToken)
{
    struct Row {
        const char* name;
        bool allowed;
        int64_t state;
        std::string account, token, domain;
        NeighbourJournal want;
    };
    // The first four rows each fail one condition and must make no request at all. The last shows
    // that a missing host does not block the request: it goes out with the host absent, which the
    // journal writes as "-".
    const std::vector<Row> rows = {
        {"private domain setting on", false, RuzAccMgr::kLoggedIn, "alice", "uid-token-1", "api.vynent.test", {}},
        {"not signed in", true, RuzAccMgr::kLoggingIn, "alice", "uid-token-1", "api.vynent.test", {}},
        {"no account name", true, RuzAccMgr::kLoggedIn, "", "uid-token-1", "api.vynent.test", {}},
        {"empty uid token", true, RuzAccMgr::kLoggedIn, "alice", "", "api.vynent.test", {}},
        {"the region's host", true, RuzAccMgr::kLoggedIn, "alice", "uid-token-1", "api.vynent.test",
         {"ZovoAdvertisingMgr getAdv 7 alice uid-token-1 api.vynent.test"}},
        {"no host: absent", true, RuzAccMgr::kLoggedIn, "alice", "uid-token-1", "",
         {"ZovoAdvertisingMgr getAdv 7 alice uid-token-1 -"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        acc->state = row.state;
        acc->name = row.account;
        acc->token = row.token;
        domain = row.domain;
        journal->clear();
        fetch(row.allowed);
        // Comparing the whole journal also catches extra calls, not just a missing one.
        EXPECT_EQ(*journal, row.want);
        EXPECT_EQ(overlay(), nullptr) << "no campaign answered";
    }
}

TEST_F(HomeAdvert, ABlankAdvertShowsAtHalfItsPixelsAndOpensInTheBrowser)
{
    this->mainWindow()->show();
    ads->answer = AdvertCampaign(21, "_blank", server.url("/adv/home.png"));
    fetch();
    ASSERT_NE(overlay(), nullptr);
    EXPECT_EQ(host->size(), QSize(800, 548));
    EXPECT_EQ(panel()->size(), QSize(360, 190));
    // QRect centres are integers: the window gives (399, 273), which a 360 x 190 panel placed at
    // (220, 179) gives too.
    EXPECT_EQ(panel()->geometry().center(), QRect(0, 0, 800, 548).center());
    // This has to be checked before shown(), which pumps events until the image is in and the
    // overlay visible.
    EXPECT_TRUE(overlay()->isHidden()) << "hidden until its image has loaded";
    ASSERT_TRUE(shown());
    EXPECT_EQ(log->count("[CustomDialogAdBusiness] 首页弹窗广告加入弹窗队列 | image=" + server.url("/adv/home.png")), 1);
    const std::string png = SaveScreen(this->mainWindow(), "advert-home-blank");
    ASSERT_FALSE(png.empty());
    // Drops the entry of the fetch, leaving only what the click records.
    journal->clear();
    clickAdvert();
    // The click is counted before the browser is asked to open the link.
    EXPECT_EQ(*journal, (NeighbourJournal{"ZovoAdvertisingMgr click 21 alice", std::string("RuzWebPageRouter open ") + kHomeTrack}));
    EXPECT_EQ(overlay(), nullptr) << "the click closes it";
    EXPECT_FALSE(dialog()->isShowingAlert());
}

TEST_F(HomeAdvert, ASelfAdvertOpensTheSignedInInsetPageUntilATabSwitch)
{
    this->mainWindow()->show();
    ads->answer = AdvertCampaign(21, "_self", server.url("/adv/home.png"));
    // Set before the click, because the sign-on fake answers with it. The inset then loads this
    // loopback page, while the journal keeps the link that was to be signed in.
    sso->answer = server.url("/page/sso.html");
    fetch();
    ASSERT_TRUE(shown());
    journal->clear();
    clickAdvert();
    EXPECT_EQ(*journal, (NeighbourJournal{"ZovoAdvertisingMgr click 21 alice",
                                          std::string("RuzZovoAuthService buildSSOURL ") + kHomeTrack}));
    // The page is not expected in the same step as the click, so the test pumps events until it
    // appears.
    ASSERT_TRUE(until([this] { return dialog()->isInsetHtml5Showing(); }));
    ASSERT_NE(dialog()->insetView(), nullptr);
    // The inset covers the content area only and leaves the tab bar at the left free.
    EXPECT_EQ(dialog()->insetView()->geometry(), content->geometry());
    ASSERT_NE(dialog()->insetBackLabel(), nullptr);
    EXPECT_EQ(dialog()->insetBackLabel()->text(), QString::fromUtf8("返回上一页"));
    ASSERT_TRUE(insetLoaded());
    SaveScreen(this->mainWindow(), "advert-home-self-inset");
    business->onTabSwitch();
    EXPECT_FALSE(business->isInsetHtml5Showing());
}

// The same path as the Chinese test on the other base class; the back label is what differs.
TEST_F(HomeAdvertEnglish, TheInsetPageInEnglish)
{
    this->mainWindow()->show();
    ads->answer = AdvertCampaign(21, "_self", server.url("/adv/home.png"));
    sso->answer = server.url("/page/sso-en.html");
    fetch();
    ASSERT_TRUE(shown());
    clickAdvert();
    ASSERT_TRUE(until([this] { return dialog()->isInsetHtml5Showing(); }));
    ASSERT_NE(dialog()->insetBackLabel(), nullptr);
    EXPECT_EQ(dialog()->insetBackLabel()->text(), QString("Back"));
    ASSERT_TRUE(insetLoaded());
    SaveScreen(this->mainWindow(), "advert-home-self-inset-en");
}

TEST_F(HomeAdvert, AnotherTargetShowsButItsClickIsIgnored)
{
    this->mainWindow()->show();
    // Neither "_blank" nor "_self", so the click has no way to open the link. It is logged as an
    // empty jump address and is not counted either.
    ads->answer = AdvertCampaign(21, "_top", server.url("/adv/home.png"));
    fetch();
    ASSERT_TRUE(shown());
    journal->clear();
    clickAdvert();
    EXPECT_TRUE(journal->empty()) << "nothing counted, nothing opened";
    EXPECT_EQ(log->count("I [CustomDialogAdBusiness] 广告点击忽略: jumpUrl 为空"), 1) << log->all();
    EXPECT_EQ(overlay(), nullptr) << "the overlay still closes";
}

TEST_F(HomeAdvert, CampaignPushesOpenByInternalAndCountNothing)
{
    struct Row {
        const char* name;
        std::string jump;
        bool internal;
        NeighbourJournal want;
        bool inset;
    };
    const std::string provider = "https://console.vynent.test/campaign/9";
    // Signing in needs both the internal flag and the provider's host. The second row drops the
    // flag and the third changes the host, and each falls back to the browser.
    const std::vector<Row> rows = {
        {"internal, provider host: signed in", provider, true, {"RuzZovoAuthService buildSSOURL " + provider}, true},
        {"not internal: browser", provider, false, {"RuzWebPageRouter open " + provider}, false},
        {"internal, another host: browser", "https://promo.ads.invalid/9", true,
         {"RuzWebPageRouter open https://promo.ads.invalid/9"}, false},
    };
    sso->answer = server.url("/page/campaign.html");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value args(Json::objectValue);
        args["url"] = server.url("/adv/campaign.png");
        args["width"] = 720;
        args["height"] = 380;
        args["id"]["jumpUrl"] = row.jump;
        args["id"]["internal"] = row.internal;
        args["id"]["campaign"] = true;
        // A record beside "campaign" is still not counted.
        args["id"]["adModel"] = AdvertCampaign(21, "_self", "x")->toDictionary();
        // Queued directly, without a fetch, so ads->answer plays no part and the arguments alone
        // decide what a click does.
        business->addDialogWithType(webAdv, args);
        ASSERT_TRUE(shown());
        journal->clear();
        clickAdvert();
        EXPECT_EQ(*journal, row.want);
        EXPECT_EQ(dialog()->isInsetHtml5Showing(), row.inset);
        // Closes the inset left by the first row. Otherwise the later rows would still find it
        // showing and fail.
        business->onTabSwitch();
        this->drain();
    }
    journal->clear();
    // The click handler is called directly with a payload that is a string and then an array.
    // Neither is an object, so both must be ignored.
    business->customDialog(nullptr, Json::Value("not a dictionary"));
    business->customDialog(nullptr, Json::Value(Json::arrayValue));
    EXPECT_TRUE(journal->empty());
}

TEST_F(HomeAdvert, NothingQueuedWithoutAnImage)
{
    // Three ways to have no image: an empty address, no campaign at all, and a campaign whose
    // advertisement has no media. Checking right after fetch() is enough, because an advert with
    // an image has its overlay by then, though still hidden.
    ads->answer = AdvertCampaign(21, "_blank", "");
    fetch();
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_EQ(dialog()->queuedCount(), 0u);
    ads->answer = nullptr;
    fetch();
    EXPECT_EQ(overlay(), nullptr);
    auto noMedia = AdvertCampaign(21, "_blank", "x");
    noMedia->advertisement()->media = nullptr;
    ads->answer = noMedia;
    fetch();
    EXPECT_EQ(overlay(), nullptr);
}

TEST_F(HomeAdvert, ALateAnswerQueuesOnlyForTheAccountStillSignedIn)
{
    // Keeps each request open until answerHeld(), so the account can change in between.
    ads->holdAnswers = true;
    struct Row {
        const char* name;
        std::function<void()> meanwhile;
        bool queued;
    };
    // In the third row name and state are the same again when the answer comes, so comparing them
    // would not reveal the sign-out. Clearing the queue must itself make the pending request
    // stale.
    const std::vector<Row> rows = {
        {"signed out", [this] { acc->state = RuzAccMgr::kLoggedOut; }, false},
        {"another account", [this] { acc->name = "bob"; }, false},
        {"signed out and in again", [this] { business->clearDialogQueue(); }, false},
        {"still signed in", [] {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier rows sign out or rename the account, so both values are restored before the next
        // request.
        acc->state = RuzAccMgr::kLoggedIn;
        acc->name = "alice";
        log->clear();
        fetch();
        ASSERT_EQ(ads->held.size(), 1u);
        row.meanwhile();
        ads->answerHeld(AdvertCampaign(21, "_blank", server.url("/adv/late.png")));
        this->drain();
        // The overlay exists as soon as the advert is queued, so there is no need to wait for its
        // image.
        EXPECT_EQ(overlay() != nullptr, row.queued);
        EXPECT_EQ(log->count("D [CustomDialogAdBusiness] 首页弹窗广告返回时账号已变更或已退出"), row.queued ? 0 : 1)
            << log->all();
        business->clearDialogQueue();
        this->drain();
    }
    // An answer after the window's business object is gone does nothing.
    fetch();
    ASSERT_EQ(ads->held.size(), 1u);
    // The request is still open when its owner is destroyed. The answer must then return without
    // touching the destroyed object.
    business.reset();
    ads->answerHeld(AdvertCampaign(21, "_blank", server.url("/adv/late.png")));
    this->drain();
}

TEST_F(HomeAdvert, ImageSizesPassTheDialogsBounds)
{
    struct Row {
        int64_t width, height;
        QSize panel;
    };
    // Width and height are halved and bounded separately. A width of -720 falls back to 180 while
    // 380 still gives 190, and 100000 would give 50000 but is cut to the window's 800.
    const std::vector<Row> rows = {
        {720, 380, {360, 190}},
        {0, 0, {180, 95}},           // unreadable: the dialog's defaults
        {-720, 380, {180, 190}},
        {100000, 380, {800, 190}},   // kept in the window
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        ads->answer = AdvertCampaign(21, "_blank", server.url("/adv/size.png"), row.width, row.height);
        fetch();
        ASSERT_NE(panel(), nullptr);
        EXPECT_EQ(panel()->size(), row.panel);
        // Without this the next row's panel() could still find the panel of the current advert.
        business->clearDialogQueue();
        this->drain();
    }
}

}  // namespace
