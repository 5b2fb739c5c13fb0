// The console's lower areas and expiry warning bar as a user meets them in
// the main window: the advert served over loopback and its taps by target,
// the recommendation card (server and built-in) and its links, the layout by
// region and private domain, the Wi-Fi panel, and the bar with its renewal
// link; each address trusted and untrusted; a PNG of each look.
#include <QImage>

#include "app/api/base_http_request_mgr.h"
#include "app/console/tests/console_screen.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/testkit/neighbours/wifi_neighbour_fakes.h"
#include "app/shell/wifi/ruz_wifi_auth_view.h"
#include "app/widgets/label_categories.h"
#include "app/widgets/tests/png_bytes.h"
#include "app/widgets/web_image_view.h"
#include "netlibs/http_call/http_callmgr.h"
#include "testing/httpserver/test_http_server.h"

namespace {

// The served pictures are one flat colour each, and PNG keeps colours exactly, so a single pixel
// is enough to tell which picture is shown.
const QColor kServedAdvert(230, 120, 40);
const QColor kServedIcon(60, 190, 140);
const QColor kBarBlue(55, 115, 245);
const char* const kRenewUrl = "https://renew.example.test/clientH5/renew";

// The peer of the lower areas: the advert's picture and the card's icon.
class LowerAreasPeer {
public:
    LowerAreasPeer()
    {
        // Two paths are served, and another one gets an empty 404. A wrong address therefore shows
        // up as a picture that never arrives.
        server.SetHandler([](const zv_test::ReceivedRequest& r) {
            if (r.path == "/adv/console.png")
                return zv_test::ScriptedReply::Make(200, PngBytes({672, 284}, kServedAdvert), {}, "image/png");
            if (r.path == "/icon/card.png")
                return zv_test::ScriptedReply::Make(200, PngBytes({72, 72}, kServedIcon), {}, "image/png");
            return zv_test::ScriptedReply::Make(404, "");
        });
        std::string error;
        // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
        // can't be used in a constructor.
        EXPECT_TRUE(server.Start(zv_test::TestHttpServer::Options(), error)) << error;
    }
    ~LowerAreasPeer() { server.Stop(); }
    zv_test::TestHttpServer server;
};

Json::Value LowerTrustedSettings()
{
    Json::Value v(Json::objectValue);
    v["trusted_service_domains"].append("*.example.test");
    return v;
}

// The base screen is a parameter so that the same set-up serves both the default and the English
// console. As Base depends on the template argument, its members must be reached through this-> or
// Base::.
template <class Base>
class LowerAreasBase : public Base {
protected:
    static void SetUpTestSuite() { http::initialize(); }
    LowerAreasBase() : settings_(std::make_shared<ProviderSettings>(LowerTrustedSettings()))
    {
        BaseHttpRequestMgr::defaultMgr().setTimeoutMsForTesting(10000);
        // The image cache is emptied before and after each test, so a picture left in memory by an
        // earlier one can't stand in for a fetched one.
        WebImageView::clearMemoryCacheForTesting();
        wifi_ = std::make_shared<RecordingWifiManager>(this->journal_);
        RuzWifiModel account;
        account.ssids = {"corp-office", "corp-guest"};
        account.accountString = "alice@corp";
        account.passwordString = "not-a-real-password";
        wifi_->scriptAccount(account);
        wifi_->setCurrent("corp-office");
        // The maker captures its own shared pointer, so it keeps handing out the same fake that
        // wifi_ scripts and that writes to this test's journal. The maker it replaces is kept for
        // the destructor.
        previousWifi_ = RuzWifiManager::InstallMaker([w = wifi_] { return w; });
    }
    // The body runs before the members go, so the peer and the settings still exist while pending
    // cache writes finish. The memory cache is cleared only after that wait.
    ~LowerAreasBase() override
    {
        RuzWifiManager::InstallMaker(previousWifi_);
        WebImageView::waitForCacheWritesForTesting();
        WebImageView::clearMemoryCacheForTesting();
    }

