// The configuration and online-notice requests against the test peer over
// loopback TLS, signed in as alice: the five parameters, the stored client
// id, the answers without data, and the token kept out of every log line.
#include <gtest/gtest.h>

#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/messaging/mqtt/ruz_mqtt_api.h"
#include "app/messaging/mqtt/tests/mqtt_test_env.h"

namespace {

// Either block sets done, but only the success block sets ok. code starts at -1, a value the tests
// here do not expect, so a test that reads 0 knows that the failure block wrote it.
struct ConfigResult {
    bool done = false;
    bool ok = false;
    RuzMqttConfig config;
    int64_t code = -1;
    std::string message;
    Json::Value result;
};

class MqttApi : public mqtttest::MqttPeerFixture {
protected:
    void SetUp() override
    {
        MqttPeerFixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so this check is what
        // stops the set-up before peer is used.
        if (HasFatalFailure()) return;
        peer->api().SetMqttBroker("127.0.0.1", 1883, 8883, "");
    }
    // Turns the two asynchronous blocks into one returned value by running the environment until
    // one of them has set done. The wait is an EXPECT because the fatal assertions cannot be used
    // in a function that returns a value, so callers check ok themselves.
    ConfigResult Query(bool anonymous)
    {
        ConfigResult r;
        RuzMqttApi::queryMqttInfoWithAnonymous(
            anonymous,
            [&r](const RuzMqttConfig& c) {
                r.done = r.ok = true;
                r.config = c;
            },
            [&r](int64_t code, const std::string& message, const Json::Value& result) {
                r.done = true;
                r.code = code;
                r.message = message;
                r.result = result;
            });
        EXPECT_TRUE(Until([&r] { return r.done; }));
        return r;
    }
    // With nothing received the result is a null value, whose members read as null and whose size
    // is 0, so a missing request shows up as a failed comparison.
    Json::Value LastBody(const std::string& path)
    {
        const auto got = peer->api().ReceivedOn(path);
        return got.empty() ? Json::Value() : got.back().json();
    }
};

TEST_F(MqttApi, ConfigurationRequestSendsItsFiveParametersAndStoresTheClientId)
{
    // With nothing stored, the request has no id to send and the id found in storage afterwards
    // can only come from the answer.
    RuzSharedStorage::setMqttClientId(std::nullopt);
    ConfigResult first = Query(false);
    ASSERT_TRUE(first.ok) << first.code << " " << first.message;
    Json::Value body = LastBody(RuzMqttApi::kConfigPath);
    // Counting the members catches a sixth parameter, which the separate checks below would miss.
    EXPECT_EQ(body.size(), 5u) << body.toStyledString();
    EXPECT_EQ(body["sdk_ver"], RuzAppBuildInfo::configVersion());
    EXPECT_EQ(body["model"], "maccatalyst");
    EXPECT_EQ(body["client_name"], "alice-mac");
    EXPECT_EQ(body["client_id"], "");  // none stored yet
    // isIntegral comes first because a text "4" has to fail here as the wrong type, before asInt
    // converts anything.
    EXPECT_TRUE(body["terminal"].isIntegral() && body["terminal"].asInt() == 4);
    const auto sent = peer->api().ReceivedOn(RuzMqttApi::kConfigPath).back();
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + uid);
    EXPECT_EQ(first.config.user_name, "zv-alice");
    EXPECT_EQ(first.config.token, mqtttest::kAliceToken);
    EXPECT_EQ(first.config.mqtt_broker.ssl_port, 8883u);
    ASSERT_FALSE(first.config.client_id.empty());
    EXPECT_EQ(RuzSharedStorage::mqttClientId(), first.config.client_id);

    // The stored id goes back in the next request, which keeps it.
    ConfigResult second = Query(false);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(LastBody(RuzMqttApi::kConfigPath)["client_id"], first.config.client_id);
    EXPECT_EQ(second.config.client_id, first.config.client_id);
    // Counted after both requests, so neither the first answer nor the one that reuses the stored
    // id may log the token.
    EXPECT_EQ(env.log().Count(mqtttest::kAliceToken), 0u) << env.log().All();
}

