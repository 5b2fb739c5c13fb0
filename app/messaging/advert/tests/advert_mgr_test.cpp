// The advert request and manager against the provider's test peer on
// loopback: the request's URL, header and query, what is never sent, the
// reply checks, the cache per account and position, the counted showing and
// click and their "ClientExposure" events at the peer's track server.
#include <gtest/gtest.h>

#include <QImage>

#include "app/api/tests/pipeline_support.h"
#include "app/foundation/platform/screen_info.h"
#include "app/messaging/advert/tests/advert_track_support.h"
#include "app/messaging/advert/zovo_advertising_analytics.h"
#include "app/messaging/advert/zovo_advertising_api.h"
#include "app/messaging/advert/zovo_advertising_mgr.h"
#include "app/messaging/advert/zovo_advertising_statistics.h"
#include "app/messaging/analytics/ruz_analytics_reporter.h"

namespace {

// Where a fetch for key type 8 arrives at the peer; used both to find the requests received and to
// replace the reply.
constexpr const char* kNoticePath = "/softwares/materials/campaign/RUZ_MAC_NOTICE";

// Drives a real manager through the request code to the loopback peer, with the reporter aimed at
// the same peer. The screen and the reporter are installed globally, the manager is built per
// test, and a fetch helper waits for the answer before the test looks at cache, counts or events.
class AdvertMgr : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        if (HasFatalFailure()) return;
        // 1440 x 900 at scale 2 is 2880 x 1800 pixels, the size the media choice works with. It
        // must be installed before the first fetch, because the choice is made when the reply
        // arrives.
        screen.facts = {1440, 900, true, 2};
        SetScreenInfo(&screen);
        reporter = RuzAnalyticsReporter::create();
        RuzAnalyticsReporter::Config c;
        c.serverUrl = Url("/track");
        ASSERT_TRUE(reporter->startWithConfig(c));
        ZovoAdvertisingAnalytics::setReporter(reporter);
        // Issued by the peer itself, so its requests are accepted; a made-up token gets a 401.
        token = peer->api().IssueTokens("alice").first;
        domain = peer->authority();
        // A manager of the test's own and not the shared default one, so the cache starts empty.
        mgr = std::make_shared<ZovoMessagingAdvertisingMgr>();
    }
    void TearDown() override
    {
        // Lets a batch on its way finish while the peer can still take it; the reporter is removed
        // after that.
        EXPECT_TRUE(env.Until([this] { return !reporter->sending(); }, 10000));
        ZovoAdvertisingAnalytics::setReporter(nullptr);
        // The installed screen is a member of this fixture, so the global pointer has to be
        // cleared before the fixture is destroyed.
        SetScreenInfo(nullptr);
        PeerFixture::TearDown();
    }
    // Result of one fetch. done separates "answered without a campaign" from "not answered yet",
    // which a null campaign alone could not show.
    struct Fetch {
        bool done = false;
        ZovoAdvertisingModelPtr campaign;
    };
    std::shared_ptr<Fetch> Get(int64_t keyType, const std::string& user, const std::string& tok,
                               const std::optional<std::string>& dom)
    {
        // Held by the callback as well, so an answer that comes after the test gave up waiting
        // still writes into live memory.
        auto f = std::make_shared<Fetch>();
        // Naming the callback type picks the overload that hands over the model and not the one
        // that gives JSON.
        mgr->getAdvWithKeyType(keyType, user, tok, dom, ZovoAdvertisingMgr::ModelComplete([f](ZovoAdvertisingModelPtr c) {
                                   f->campaign = std::move(c);
                                   f->done = true;
                               }));
        return f;
    }
    ZovoAdvertisingModelPtr GetAndWait(int64_t keyType, const std::optional<std::string>& dom = std::nullopt)
    {
        // Without a domain of its own the fetch goes to the peer's authority, as "alice" with her
        // valid token. A null return means the answer came without a campaign, since a timeout is
        // reported as a failure here.
        auto f = Get(keyType, "alice", token, dom ? dom : std::optional<std::string>(domain));
        EXPECT_TRUE(env.Until([f] { return f->done; })) << env.log().All();
        return f->campaign;
    }
    // The "ClientExposure" events the track server got once the package sent them.
    std::vector<Json::Value> Exposures(size_t atLeast)
    {
        env.rt().Advance(RuzAnalyticsReporter::kFlushDelayMs);
        std::vector<Json::Value> out;
        env.Until([&] {
            // The track server's full list is read again on each poll, so the last round's events
            // have to go first.
            out.clear();
            for (const Json::Value& e : AdvertTrackedEvents(peer->api()))
                if (e["event"] == "ClientExposure") out.push_back(e["properties"]);
            // Waiting for the reporter to be idle as well gives a surplus event in the current
            // batch the chance to arrive, which makes the callers' exact counts meaningful.
            return out.size() >= atLeast && !reporter->sending();
        });
        return out;
    }
    // An advertisement without statistics for alice reads as 0 views, so a test can ask about one
    // that was not shown.
    int64_t Views(int64_t id) { return ZovoAdvertisingStatistics::statisticsForAdvertisement(id, "alice").value_or(ZovoAdvertisingStatisticsModel()).views_num; }

    FakeScreenInfo screen;
    std::shared_ptr<RuzAnalyticsReporter> reporter;
    std::shared_ptr<ZovoMessagingAdvertisingMgr> mgr;
    std::string token;
    std::string domain;
};

}  // namespace