    // Alice signed in (her logon record names her) with `data`.
    RuzVpnRemoteViewController* signIn(std::shared_ptr<RuzAccApiData> data = Base::Data())
    {
        auto logon = std::make_shared<RuzAccLogonModel>();
        logon->accountName = "alice";
        this->acc_->model = logon;
        return this->logIn(std::move(data));
    }
    // A refresh of the console with new account data.
    void refresh(RuzVpnRemoteViewController* c, std::shared_ptr<RuzAccApiData> data)
    {
        this->acc_->data = std::move(data);
        c->_refreshUI();
        this->run();
    }
    // An empty track leaves "track_url" out altogether. The media address is asked from the
    // running peer, so it points to whatever loopback address the server took.
    ZovoAdvertisingModelPtr campaign(const char* target, const std::string& track, bool media = true)
    {
        Json::Value ad(Json::objectValue);
        ad["advertisement_id"] = 31;
        ad["target"] = target;
        if (!track.empty()) ad["track_url"] = track;
        if (media) {
            Json::Value m(Json::objectValue);
            m["media_url"] = peer_.server.url("/adv/console.png");
            ad["medias"].append(m);
        }
        Json::Value c(Json::objectValue);
        c["advertisements"].append(ad);
        return ZovoAdvertisingModel::modelWithDictionary(c);
    }
    // The default wait of 15000 ms is longer than the 10000 ms request timeout set in the
    // constructor, so a request that times out ends before the wait does.
    bool until(const std::function<bool()>& done, int ms = 15000)
    {
        return PumpUntil([this] { this->run(); }, done, ms);
    }
    // An image of width 0 or 1 counts as not loaded. The centre pixel is compared, which scaling
    // or rounded corners at the edges would not disturb.
    static bool loadedWith(WebImageView* v, QColor color)
    {
        if (!v || v->isLoading() || v->image().width() <= 1) return false;
        const QImage i = v->image();
        return i.pixelColor(i.width() / 2, i.height() / 2) == color;
    }
    // The one dialog line of `type`, "" when none was queued.
    std::string dialogLine(int type) const
    {
        // The space after the type belongs to the prefix: without it, type 1 would also match a
        // line of type 10. The first match is returned, so the journal has to be cleared before
        // the step under test.
        const std::string prefix = "CustomDialogAdBusiness add " + std::to_string(type) + " ";
        for (const std::string& l : *this->journal_)
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        return {};
    }
    size_t wifiPanels(RuzVpnRemoteViewController* c)
    {
        size_t n = 0;
        // children() lists direct children only, so a panel counts when it lies on the console's
        // own view.
        for (QObject* child : c->view()->children())
            if (qobject_cast<RuzWifiAuthView*>(child)) ++n;
        return n;
    }
    // The given data object is changed in place and the same pointer returned, so callers pass a
    // fresh Data() each time.
    static std::shared_ptr<RuzAccApiData> WithTips(std::shared_ptr<RuzAccApiData> d, const std::string& content,
                                                   const std::string& highlight, const std::string& renew = kRenewUrl)
    {
        RuzUserSvceExptipsModel t;
        t.content = content;
        t.highlight = highlight;
        t.renewurlv2 = renew;
        d->exptips = t;
        return d;
    }
    // The bar's characters in blue, as [first, last] ranges' count.
    static std::vector<int> BlueCharacters(const AttributedTapLabel* bar)
    {
        std::vector<int> out;
        const NSAttributedString& t = bar->attributedText();
        for (int i = 0; i < t.length(); ++i)
            if (t.formatAt(i).foreground().color() == kBarBlue) out.push_back(i);
        return out;
    }