TEST_F(MqttApi, AnonymousRequestSendsNoClientIdYetItsAnswerReplacesTheStoredOne)
{
    // An id is stored on purpose: the empty client_id in the request is then due to the anonymous
    // flag and not to empty storage.
    RuzSharedStorage::setMqttClientId("zvmq-kept-1");
    ConfigResult r = Query(true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(LastBody(RuzMqttApi::kConfigPath)["client_id"], "");
    ASSERT_FALSE(r.config.client_id.empty());
    EXPECT_NE(r.config.client_id, "zvmq-kept-1");
    EXPECT_EQ(RuzSharedStorage::mqttClientId(), r.config.client_id);
}

TEST_F(MqttApi, AnswersWithoutUsableDataAreFailuresOrKeepTheStoredId)
{
    struct Row {
        const char* name;
        const char* body;
        bool ok;
    } rows[] = {
        {"no data", R"({"code":0,"message":"ok"})", false},
        {"data not an object", R"({"code":0,"data":"x"})", false},
        {"empty client id", R"({"code":0,"data":{"client_id":"","user_name":"u"}})", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Stored again for each row, so that a row which overwrote the id cannot influence the
        // next one.
        RuzSharedStorage::setMqttClientId("zvmq-kept-2");
        peer->api().SetOverride("POST", RuzMqttApi::kConfigPath, 200, row.body);
        ConfigResult r = Query(false);
        EXPECT_EQ(r.ok, row.ok);
        if (!row.ok) {
            // The failure carries code 0 and an empty message even for the first row, whose answer
            // says "ok"; the answer's own message is not passed on.
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.message, "");
            EXPECT_TRUE(r.result.isNull());
        }
        // This matters most for the third row: the request succeeds, yet its empty client_id must
        // not replace the stored one.
        EXPECT_EQ(RuzSharedStorage::mqttClientId(), "zvmq-kept-2");
    }
    peer->api().ClearOverrides();
}

TEST_F(MqttApi, AnAccountTheBrokerDoesNotKnowGetsItsClientIdAlone)
{
    // dora has no entry in the fixture's "mqtt" section: a client id, no broker.
    env.acc().signIn(peer->api().IssueTokens("dora").first);
    // SetUp has given the peer a broker, so the empty domain and token below come from the account
    // and not from a peer without a broker.
    ConfigResult r = Query(false);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.config.client_id, "");
    EXPECT_EQ(r.config.mqtt_broker.domain, "");
    EXPECT_EQ(r.config.token, "");
}

TEST_F(MqttApi, ServerErrorsPassThroughUnchanged)
{
    // The HTTP status and the code in the body differ, 403 against 403021, so the checks can tell
    // which of them reaches the failure block and which stays in the result.
    peer->api().SetOverride("POST", RuzMqttApi::kConfigPath, 403, R"({"code":403021,"message":"拒绝"})");
    ConfigResult r = Query(false);
    EXPECT_FALSE(r.ok);
    // The pipeline's code (the status) and its answer, as it gave them.
    EXPECT_EQ(r.code, 403);
    EXPECT_EQ(r.result["code"], 403021);
    peer->api().ClearOverrides();
}

TEST_F(MqttApi, NoLogLineHoldsTheToken)
{
    // Starts from an empty log, so that both counts below concern this one request.
    env.log().Clear();
    ConfigResult r = Query(false);
    ASSERT_TRUE(r.ok);
    // Without this check the next one would also pass if the request logged nothing at all.
    EXPECT_GT(env.log().Count("[MQTT API]"), 0u);
    EXPECT_EQ(env.log().Count(mqtttest::kAliceToken), 0u) << env.log().All();
}

TEST_F(MqttApi, OnlineNoticeNamesTheClientId)
{
    bool ok = false, failed = false;
    int64_t code = 0;
    RuzMqttApi::sendOnlineMessageToMobileWithClientId("zvmq-alice-9", [&] { ok = true; },
                                                       [&](int64_t, const std::string&, const Json::Value&) { failed = true; });
    // Waiting for either block lets a refused notice fail at once instead of running into the time
    // limit.
    ASSERT_TRUE(Until([&] { return ok || failed; }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(LastBody(RuzMqttApi::kOnlineNoticePath).size(), 1u);
    EXPECT_EQ(LastBody(RuzMqttApi::kOnlineNoticePath)["mqtt_client_id"], "zvmq-alice-9");
    EXPECT_EQ(peer->api().ReceivedOn(RuzMqttApi::kOnlineNoticePath).back().header("Authorization"), "Bearer " + uid);

    // Both flags go back to false, or the next wait would end immediately on the first call's ok.
    ok = failed = false;
    RuzMqttApi::sendOnlineMessageToMobileWithClientId("", [&] { ok = true; },
                                                       [&](int64_t c, const std::string&, const Json::Value&) {
                                                           failed = true;
                                                           code = c;
                                                       });
    ASSERT_TRUE(Until([&] { return ok || failed; }));
    EXPECT_TRUE(failed);
    EXPECT_EQ(code, 400);
    // Without blocks the notice still goes out.
    const size_t before = peer->api().ReceivedOn(RuzMqttApi::kOnlineNoticePath).size();
    RuzMqttApi::sendOnlineMessageToMobileWithClientId("zvmq-alice-9", nullptr, nullptr);
    EXPECT_TRUE(Until([&] { return peer->api().ReceivedOn(RuzMqttApi::kOnlineNoticePath).size() > before; }));
}

}  // namespace