// Follows one fetch through its effects: a single GET, the choice of advertisement 17 and its
// media, one counted view, one "显示" event and a cache entry. A cached read and a click are then
// added to show which of them count.
TEST_F(AdvertMgr, AFetchPicksCountsReportsAndCaches)
{
    ZovoAdvertisingModelPtr c = GetAndWait(8);
    ASSERT_TRUE(c) << env.log().All();
    const auto sent = peer->api().ReceivedOn(kNoticePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(sent[0].query_params()["clear"], "1");
    EXPECT_EQ(env.log().Count(token), 0u) << "the token is in no log line";

    ASSERT_TRUE(c->advertisement());
    EXPECT_EQ(c->advertisement()->advertisement_id, 17);
    ASSERT_TRUE(c->advertisement()->media);
    EXPECT_EQ(c->advertisement()->media->media_id, 1702);  // 1800 x 2880 fits 1440 x 900 at scale 2
    EXPECT_EQ(c->userid, "alice");
    EXPECT_FALSE(c->vpnid.value_or("").empty());
    EXPECT_EQ(Views(17), 1);
    EXPECT_TRUE(mgr->hasCachedAdvertisingDataForKeyType(8, "alice"));
    // Entries belong to an account as well as a position, so alice's fetch gives bob nothing.
    EXPECT_FALSE(mgr->hasCachedAdvertisingDataForKeyType(8, "bob"));

    // A cached read picks again and counts nothing; a click counts once.
    ZovoAdvertisingModelPtr cached = mgr->getCachedAdvertisingForKeyType(8, "alice", true);
    // Pointer equality: the cached read hands out the fetched model itself and no copy, so a
    // change made through either is seen by both.
    ASSERT_EQ(cached, c);
    EXPECT_EQ(Views(17), 1);
    mgr->recordAdvertisementClick(cached, "alice");
    EXPECT_EQ(ZovoAdvertisingStatistics::statisticsForAdvertisement(17, "alice")->clicks_num, 1);

    std::vector<Json::Value> events = Exposures(2);
    // Exactly two, one for the fetch and one for the click; a third would mean that the cached
    // read had reported a showing.
    ASSERT_EQ(events.size(), 2u) << env.log().All();
    EXPECT_EQ(events[0]["action"].asString(), "显示");
    EXPECT_EQ(events[0]["value"].asString(), "17");
    EXPECT_EQ(events[0]["client_page"].asString(), "RUZ_MAC_NOTICE");
    // The event carries vpnid in place of "alice", because a filled vpnid goes before userid.
    EXPECT_EQ(events[0]["userid"].asString(), *c->vpnid);
    EXPECT_EQ(events[1]["action"].asString(), "点击");

    // The JSON form the main window reads.
    Json::Value dict;
    // The captures are by reference, so the wait below has to see the answer before the test may
    // go on or end.
    bool answered = false;
    mgr->getAdvWithKeyType(8, "alice", token, domain, ZovoAdvertisingMgr::Complete([&](const Json::Value& v) {
                               dict = v;
                               answered = true;
                           }));
    ASSERT_TRUE(env.Until([&] { return answered; }));
    // The media address is expected on the domain given to the fetch, so the picture comes from
    // the same host as the campaign.
    EXPECT_EQ(dict["advertisement"]["media"]["media_url"].asString(),
              "https://" + domain + "/softwares/materials/images/notice-large.png");
    EXPECT_EQ(dict["advertisement"]["target"].asString(), "_blank");
    // The dictionary goes to other code, so the whole of it is searched for the access token.
    EXPECT_FALSE(dict.toStyledString().find(token) != std::string::npos);

    // The peer serves the image the campaign names.
    zv_test::WebRequest image;
    image.method = "GET";
    image.path = "/softwares/materials/images/notice-large.png";
    // Calls the peer's handler directly without a connection; the question is whether the path
    // named by the campaign leads to a real picture.
    const zv_test::WebReply png = peer->api().Handle(image);
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.content_type, "image/png");
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(reinterpret_cast<const uchar*>(png.body.data()), static_cast<int>(png.body.size())));
    // The served file is 16 x 9 although its media is listed as 1800 x 2880: the choice goes by
    // the listed sizes and does not open the picture.
    EXPECT_EQ(decoded.size(), QSize(16, 9));
}