    // Members are destroyed in reverse order, so the peer stops before the domain settings are put
    // back.
    ScopedSeam<ProviderSettings> settings_;
    LowerAreasPeer peer_;
    std::shared_ptr<RecordingWifiManager> wifi_;
    RuzWifiManager::Maker previousWifi_;
};

class ConsoleLower : public LowerAreasBase<ConsoleScreen> {};
class EnglishConsoleLower : public LowerAreasBase<EnglishConsoleScreen> {};

const std::string kDueText = "您的 SD-WAN 服务将于 3 天后到期，到期后组网将断开，请及时续费以免影响使用。立即续费享优惠";

// ---- Advert ----

TEST_F(ConsoleLower, AdvertServedOverLoopbackAndItsTapByTarget)
{
    // The answer is set before signing in because the console asks for its advert during sign-in.
    ads_->answerModel = campaign("_blank", "https://shop.example.test/a");
    RuzVpnRemoteViewController* c = signIn();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(has("ZovoAdvertisingMgr getAdv 6 alice client.example.test"));
    ASSERT_TRUE(until([&] { return loadedWith(c->recommedWebImage(), kServedAdvert); })) << "the media was not shown";
    // Shows that the picture came over the loopback server and not from a cache.
    EXPECT_GT(peer_.server.ReceivedCount(), 0u);
    png("advert-served");

    struct Row {
        const char* target;
        std::string track;
        bool counted;
        std::string dialog;   // the queued inset page's arguments, "" none
        std::string browser;  // the address the browser opens, "" none
        bool shortLink;
    };
    const Row rows[] = {
        {"_blank", "https://shop.example.test/a", true, "", "https://shop.example.test/a", false},
        {"_self", "https://shop.example.test/a", true, R"({"needback":"1","url":"https://shop.example.test/a"})", "",
         false},
        {"_self", "https://evil.test/a", true, "", "https://evil.test/a", false},
        {"_self", "http://shop.example.test/a", true, "", "http://shop.example.test/a", false},
        {"_self", "javascript:alert(1)", false, "", "", false},
        {"_self", "https://shop.example.test@evil.test/a", true, "", "https://shop.example.test@evil.test/a", false},
        {"_internal", "https://shop.example.test/a", false, "", "https://s.example.test/l", true},
        {"_blank", "", false, "", "https://s.example.test/l", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.target) + " " + r.track);
        // Each row brings in a new campaign through queryAdv on the same console. The journal is
        // cleared after it, so that only the click's own lines are checked.
        ads_->answerModel = campaign(r.target, r.track);
        c->queryAdv();
        run();
        journal_->clear();
        click(c->recommedWebImage());
        EXPECT_EQ(has("ZovoAdvertisingMgr click 31 alice"), r.counted);
        EXPECT_EQ(dialogLine(2), r.dialog);
        EXPECT_EQ(has("RuzWebPageRouter open " + r.browser), !r.browser.empty()) << ::testing::PrintToString(*journal_);
        EXPECT_EQ(has("Console getShortLinkURL 45"), r.shortLink);
        // The count also catches a second open, for instance the short link opened on top of the
        // advert's own address.
        EXPECT_EQ(count("RuzWebPageRouter open"), r.browser.empty() ? 0u : 1u);
    }
}

TEST_F(ConsoleLower, NoAdvertKeepsTheDefaultAndOpensShortLink45)
{
    RuzVpnRemoteViewController* c = signIn();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->recommedUrl().empty());
    ASSERT_FALSE(c->recommedWebImage()->image().isNull()) << "the layout's default image";
    // Kept to show later that a campaign without media leaves the picture untouched.
    const QImage before = c->recommedWebImage()->image();
    png("advert-none");
    journal_->clear();
    click(c->recommedWebImage());
    EXPECT_TRUE(has("Console getShortLinkURL 45"));
    EXPECT_TRUE(has("RuzWebPageRouter open https://s.example.test/l"));
    EXPECT_EQ(count("ZovoAdvertisingMgr click"), 0u);
    // A campaign without a media changes nothing in the mainland.
    ads_->answerModel = campaign("_blank", "https://shop.example.test/a", false);
    // This campaign does have a usable address, but without media the link is dropped too:
    // recommedUrl stays empty and a click still means the short link.
    c->queryAdv();
    run();
    EXPECT_EQ(c->recommedWebImage()->image(), before);
    EXPECT_TRUE(c->recommedUrl().empty());
    // A short link that yields no address opens nothing.
    console_->shortLink = std::nullopt;
    journal_->clear();
    click(c->recommedWebImage());
    EXPECT_EQ(count("RuzWebPageRouter open"), 0u);
}

// ---- Layout ----

