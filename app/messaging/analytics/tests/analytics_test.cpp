// The analytics glue and its reporting package against the provider's test
// peer: the launch finds the track address, clicks go out as "$ClientClick"
// events with the common properties, batched, without a token, retried after
// a failure and bounded while they wait.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/tests/pipeline_support.h"
#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/messaging/analytics/ruz_analytics_manager.h"
#include "app/messaging/analytics/ruz_analytics_reporter.h"

namespace {

class Analytics : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        if (HasFatalFailure()) return;
        reporter = RuzAnalyticsReporter::create();
        glue = RuzAnalyticsGlue::create(reporter);
    }
    void TearDown() override
    {
        // A batch still on its way answers into this test's runtime.
        EXPECT_TRUE(env.Until([this] { return !reporter->sending(); }, 10000));
        PeerFixture::TearDown();
    }
    void Start()
    {
        RuzAnalyticsReporter::Config c;
        c.serverUrl = Url("/track");
        ASSERT_TRUE(reporter->startWithConfig(c));
    }
    std::vector<zv_test::WebRequest> Received() { return peer->api().ReceivedOn("/track"); }
    // Moves the clock past the gathering delay and waits for the `n`th POST.
    bool SentCount(size_t n, int64_t advance_ms = RuzAnalyticsReporter::kFlushDelayMs)
    {
        env.rt().Advance(advance_ms);
        return env.Until([&] { return Received().size() >= n; }, 20000);
    }
    // The pipeline's answer has reached the package.
    bool Answered(const std::string& line, size_t n)
    {
        return env.Until([&] { return env.log().Count(line) >= n; }, 20000);
    }
    static Json::Value Props(const char* json)
    {
        Json::Value v;
        Json::Reader().parse(json, v);
        v["client_name"] = "TeskcnVyncnmacOS";
        v["client_version"] = RuzAppBuildInfo::configVersion();
        return v;
    }

    std::shared_ptr<RuzAnalyticsReporter> reporter;
    std::shared_ptr<RuzAnalyticsGlue> glue;
};

}  // namespace

TEST_F(Analytics, TheLaunchStartsThePackageOnTheTrackAddress)
{
    glue->appLaunchConfig();
    ASSERT_TRUE(env.Until([this] { return reporter->started(); }, 20000)) << env.log().All();
    EXPECT_EQ(reporter->config().serverUrl, Url("/track"));
    EXPECT_TRUE(reporter->config().enableJavaScriptBridge);
    EXPECT_EQ(env.log().Count("[Analytics] started, track address https://127.0.0.1:"), 1u) << env.log().All();

    // An address that is not https is refused; nothing is sent to it.
    auto other = RuzAnalyticsReporter::create();
    RuzAnalyticsReporter::Config plain;
    plain.serverUrl = "http://127.0.0.1:1/track";
    EXPECT_FALSE(other->startWithConfig(plain));
    EXPECT_FALSE(other->started());
}

TEST_F(Analytics, ClicksCarryTheCommonPropertiesAndLeaveEmptyPartsOut)
{
    Start();
    // Signed out: no post-logon data, no "userid".
    glue->sensorsClickScreen("登录", "登录_登录", "账号");
    glue->sensorsClickScreen("", "", "");
    auto data = std::make_shared<RuzAccApiData>();
    data->accountModel.userid = "77";
    env.acc().setApiData(data);
    glue->sensorsClickScreen("导航栏", "关于", "");
    ASSERT_TRUE(SentCount(1)) << env.log().All();
    ASSERT_TRUE(Answered("[Analytics] sent 3 events", 1)) << env.log().All();

    const zv_test::WebRequest r = Received()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), "") << "the track server gets no token";
    const Json::Value events = r.json()["events"];
    ASSERT_EQ(events.size(), 3u) << r.body;
    const std::vector<Json::Value> want = {Props(R"({"client_page":"登录","action":"登录_登录","value":"账号"})"),
                                           Props("{}"),
                                           Props(R"({"userid":"77","client_page":"导航栏","action":"关于"})")};
    for (Json::ArrayIndex i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["event"].asString(), "$ClientClick");
        EXPECT_EQ(events[i]["properties"], want[i]);
        EXPECT_EQ(events[i]["time"].asInt64(), ManualRuntime::kStartWallClockMs);
    }
    EXPECT_EQ(env.log().Count("[Analytics] $ClientClick {"), 3u);
}

TEST_F(Analytics, AFailedBatchIsSentAgainAndDeliveredOnce)
{
    Start();
    peer->api().SetOverride("POST", "/track", 500, R"({"code":500,"message":"busy"})");
    glue->sensorsClickScreen("总控制台", "智能组网_开启", "开启");
    glue->sensorsClickScreen("总控制台", "流量监控", "");
    ASSERT_TRUE(SentCount(1)) << env.log().All();
    ASSERT_TRUE(Answered("[Analytics] batch of 2 events failed (code ", 1)) << env.log().All();
    peer->api().ClearOverrides();
    // Nothing before the back-off has passed, then the same batch.
    env.rt().Advance(RuzAnalyticsReporter::kFirstRetryDelayMs - 1);
    EXPECT_EQ(Received().size(), 1u);
    ASSERT_TRUE(SentCount(2, 1)) << env.log().All();
    ASSERT_TRUE(Answered("[Analytics] sent 2 events", 1)) << env.log().All();
    env.rt().Advance(10 * RuzAnalyticsReporter::kLongestRetryDelayMs);
    env.rt().RunUntilIdle();
    const auto got = Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].json(), got[1].json());
    EXPECT_EQ(env.log().Count("[Analytics] sent "), 1u);
    EXPECT_EQ(reporter->queuedCount(), 0u);
    EXPECT_EQ(reporter->droppedCount(), 0u);
}

TEST_F(Analytics, EventsGoInBatchesAndAFullQueueDropsItsOldest)
{
    // Not started yet: events wait, the newest kept.
    const size_t total = RuzAnalyticsReporter::kMaxQueuedEvents + 10;
    for (size_t i = 0; i < total; ++i) glue->sensorsClickScreen("推荐中心", "左侧_推荐中心", std::to_string(i));
    EXPECT_EQ(reporter->queuedCount(), RuzAnalyticsReporter::kMaxQueuedEvents);
    EXPECT_EQ(reporter->droppedCount(), 10u);
    EXPECT_EQ(env.log().Count("[Analytics] queue full: the oldest event dropped"), 10u);

    Start();
    ASSERT_TRUE(SentCount(1)) << env.log().All();
    ASSERT_TRUE(Answered("[Analytics] sent 50 events", 1));
    const Json::Value first = Received()[0].json()["events"];
    ASSERT_EQ(first.size(), RuzAnalyticsReporter::kBatchSize);
    EXPECT_EQ(first[0]["properties"]["value"].asString(), "10");
    EXPECT_EQ(first[49]["properties"]["value"].asString(), "59");
    // The next batches follow at once, each after the last was answered.
    const size_t batches = RuzAnalyticsReporter::kMaxQueuedEvents / RuzAnalyticsReporter::kBatchSize;
    ASSERT_TRUE(env.Until([&] { return env.log().Count("[Analytics] sent 50 events") == batches; }, 30000))
        << env.log().Count("[Analytics] sent 50 events");
    EXPECT_EQ(Received().size(), batches);
    EXPECT_EQ(Received().back().json()["events"][49]["properties"]["value"].asString(), std::to_string(total - 1));
}