// Checks the refusals at two levels. The manager answers with no campaign, while the request layer
// below it reports code 400 and a message that names the missing argument.
TEST_F(AdvertMgr, NothingIsSentWithoutAPositionAnAccountOrAToken)
{
    // Key types 9 and -1 have no key string; the other two rows leave out the token and the
    // account. A token of "t" will do, as it is not meant to reach the peer.
    struct Case {
        int64_t keyType;
        std::string user;
        std::string tok;
    } cases[] = {{9, "alice", "t"}, {-1, "alice", "t"}, {8, "alice", ""}, {8, "", "t"}};
    for (const Case& c : cases) {
        auto f = Get(c.keyType, c.user, c.tok, domain);
        EXPECT_TRUE(f->done) << c.keyType;  // at once, on the caller's thread
        EXPECT_FALSE(f->campaign);
    }
    struct Failed {
        int64_t code = 0;
        std::string message;
    };
    auto failedWith = [](const std::string& key, const std::string& tok) {
        Failed out;
        // out is a local captured by reference and returned right away, which works because these
        // refusals are reported before the call returns.
        ZovoAdvertisingApi::getAdvertisingWithKey(key, tok, std::nullopt, nullptr, [&](int64_t code, const std::string& m) {
            out.code = code;
            out.message = m;
        });
        return out;
    };
    // With both arguments empty the key's message is expected, so the key is checked before the
    // token.
    Failed f1 = failedWith("", "");
    EXPECT_EQ(f1.code, 400);
    EXPECT_EQ(f1.message, "广告位 Key 不能为空");
    Failed f2 = failedWith("RUZ_MAC_NOTICE", "");
    EXPECT_EQ(f2.code, 400);
    EXPECT_EQ(f2.message, "Token 不能为空");
    // Runs whatever is still queued first; otherwise a request posted for later would slip past
    // the check that nothing arrived.
    env.rt().RunUntilIdle();
    EXPECT_TRUE(peer->api().ReceivedOn(kNoticePath).empty());
    EXPECT_EQ(ZovoAdvertisingMgr::stringKeyFromKeyType(0), "VYNVPN_IOS_STARTUP");
    EXPECT_EQ(ZovoAdvertisingMgr::stringKeyFromKeyType(7), "RUZ_MAC_HOME_PUW");
    // Key type 8 is the notice position and 9 has no string, which is what makes the manager
    // refuse it above.
    EXPECT_FALSE(ZovoAdvertisingMgr::stringKeyFromKeyType(9));
}