TEST_F(ConsoleLower, LayoutByRegionAndPrivateDomain)
{
    RuzVpnRemoteViewController* c = signIn();
    ASSERT_NE(c, nullptr);
    struct Row {
        const char* name;
        const char* region;
        bool priv;
        bool advShown, wifiShown, lowerShown;
        int head, content, top, bottom;
    };
    // Global and private both hide the advert, but only global hides the Wi-Fi entry and only
    // private hides the card. Head and content follow the private flag, the paddings follow the
    // region.
    const Row rows[] = {
        {"mainland", "mainland", false, true, true, true, 160, 122, 750, 800},
        {"global", "global", false, false, false, true, 160, 122, 900, 700},
        {"private", "mainland", true, false, true, false, 180, 180, 750, 800},
    };
    // This is the manager's shared model, not a copy made for the test, so the private flag set in
    // the loop stays on it until it is set back to false below.
    auto model = RuzConfigurationManager::defaultManager()->model();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        console_->region = r.region;
        model->setUsePrivateDomain(r.priv);
        // Region and flag are both set before this call, since it is what makes the console work
        // out its layout again.
        c->onConfigurationChanged(model);
        run();
        const ConsoleLowerLayout& l = c->lowerLayout();
        EXPECT_EQ(l.headHeigh, r.head);
        EXPECT_EQ(l.contentHeigh, r.content);
        EXPECT_EQ(l.recommendTopPadding, r.top);
        EXPECT_EQ(l.recommendBottomPadding, r.bottom);
        // isVisibleTo asks whether the widget would show if the view did. A hidden parent in
        // between counts, and the view itself needn't be on screen.
        EXPECT_EQ(c->advBackground()->isVisibleTo(c->view()), r.advShown);
        EXPECT_EQ(c->wifiArea()->isVisibleTo(c->view()), r.wifiShown);
        EXPECT_EQ(c->bottom1BackgroundView()->isVisibleTo(c->view()), r.lowerShown);
        // The widgets stand where the layout puts them.
        const ConsoleLowerGeometry g = ConsoleLowerGeometryOf(l);
        EXPECT_EQ(c->topBackground()->height(), r.head);
        // geometry() is relative to the widget's parent, as are the computed rectangles, so they
        // compare without mapping.
        EXPECT_EQ(c->netTrifficBackground()->geometry(), g.traffic);
        EXPECT_EQ(c->netsourceBackground()->geometry(), g.netsource);
        EXPECT_EQ(c->recentBackground()->geometry(), g.recent);
        EXPECT_EQ(c->advBackground()->geometry(), g.adv);
        EXPECT_EQ(c->wifiArea()->geometry(), g.wifi);
        EXPECT_EQ(c->advContentView()->geometry(), g.card);
        // Nothing a user sees runs past the view.
        for (QWidget* w : {static_cast<QWidget*>(c->recentBackground()), static_cast<QWidget*>(c->advBackground()),
                           static_cast<QWidget*>(c->wifiArea()), static_cast<QWidget*>(c->advContentView())}) {
            // The four widgets don't share a parent, so each is mapped into the view before its
            // bounds are checked.
            const QRect in(w->mapTo(c->view(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(c->view()->rect().contains(in)) << w->objectName().toStdString();
        }
        // Only the mainland row has both card and Wi-Fi entry on show; in the others one of the
        // two is hidden and an overlap would mean nothing.
        if (r.lowerShown && r.wifiShown) {
            const QRect card(c->advContentView()->mapTo(c->view(), QPoint(0, 0)), c->advContentView()->size());
            const QRect wifi(c->wifiArea()->mapTo(c->view(), QPoint(0, 0)), c->wifiArea()->size());
            EXPECT_FALSE(card.intersects(wifi)) << "the card below the Wi-Fi entry";
        }
        png(std::string("layout-") + r.name);
    }
    // Global without an advert: the global default image, no link.
    console_->region = "global";
    model->setUsePrivateDomain(false);
    c->onConfigurationChanged(model);
    ads_->answerModel = nullptr;
    c->queryAdv();
    run();
    EXPECT_TRUE(c->recommedUrl().empty());
}

// ---- Recommendation card ----

TEST_F(ConsoleLower, ServerCardShowsItsContentAndOpensItsLink)
{
    auto data = Data();
    Json::Value card(Json::objectValue);
    card["content"] = "SD-WAN 智能组网 · 专线加速";
    card["describe"] = "<b>分支机构</b>一键互联，跨地域访问如同局域网，运维人员随时随地安全接入";
    card["icons"]["1x"] = peer_.server.url("/icon/card.png");
    card["jump_url"] = "https://www.example.test/solution";
    // The list goes into the account data before sign-in, so the first build of the card already
    // uses the server's entry instead of the built-in one.
    data->recommends = RuzAccApiData::makeList<RuzRecommendedModel>({RuzRecommendedModel::fromJson(card)});
    RuzVpnRemoteViewController* c = signIn(data);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->advConetentLabel()->text(), QString::fromUtf8("SD-WAN 智能组网 · 专线加速"));
    // The expected text still contains the <b> tags, so the check fails if the label reads them as
    // rich text and drops them.
    EXPECT_EQ(plainText(c->advDescribeLabel()), QString::fromStdString(card["describe"].asString()))
        << "the server's text shown as it stands, no markup read";
    ASSERT_TRUE(until([&] { return loadedWith(c->advIcon(), kServedIcon); })) << "the icon was not shown";
    png("card-server");

    journal_->clear();
    click(c->advContentView(), QPoint(20, 150));
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|首页_为你推荐_SD-WAN 智能组网 · 专线加速|"));
    EXPECT_TRUE(has("RuzWebPageRouter open https://www.example.test/solution")) << "a UID account: the plain browser";

    // The link by account kind and address.
    struct Row {
        bool maker;
        const char* url;
        const char* expect;  // "" nothing opens
        int64_t ssoCode;
    };
    // Single sign-on is used only for a maker account with https on a matching host; another web
    // address goes to the plain browser, and other schemes open nothing. The last two rows repeat
    // the first address with a sign-on code: 600002 leads to a clean logout, while 600001 does
    // not.
    const Row rows[] = {
        {true, "https://www.example.test/solution", "RuzWebPageRouter openZovoAuth https://www.example.test/solution", 0},
        {true, "https://evil.test/solution", "RuzWebPageRouter open https://evil.test/solution", 0},
        {true, "http://www.example.test/solution", "RuzWebPageRouter open http://www.example.test/solution", 0},
        {false, "https://evil.test/solution", "RuzWebPageRouter open https://evil.test/solution", 0},
        {true, "javascript:alert(1)", "", 0},
        {false, "file:///etc/passwd", "", 0},
        {true, "https://www.example.test/solution", "RuzAccMgr logout clean=1", 600002},
        {true, "https://www.example.test/solution", "RuzWebPageRouter openZovoAuth https://www.example.test/solution", 600001},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.maker ? "maker " : "uid ") + r.url + " " + std::to_string(r.ssoCode));
        acc_->zovo = r.maker;
        // The router's answer is scripted before advClick, as the console acts on the code once
        // sign-on has been tried.
        router_->zovoAuthCode = r.ssoCode;
        card["jump_url"] = r.url;
        c->setRecommed(RuzRecommendedModel::fromJson(card));
        journal_->clear();
        c->advClick();
        run();
        // An empty expectation is checked by counting router lines of either sort, so neither the
        // browser nor the sign-on route may have been used.
        if (std::string(r.expect).empty()) {
            EXPECT_EQ(count("RuzWebPageRouter"), 0u) << ::testing::PrintToString(*journal_);
        } else {
            EXPECT_TRUE(has(r.expect)) << ::testing::PrintToString(*journal_);
        }
        // Checked for every row, so a logout after an ordinary link fails as well.
        EXPECT_EQ(has("RuzAccMgr logout clean=1"), r.ssoCode == 600002);
    }
}

