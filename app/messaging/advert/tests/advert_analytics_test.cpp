// The advert analytics event as the provider's track server receives it, and
// the reading of the account's id out of an access token.
#include <gtest/gtest.h>

#include "app/api/models/ruz_acc_token_model.h"
#include "app/api/tests/jwt_support.h"
#include "app/api/tests/pipeline_support.h"
#include "app/messaging/advert/tests/advert_track_support.h"
#include "app/messaging/advert/zovo_advertising_analytics.h"
#include "app/messaging/analytics/ruz_analytics_reporter.h"

namespace {

using Jwt = ZovoAdvertisingJWTDecoder;

// Joins header, payload and a fixed last segment with dots, which makes the three segments the
// reader asks for. The rows that use it differ in the payload alone, so what they expect depends
// on the middle segment.
std::string UidToken(const std::string& payload) { return B64u(R"({"alg":"HS256"})") + "." + B64u(payload) + ".sig"; }

// Needs the environment for its captured log and no peer, because reading a token is a static call
// that sends nothing.
class AdvertTokenUid : public ::testing::Test {
protected:
    apitest::Env env;
};

// Points a started reporter at the peer's track URL and installs it as the analytics class's
// reporter, so a tracked call travels over loopback and is read back from what the server
// received. The reporter is static state, which is why TearDown has to undo it.
class AdvertExposure : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so this one has to
        // stop by itself before it uses the peer's URL.
        if (HasFatalFailure()) return;
        reporter = RuzAnalyticsReporter::create();
        RuzAnalyticsReporter::Config c;
        c.serverUrl = Url("/track");
        ASSERT_TRUE(reporter->startWithConfig(c));
        ZovoAdvertisingAnalytics::setReporter(reporter);
    }
    void TearDown() override
    {
        // A batch still on its way needs the peer, so the send must end before the reporter is
        // taken out and the peer goes down. The limit turns a stuck send into a failure instead of
        // a hang.
        EXPECT_TRUE(env.Until([this] { return !reporter->sending(); }, 10000));
        ZovoAdvertisingAnalytics::setReporter(nullptr);
        PeerFixture::TearDown();
    }
    // The properties of every event the track server got, in order.
    std::vector<Json::Value> Events(size_t n)
    {
        // Moves the runtime's clock past the flush delay, so the batch falls due without a real
        // wait; the polling below then covers the network part.
        env.rt().Advance(RuzAnalyticsReporter::kFlushDelayMs);
        std::vector<Json::Value> out;
        env.Until([&] {
            // Assigned afresh on each poll, so events seen earlier are not listed twice. If the
            // wait runs out, the shorter list is returned and the caller's size check reports it.
            out = AdvertTrackedEvents(peer->api());
            return out.size() >= n;
        });
        return out;
    }
    std::shared_ptr<RuzAnalyticsReporter> reporter;
};

}  // namespace

TEST_F(AdvertTokenUid, ReadingTable)
{
    // An empty want means the token is refused; line is the piece of log text that must then
    // appear exactly once, so each refusal is told apart by its reason and not just by the missing
    // id.
    struct Case {
        std::string token;
        std::optional<std::string> want;
        const char* line;
    } cases[] = {
        {UidToken(R"({"uid":123456})"), "123456", "[ZovoAdvertising.JWTDecoder] 成功提取用户 ID(uid): 123456"},
        {UidToken(R"({"uid":"u-9"})"), "u-9", "成功提取用户 ID(uid): u-9"},
        {UidToken(R"({"uid":""})"), std::nullopt, "[ZovoAdvertising.JWTDecoder] uid 字段值为空"},
        {UidToken(R"({"uid":[1]})"), std::nullopt, "[ZovoAdvertising.JWTDecoder] uid 字段类型不支持: array"},
        {UidToken(R"({"sub":1})"), std::nullopt, "[ZovoAdvertising.JWTDecoder] payload 中未找到 uid 字段"},
        {UidToken(R"([1,2])"), std::nullopt, "[ZovoAdvertising.JWTDecoder] JSON 解析失败: "},
        {"", std::nullopt, "[ZovoAdvertising.JWTDecoder] token 为空"},
        {"a." + B64u(R"({"uid":1})"), std::nullopt, "[ZovoAdvertising.JWTDecoder] token 格式无效，段数: 2"},
        {"a." + B64u(R"({"uid":1})") + ".s.x", std::nullopt, "token 格式无效，段数: 4"},
        {"a..s", std::nullopt, "[ZovoAdvertising.JWTDecoder] payload 段为空"},
        {"a.eyJ1aWQiOjF9*.s", std::nullopt, "[ZovoAdvertising.JWTDecoder] Base64URL 解码失败"},
        {"a." + std::string(RuzAccTokenModel::kMaxTokenBytes, 'A') + ".s", std::nullopt, "token 过长"},
    };
    // The log is emptied for each row, otherwise a line shared by two rows would be counted twice.
    // Tokens of eight characters or fewer skip the leak check, since text as short as "a..s", or
    // an empty token, is no useful thing to search for.
    for (const Case& c : cases) {
        env.log().Clear();
        // The cut keeps a failure message readable for the row whose payload alone is
        // kMaxTokenBytes long.
        EXPECT_EQ(Jwt::extractVPNIDFromToken(c.token), c.want) << c.token.substr(0, 80);
        EXPECT_EQ(env.log().Count(c.line), 1u) << env.log().All();
        // The token itself is never written.
        if (c.token.size() > 8) EXPECT_EQ(env.log().Count(c.token), 0u);
    }
}