TEST_F(AdvertMgr, HostsAreNormalised)
{
    EXPECT_EQ(ZovoAdvertisingApi::hostForDomain("https://h.test/"), "h.test");
    EXPECT_EQ(ZovoAdvertisingApi::hostForDomain("http://h.test//"), "h.test");
    EXPECT_EQ(ZovoAdvertisingApi::hostForDomain(std::string("")), "product.invalid");
    EXPECT_EQ(ZovoAdvertisingApi::hostForDomain(std::nullopt), "product.invalid");
    ASSERT_TRUE(GetAndWait(8, "https://" + domain + "/"));
    ASSERT_TRUE(GetAndWait(8, "http://" + domain));
    // Both spellings of the domain reached the peer, so the scheme given there does not decide how
    // the request is sent.
    EXPECT_EQ(peer->api().ReceivedOn(kNoticePath).size(), 2u);
}

// Separates two kinds of bad outcome. A 200 reply without a usable campaign returns nothing but
// leaves the earlier entry in place; a failed request returns nothing and removes it.
TEST_F(AdvertMgr, RepliesWithoutACampaignKeepTheEntryFailuresDropIt)
{
    ASSERT_TRUE(GetAndWait(8));
    // The override replaces the peer's reply for this path until another one is set or the
    // overrides are cleared.
    peer->api().SetOverride("GET", kNoticePath, 200, R"({"campaigns": []})");
    EXPECT_FALSE(GetAndWait(8));
    EXPECT_TRUE(mgr->hasCachedAdvertisingDataForKeyType(8, "alice"));
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Api] 数据格式异常: campaigns 数组为空 | key: RUZ_MAC_NOTICE"), 1u);
    struct Case {
        const char* body;
        const char* line;
    } shapes[] = {{R"({"other": 1})", "campaigns 字段不存在"},
                  {R"({"campaigns": {}})", "campaigns 不是数组类型"},
                  {R"({"campaigns": [1]})", "campaigns[0] 不是字典类型"},
                  {"[1]", "successData 不是字典类型或为空"}};
    // The log is not emptied between rows; a count of one still holds because each malformed shape
    // has a line of its own.
    for (const Case& c : shapes) {
        peer->api().SetOverride("GET", kNoticePath, 200, c.body);
        EXPECT_FALSE(GetAndWait(8));
        EXPECT_EQ(env.log().Count(c.line), 1u) << c.body << env.log().All();
    }
    EXPECT_TRUE(mgr->hasCachedAdvertisingDataForKeyType(8, "alice"));

    peer->api().SetOverride("GET", kNoticePath, 500, R"({"code": 500, "message": "busy"})");
    EXPECT_FALSE(GetAndWait(8));
    // This entry had outlived the five unusable replies above, so its loss is due to the 500
    // alone.
    EXPECT_FALSE(mgr->hasCachedAdvertisingDataForKeyType(8, "alice"));
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Mgr] API 调用失败: key=RUZ_MAC_NOTICE, userId=alice, errorCode=500"), 1u)
        << env.log().All();

    // A token the peer does not know: 401, no campaign.
    peer->api().ClearOverrides();
    // With the overrides gone the peer judges the token itself. "a.b.c" has the three segments of
    // a token but was not issued by the peer.
    auto f = Get(8, "alice", "a.b.c", domain);
    ASSERT_TRUE(env.Until([f] { return f->done; }));
    EXPECT_FALSE(f->campaign);
    EXPECT_EQ(env.log().Count("errorCode=401"), 1u) << env.log().All();
}