TEST_F(ConsoleLower, BuiltInCardNamesItselfAndOpensNothing)
{
    RuzVpnRemoteViewController* c = signIn();
    ASSERT_NE(c, nullptr);
    // An empty recommed() marks the built-in card. Its title still goes into the analytics line,
    // but with no address behind it the click reaches no router.
    EXPECT_FALSE(c->recommed().has_value());
    EXPECT_EQ(c->advConetentLabel()->text(), QString::fromUtf8("企业办公解決方案"));
    EXPECT_EQ(plainText(c->advDescribeLabel()),
              QString::fromUtf8("企业远程办公、分支机构数据互通，助力企业降本增效、资源统一管理"));
    png("card-builtin");
    journal_->clear();
    click(c->advContentView(), QPoint(20, 150));
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|首页_为你推荐_企业办公解決方案|"));
    EXPECT_EQ(count("RuzWebPageRouter"), 0u);
    journal_->clear();
    click(c->advMoreButton());
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|首页_为你推荐_更多|"));
    EXPECT_TRUE(has("Console chooseTarbarIndex 5"));

    // A refresh with an empty list: the built-in card again, the icon kept.
    auto data = Data();
    RuzRecommendedModel r;
    r.content = "Card";
    // This entry has a title but no icon or address, which makes the later change back to the
    // built-in title easy to see.
    data->recommends = RuzAccApiData::makeList<RuzRecommendedModel>({r});
    refresh(c, data);
    EXPECT_EQ(c->advConetentLabel()->text(), "Card");
    const QImage icon = c->advIcon()->image();
    auto empty = Data();
    empty->recommends = RuzAccApiData::makeList<RuzRecommendedModel>({});
    refresh(c, empty);
    EXPECT_EQ(c->advConetentLabel()->text(), QString::fromUtf8("企业办公解決方案"));
    // Only the texts return to the built-in ones; the icon must equal the one shown with "Card".
    EXPECT_EQ(c->advIcon()->image(), icon);
}