TEST_F(AdvertTokenUid, Base64UrlPaddingTable)
{
    // 7 bytes: 10 characters, padded with two "="; 9 bytes: 12, as they stand.
    EXPECT_EQ(B64u("1234567").size(), 10u);
    EXPECT_EQ(Jwt::base64URLDecode(B64u("1234567")), "1234567");
    EXPECT_EQ(B64u("123456789").size(), 12u);
    EXPECT_EQ(Jwt::base64URLDecode(B64u("123456789")), "123456789");
    // Covers the two characters that differ from plain Base64: "-" is 62 and "_" is 63, so the
    // bits 111110 111111 111110 111111 regroup into the bytes fb ff bf.
    EXPECT_EQ(Jwt::base64URLDecode("-_-_"), std::string("\xfb\xff\xbf", 3));
    EXPECT_FALSE(Jwt::base64URLDecode(""));
    // Four characters is a valid length, so this can be refused for the "$" alone.
    EXPECT_FALSE(Jwt::base64URLDecode("ab$d"));
    EXPECT_FALSE(Jwt::base64URLDecode("abcde"));  // one character over: no encoding
    EXPECT_FALSE(Jwt::base64URLDecode("ab cd"));
}

// One model is changed between calls while its events still wait for the flush. The first event
// must keep "acc1" although vpnid is "555" by the time the batch leaves, so the properties have to
// be taken at the call.
TEST_F(AdvertExposure, PropertiesAsTheTrackServerGetsThem)
{
    auto c = std::make_shared<ZovoAdvertisingModel>();
    c->position = std::make_shared<ZovoAdvertisingPositionModel>();
    c->position->position_key = "RUZ_MAC_NOTICE";
    c->userid = "acc1";
    // An empty vpnid counts as absent and the event falls back to userid; once it is "555", that
    // value takes the place of "acc1".
    c->vpnid = "";
    ZovoAdvertisingAnalytics::trackAdExposureWithModel(c, "显示", "17");
    c->vpnid = "555";
    ZovoAdvertisingAnalytics::trackAdExposureWithModel(c, "点击", "17");
    // A model with neither account nor position is still reported; its event leaves those two keys
    // out.
    auto bare = std::make_shared<ZovoAdvertisingModel>();
    ZovoAdvertisingAnalytics::trackAdExposureWithModel(bare, "显示", "3");
    // Nothing for missing arguments.
    ZovoAdvertisingAnalytics::trackAdExposureWithModel(c, "显示", "");
    // Together with the calls around it, this leaves out one argument at a time: the value, the
    // model, the action. Each logs one line and adds no event, so the total stays at three.
    ZovoAdvertisingAnalytics::trackAdExposureWithModel(nullptr, "显示", "1");
    ZovoAdvertisingAnalytics::trackAdExposureWithModel(c, "", "1");
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Analytics] 统计参数无效"), 3u);

    std::vector<Json::Value> events = Events(3);
    ASSERT_EQ(events.size(), 3u) << env.log().All();
    for (const Json::Value& e : events) {
        EXPECT_EQ(e["event"].asString(), "ClientExposure");
        EXPECT_EQ(e["properties"]["client_name"].asString(), "TeskcnVyncnmacOS");
    }
    EXPECT_EQ(events[0]["properties"]["userid"].asString(), "acc1");
    EXPECT_EQ(events[0]["properties"]["client_page"].asString(), "RUZ_MAC_NOTICE");
    EXPECT_EQ(events[0]["properties"]["action"].asString(), "显示");
    EXPECT_EQ(events[0]["properties"]["value"].asString(), "17");
    EXPECT_EQ(events[1]["properties"]["userid"].asString(), "555");
    EXPECT_EQ(events[1]["properties"]["action"].asString(), "点击");
    // isMember tells a missing key from one sent as an empty string, which asString could not.
    EXPECT_FALSE(events[2]["properties"].isMember("userid"));
    EXPECT_FALSE(events[2]["properties"].isMember("client_page"));
}