// Runs in stages on one manager, and later stages build on the views and entries left by earlier
// ones, so moving a block changes what the next one starts from.
TEST_F(AdvertMgr, CachedReadsFollowPersonalisationAndUsage)
{
    // Personalisation off hides a cached marketing campaign and keeps it.
    ASSERT_TRUE(GetAndWait(7));
    // The last argument is the personalisation switch. Turned off, it holds back the marketing
    // campaign for this read; the entry stays, so the same read with it on succeeds without a new
    // fetch.
    EXPECT_FALSE(mgr->getCachedAdvertisingForKeyType(7, "alice", false));
    EXPECT_TRUE(mgr->hasCachedAdvertisingDataForKeyType(7, "alice"));
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Mgr] 缓存命中但不展示: key=RUZ_MAC_HOME_PUW, userId=alice"), 1u);
    EXPECT_TRUE(mgr->getCachedAdvertisingForKeyType(7, "alice", true));
    // A notification campaign shows either way.
    ASSERT_TRUE(GetAndWait(8));
    EXPECT_TRUE(mgr->getCachedAdvertisingForKeyType(8, "alice", false));

    // Used up (three views of 17): the next candidate comes first.
    ZovoAdvertisingStatistics::incrementViewsForAdvertisement(17, "alice");
    ZovoAdvertisingStatistics::incrementViewsForAdvertisement(17, "alice");
    // The fetch counted the first view of 17 and the two increments make three, which uses it up.
    // The read chooses again from the stored campaign and comes to 18 without asking the peer.
    auto rotated = mgr->getCachedAdvertisingForKeyType(8, "alice", true);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->advertisement()->advertisement_id, 18);

    // None left: the entry goes.
    peer->api().SetOverride("GET", kNoticePath, 200, R"({"campaigns": [{"is_valid": true, "type": "notification",
        "position": {"position_key": "RUZ_MAC_NOTICE"},
        "advertisements": [{"advertisement_id": 40, "rules": [{"column": "views_num", "condition": "ge", "value": "1"}]}]}]})");
    // The rule is met from one view on. At 0 views the fetch may still choose 40 and then counts
    // its view; at 1 view the next read finds no candidate and removes the entry.
    ASSERT_TRUE(GetAndWait(8));
    EXPECT_EQ(Views(40), 1);
    EXPECT_FALSE(mgr->getCachedAdvertisingForKeyType(8, "alice", true));
    EXPECT_FALSE(mgr->hasCachedAdvertisingDataForKeyType(8, "alice"));

    // All outside their windows: nothing, no entry, nothing counted.
    peer->api().SetOverride("GET", kNoticePath, 200, R"({"campaigns": [{"is_valid": true, "type": "notification",
        "advertisements": [{"advertisement_id": 41, "expire_time_ts": "1000"}]}]})");
    // The expiry of 1000 seconds after the epoch is long past, so the reply is well formed but
    // leaves nothing to choose.
    EXPECT_FALSE(GetAndWait(8));
    EXPECT_FALSE(mgr->hasCachedAdvertisingDataForKeyType(8, "alice"));
    EXPECT_EQ(Views(41), 0);

    // Clearing.
    ASSERT_TRUE(GetAndWait(7));
    mgr->clearCacheForKeyType(7, "alice");
    EXPECT_FALSE(mgr->hasCachedAdvertisingDataForKeyType(7, "alice"));
    peer->api().ClearOverrides();
    ASSERT_TRUE(GetAndWait(7));
    ASSERT_TRUE(GetAndWait(6));
    // Would also clear alice's two entries if users were matched by the start of the name.
    mgr->clearAllCacheForUser("alic");  // a prefix of the name is another user
    EXPECT_EQ(mgr->cacheCount(), 2u);
    mgr->clearAllCacheForUser("alice");
    EXPECT_EQ(mgr->cacheCount(), 0u);
    // clearedCount is the number of entries removed for this user, here key types 6 and 7; the
    // earlier call for "alic" logs its own user id.
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Mgr] 清除用户所有缓存: userId=alice, clearedCount=2"), 1u);
    ASSERT_TRUE(GetAndWait(6));
    mgr->clearAllCache();
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Mgr] 清除所有缓存: clearedCount=1"), 1u);

    // A click without a valid advertisement counts nothing.
    auto zero = std::make_shared<ZovoAdvertisingModel>();
    // An advertisement without an id is present but not valid, which gives a different line from
    // the null campaign below.
    zero->advertisements.push_back(std::make_shared<ZovoAdvertisingAdvertisementsModel>());
    mgr->recordAdvertisementClick(zero, "alice");
    mgr->recordAdvertisementClick(nullptr, "alice");
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Mgr] 记录点击失败: advertisement 无效 | userId=alice"), 1u);
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Mgr] 记录点击失败: 参数无效"), 1u);
}