// ---- Wi-Fi ----

TEST_F(ConsoleLower, WifiEntryOpensOnePanel)
{
    RuzVpnRemoteViewController* c = signIn();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(wifiPanels(c), 0u);
    click(c->wifiArea());
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|wifi认证|"));
    EXPECT_EQ(wifiPanels(c), 1u);
    // The main window's call after a pushed Wi-Fi reset, twice: still one.
    MainScreenRegistry::shared().call(c, "turnWifiView");
    // The panel from the click is still open here, so a repeated call must find it and not stack
    // another on top.
    MainScreenRegistry::shared().call(c, "turnWifiView");
    run();
    EXPECT_EQ(wifiPanels(c), 1u);
    // The search is limited to direct children, the same set that wifiPanels counts.
    RuzWifiAuthView* panel = c->view()->findChild<RuzWifiAuthView*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry(), c->view()->rect());
    // The result is not checked: this only gives the account name up to 3 seconds to appear before
    // the picture is taken.
    until([&] { return !panel->usernameLabel()->text().isEmpty(); }, 3000);
    png("wifi-panel");
    // Closed, the next call opens a new one.
    panel->backButtonClick();
    run(600);
    // Objects given to deleteLater go away only when their DeferredDelete event is handled.
    // Sending these events now removes a closed panel before the children are counted.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The reopening step runs only once the old panel is gone, since a remaining one would make a
    // count of 1 ambiguous.
    if (wifiPanels(c) == 0) {
        MainScreenRegistry::shared().call(c, "turnWifiView");
        run();
        EXPECT_EQ(wifiPanels(c), 1u);
    }
}

// ---- Expiry warning bar ----

TEST_F(ConsoleLower, BarWithoutHighlightHasNoBlueAndNoTap)
{
    RuzVpnRemoteViewController* c = signIn(WithTips(Data(), "您的服务将于 3 天后到期", ""));
    ASSERT_NE(c, nullptr);
    AttributedTapLabel* bar = c->currentSerexpLabel();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->objectName(), "serexpLabel");
    // U+FFFC stands for the bar's image, followed by two spaces. Together they take positions 0 to
    // 2, which is where the offset of 3 in the tests below comes from.
    EXPECT_EQ(bar->text(), QString(QChar(0xFFFC)) + QString::fromUtf8("  您的服务将于 3 天后到期"));
    EXPECT_TRUE(BlueCharacters(bar).empty());
    EXPECT_FALSE(bar->hasTapAction());
    EXPECT_EQ(bar->pos(), QPoint(20, 8));
    EXPECT_GE(bar->height(), 26);
    journal_->clear();
    click(bar, QPoint(30, 12));
    EXPECT_TRUE(dialogLine(1).empty());
    EXPECT_EQ(count("Console presentPurchasePageRenew"), 0u);

    // A highlight not in the content: no link, but the bar leads to renewal.
    refresh(c, WithTips(Data(), "您的服务将于 3 天后到期", "立即续费"));
    // The label is read again after each refresh, as a refresh may replace or remove the bar and
    // leave an old pointer dangling.
    bar = c->currentSerexpLabel();
    EXPECT_TRUE(BlueCharacters(bar).empty());
    EXPECT_TRUE(bar->hasTapAction());
    // The tap goes with the highlight: a later text without one has none.
    refresh(c, WithTips(Data(), "您的服务已到期", ""));
    EXPECT_FALSE(c->currentSerexpLabel()->hasTapAction());
}

TEST_F(ConsoleLower, HighlightedBarLeadsToRenewal)
{
    const QString content = QString::fromStdString(kDueText);
    // The last nine characters start at the 用 before the full stop. The content has 50 characters,
    // so they are 41 to 49 there and 44 to 52 in the bar, after the three leading positions.
    const std::string last9 = content.right(9).toStdString();
    RuzVpnRemoteViewController* c = signIn(WithTips(Data(), kDueText, last9));
    ASSERT_NE(c, nullptr);
    AttributedTapLabel* bar = c->currentSerexpLabel();
    ASSERT_NE(bar, nullptr);
    std::vector<int> expect;
    for (int i = 0; i < 9; ++i) expect.push_back(3 + int(content.size()) - 9 + i);
    EXPECT_EQ(BlueCharacters(bar), expect);
    EXPECT_EQ(NSTextAttachment::linkNameAt(bar->attributedText(), expect.front()), "expireClick");
    // The character just before the range must carry no link name, which pins the link's start and
    // not only its colour.
    EXPECT_TRUE(NSTextAttachment::linkNameAt(bar->attributedText(), expect.front() - 1).isEmpty());
    png("bar-short");

    struct Row {
        const char* name;
        std::string renew;
        bool online;
        std::string dialog;
        bool purchase;
    };
    // Only https on a matching host opens the renewal page as a dialog of type 1. An empty,
    // non-matching, plain http or other-scheme address leads to the purchase page instead.
    // Offline, neither opens, even with the good address.
    const Row rows[] = {
        {"trusted", kRenewUrl, true, std::string(R"({"url":")") + kRenewUrl + "\"}", false},
        {"no renewal address", "", true, "", true},
        {"untrusted", "https://evil.test/renew", true, "", true},
        {"plain http", "http://renew.example.test/renew", true, "", true},
        {"other scheme", "javascript:alert(1)", true, "", true},
        {"offline", kRenewUrl, false, "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The current tips decide, not those the bar was built with.
        acc_->data = WithTips(Data(), kDueText, last9, r.renew);
        reach_->Set(r.online);
        journal_->clear();
        // A tap anywhere on the bar: here on its image.
        click(bar, QPoint(10, bar->height() / 2));
        EXPECT_EQ(dialogLine(1), r.dialog);
        EXPECT_EQ(has("Console presentPurchasePageRenew 1"), r.purchase);
    }
    reach_->Set(true);
}

TEST_F(ConsoleLower, BarRemovedAndBackIsANewBarInTheSamePlace)
{
    RuzVpnRemoteViewController* c = signIn(WithTips(Data(), kDueText, "立即续费"));
    ASSERT_NE(c, nullptr);
    // A QPointer turns null when its object is deleted, so the test can see the release without
    // touching freed memory. The geometry is copied now for the same reason.
    QPointer<AttributedTapLabel> first = c->currentSerexpLabel();
    ASSERT_NE(first, nullptr);
    const QRect place = first->geometry();
    refresh(c, Data());
    EXPECT_EQ(c->currentSerexpLabel(), nullptr);
    EXPECT_TRUE(first.isNull()) << "the bar is released";
    // findChild searches the whole tree below the view, so a bar that is merely hidden or moved to
    // another parent would still be found.
    EXPECT_EQ(c->view()->findChild<QWidget*>("serexpLabel"), nullptr);
    png("bar-none");
    // Tips are present here and have a highlight, so it is the empty content alone that keeps the
    // bar away.
    refresh(c, WithTips(Data(), "", "立即续费"));
    EXPECT_EQ(c->currentSerexpLabel(), nullptr) << "no content, no bar";
    refresh(c, WithTips(Data(), kDueText, "立即续费"));
    ASSERT_NE(c->currentSerexpLabel(), nullptr);
    EXPECT_EQ(c->currentSerexpLabel()->geometry(), place);
    EXPECT_TRUE(c->currentSerexpLabel()->hasTapAction());
}

TEST_F(ConsoleLower, LongBarWrapsInsideTheView)
{
    QString text;
    while (text.size() < 500) text += QString::fromUtf8("您的服务即将到期，请尽快续费。");
    // The filler phrase has 15 characters, so 480 is exactly 32 phrases. With the 16 of the ending
    // the text has 496, under the cap of 500 on the next line. The last nine characters lie wholly
    // in the ending and so occur only once.
    text = text.left(480) + QString::fromUtf8("点击这里立即续费享受八折优惠活动");
    text = text.left(500);
    const std::string highlight = text.right(9).toStdString();
    RuzVpnRemoteViewController* c = signIn(WithTips(Data(), text.toStdString(), highlight));
    ASSERT_NE(c, nullptr);
    AttributedTapLabel* bar = c->currentSerexpLabel();
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(bar->lineCount(), 3);
    EXPECT_EQ(bar->x(), 20);
    EXPECT_LE(bar->geometry().right(), c->view()->width() - 1) << "never past the view's edge";
    // The bar starts at x = 20, so 708 takes it just to the edge of a view 728 wide.
    EXPECT_LE(bar->width(), 708);
    // 26 is the least height expected of a one-line bar, so more than 78 shows that the height
    // grew with the wrapped lines.
    EXPECT_GT(bar->height(), 26 * 3);
    EXPECT_EQ(BlueCharacters(bar).size(), 9u);
    // The last highlighted character lies on the last line, inside the bar.
    const QRectF last = bar->characterRect(bar->attributedText().length() - 1);
    EXPECT_TRUE(QRectF(bar->rect()).contains(last)) << last.x() << "," << last.y();
    png("bar-wrapped");
}

TEST_F(ConsoleLower, BarShowsMarkupLiterallyAndKeepsTheRangePastAnEmoji)
{
    const std::string markup = "<b>续费</b> <a href=\"https://evil.test\">点此</a> &amp; 立即续费";
    RuzVpnRemoteViewController* c = signIn(WithTips(Data(), markup, "立即续费"));
    ASSERT_NE(c, nullptr);
    AttributedTapLabel* bar = c->currentSerexpLabel();
    EXPECT_EQ(bar->text().mid(3), QString::fromStdString(markup));
    // The single 续费 inside the tags doesn't match the four-character highlight. The match is at
    // index 51 of the raw text, so the range starts at 54; reading the tags or the entity as
    // markup would move it.
    const int at = int(QString::fromStdString(markup).indexOf(QString::fromUtf8("立即续费"))) + 3;
    std::vector<int> expect = {at, at + 1, at + 2, at + 3};
    EXPECT_EQ(BlueCharacters(bar), expect);
    png("bar-markup");

    // The two emoji take positions 0 to 3 and the space 4, so 立 is at index 14 of the content.
    // Counting whole characters would give 12 and colour the wrong part.
    const std::string emoji = "🎉🎉 服务将于今天到期，立即续费";
    refresh(c, WithTips(Data(), emoji, "立即续费"));
    bar = c->currentSerexpLabel();
    // Two emoji take four UTF-16 positions: the range counts them so.
    expect = {3 + 14, 3 + 15, 3 + 16, 3 + 17};
    EXPECT_EQ(BlueCharacters(bar), expect);
    EXPECT_EQ(bar->text().mid(expect.front(), 4), QString::fromUtf8("立即续费"));
}

TEST_F(EnglishConsoleLower, BarAndCardInEnglish)
{
    RuzVpnRemoteViewController* c = signIn(
        WithTips(Data(), "Your SD-WAN service expires in 3 days. Renew now to keep your network connected.", "Renew now"));
    ASSERT_NE(c, nullptr);
    AttributedTapLabel* bar = c->currentSerexpLabel();
    ASSERT_NE(bar, nullptr);
    // "Renew now" has nine characters with its space, and the space is coloured like the rest of
    // the link.
    EXPECT_EQ(BlueCharacters(bar).size(), 9u);
    // No recommendation was given, so this is the built-in card's title in its English form.
    EXPECT_EQ(c->advConetentLabel()->text(), "Solutions for the office");
    auto* wifiTitle = c->view()->findChild<UILabel*>("wifiTitleLabel");
    ASSERT_NE(wifiTitle, nullptr);
    EXPECT_EQ(wifiTitle->text(), "Wi-Fi sign-in");
    png("bar-en");
}

}  // namespace
