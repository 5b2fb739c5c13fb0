// The configuration, broker, topic and presence records read key by key
// through text forms, the action-code table and its names, and the bounded
// parse and normalisation of incoming payloads.
#include <gtest/gtest.h>

#include "app/messaging/mqtt/ruz_mqtt_config.h"
#include "app/messaging/mqtt/ruz_mqtt_payload.h"
#include "app/messaging/mqtt/ruz_mqtt_session.h"

namespace {

// Goes through the production parser, so a row that breaks its limits fails with the parser's own
// message. The expectation does not stop the test: after a failure the caller goes on with
// whatever is in v.
Json::Value ParseJson(const std::string& text)
{
    Json::Value v;
    std::string error;
    EXPECT_TRUE(RuzMqttParsePayload(text, v, error)) << error << ": " << text;
    return v;
}

TEST(MqttRecords, TextFormsOfEveryKind)
{
    // One row gives the expected result of all four readers for the same value. The columns differ
    // on purpose: " 12x" is 12 as an integer, which skips the space and stops at the x, but 0 as a
    // uint32. 4294967296 is 2^32, one past the 32-bit range, and reads as 0, as -5 does. As flags,
    // the texts "true" and "1" count as true and "8883" does not, while the bare numbers 1883 and
    // -5 do.
    struct Row {
        const char* json;
        std::string text;
        int64_t integer;
        uint32_t u32;
        bool flag;
    } rows[] = {
        {R"("abc")", "abc", 0, 0, false},
        {R"("8883")", "8883", 8883, 8883, false},
        {R"(" 12x")", " 12x", 12, 0, false},
        {"1883", "1883", 1883, 1883, true},
        {"-5", "-5", -5, 0, true},
        {"4294967296", "4294967296", 4294967296, 0, true},
        {"2.5", "2.5", 2, 2, true},
        {"true", "1", 1, 0, true},
        {"false", "0", 0, 0, false},
        {"null", "", 0, 0, false},
        {"[1]", "", 0, 0, false},
        {R"({"a":1})", "", 0, 0, false},
        {R"("true")", "true", 0, 0, true},
        {R"("1")", "1", 1, 1, true},
    };
    for (const Row& r : rows) {
        const Json::Value v = ParseJson(r.json);
        EXPECT_EQ(RuzMqttText(v), r.text) << r.json;
        EXPECT_EQ(RuzMqttInteger(v), r.integer) << r.json;
        EXPECT_EQ(RuzMqttUInt32(v), r.u32) << r.json;
        EXPECT_EQ(RuzMqttBool(v), r.flag) << r.json;
    }
}

TEST(MqttRecords, ConfigurationReadKeyByKey)
{
    // The JSON types are mixed on purpose: a number for client_id, text for port and will_qos, a
    // number for will_retain. Each must come out in the type of its field.
    const RuzMqttConfig c = RuzMqttConfig::fromJson(ParseJson(R"({
        "client_id": 9001, "user_name": "zv-alice", "token": "secret-token-1",
        "mqtt_broker": {"domain": "mqtt.test", "port": "1883", "ssl_port": 8883, "ca_crt": "PEM",
                        "will_topic": "zv/acc/77/presence", "will_qos": "1", "will_retain": 1,
                        "will_payload": "{\"is_online\":false}"},
        "topics": [{"operate": "RW", "topic": "zv/acc/77/1"}, {"operate": "W", "topic": "zv/acc/77/2"}, 7],
        "extend_topics": {"not": "an array"}})"));
    EXPECT_EQ(c.client_id, "9001");
    EXPECT_EQ(c.user_name, "zv-alice");
    EXPECT_EQ(c.token, "secret-token-1");
    EXPECT_EQ(c.mqtt_broker.domain, "mqtt.test");
    EXPECT_EQ(c.mqtt_broker.port, 1883u);
    EXPECT_EQ(c.mqtt_broker.ssl_port, 8883u);
    EXPECT_EQ(c.mqtt_broker.ca_crt, "PEM");
    EXPECT_EQ(c.mqtt_broker.will_qos, 1);
    EXPECT_TRUE(c.mqtt_broker.will_retain);
    ASSERT_TRUE(c.topics.has_value());
    // The bare 7 still takes a place in the list, as a record that is not readable, so the indexes
    // below match the order in the JSON.
    ASSERT_EQ(c.topics->size(), 3u);
    EXPECT_TRUE((*c.topics)[0].readable());
    EXPECT_FALSE((*c.topics)[1].readable());
    EXPECT_FALSE((*c.topics)[2].readable());
    // An object where an array is expected leaves the list unset, the same as a missing key.
    EXPECT_FALSE(c.extend_topics.has_value());

    // A root that is no object gives the defaults instead of throwing.
    const RuzMqttConfig empty = RuzMqttConfig::fromJson(Json::Value("not an object"));
    EXPECT_EQ(empty.client_id, "");
    EXPECT_EQ(empty.mqtt_broker.port, 0u);
    EXPECT_FALSE(empty.topics.has_value());
}

TEST(MqttRecords, DescriptionLeavesTheTokenOut)
{
    RuzMqttConfig c;
    c.client_id = "c-1";
    c.token = "secret-token-2";
    c.mqtt_broker.ca_crt = "-----BEGIN CERTIFICATE-----";
    const std::string d = c.description();
    EXPECT_EQ(d.find("secret-token-2"), std::string::npos) << d;
    EXPECT_EQ(d.find("BEGIN"), std::string::npos) << d;
    // Without this check an empty description would pass the two above.
    EXPECT_NE(d.find("\"c-1\""), std::string::npos) << d;
}

TEST(MqttRecords, TopicReadability)
{
    // Readable takes a capital R anywhere in the letters and a topic that is not empty. "WR"
    // passes, "r" does not.
    struct Row {
        const char* operate;
        const char* topic;
        bool readable;
    } rows[] = {{"R", "a/b", true}, {"RW", "a/b", true}, {"WR", "a/b", true}, {"W", "a/b", false},
                {"r", "a/b", false}, {"R", "", false}, {"", "a/b", false}};
    // The extra parentheses are needed because braces do not shield the comma in the initialiser
    // from the macro's argument splitting.
    for (const Row& r : rows) EXPECT_EQ((RuzMqttTopic{r.operate, r.topic}.readable()), r.readable) << r.operate << " " << r.topic;
}

TEST(MqttRecords, PresenceRecordIsIndentedWithThreeMembers)
{
    const RuzMqttOnlineMessage m{"zvmq-1", true, 4};
    const std::string text = m.jsonText();
    EXPECT_NE(text.find('\n'), std::string::npos);
    const Json::Value v = ParseJson(text);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v["client_id"], "zvmq-1");
    // The type is tested before the value because asBool would also convert a number, and the
    // record must carry a real JSON boolean.
    EXPECT_TRUE(v["is_online"].isBool() && v["is_online"].asBool());
    EXPECT_TRUE(v["terminal"].isIntegral());
    EXPECT_EQ(v["terminal"].asInt(), 4);
}

TEST(MqttActions, TextsGiveTheirCodes)
{
    // The code comes from the top-level action text. For relogin the from member decides:
    // change-pwd gives 3, destroy-account 29, and anything else or nothing 28. An action that is
    // unlisted, nested under params or not text gives 0, and so does a payload that is no object
    // or no JSON.
    struct Row {
        const char* payload;
        int64_t code;
    } rows[] = {
        {R"({"action":"logout"})", 2},
        {R"({"action":"change-pwd"})", 3},
        {R"({"action":"relogin","from":"change-pwd"})", 3},
        {R"({"action":"relogin","from":"destroy-account"})", 29},
        {R"({"action":"relogin"})", 28},
        {R"({"action":"relogin","from":"other"})", 28},
        {R"({"action":"reset"})", 4},
        {R"({"action":"mca-change-device"})", 14},
        {R"({"action":"2fa-deny-auth"})", 21},
        {R"({"action":"mca-random-code-login"})", 22},
        {R"({"action":"member-name-changed"})", 909},
        {R"({"action":"online-offline"})", 909},
        {R"({"action":"device-group-changed"})", 906},
        {R"({"action":"campaign"})", 910},
        {R"({"action":"window"})", 31},
        {R"({"action":"delete-uid"})", 0},
        {R"({"action":"destroy-account"})", 0},
        {R"({"action":"user-auth-success"})", 0},
        {R"({"action":"user-auth-failed"})", 0},
        {R"({"action":"no-such-action"})", 0},
        {R"({"params":{"action":"logout"}})", 0},
        {R"({"action":7})", 0},
        {R"([1,2])", 0},
        {"not json", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(RuzMqttSession::_handleMqttMsgWithData(r.payload), r.code) << r.payload;
}

TEST(MqttActions, NamesOfCodes)
{
    // The names are not the inverse of the table of texts. The text member-name-changed gives 909,
    // yet 909 is named zovoMemberStatusModify and 908 carries member-name-changed. Code 5 has the
    // name delete-uid, though that text gives 0. Codes without an entry, negative ones included,
    // are "Unknown".
    const std::pair<int64_t, const char*> rows[] = {{0, "Unknown"},       {2, "logout"},         {5, "delete-uid"},
                                                    {23, "user-auth-success"}, {24, "user-auth-failed"},
                                                    {29, "destroy-account"},   {908, "member-name-changed"},
                                                    {909, "zovoMemberStatusModify"}, {911, "diagnosis"},
                                                    {35, "Unknown"},           {-1, "Unknown"},       {900, "Unknown"}};
    for (const auto& [code, name] : rows) EXPECT_EQ(RuzMqttSession::nameForActionType(code), name) << code;
}

TEST(MqttPayload, ParamsAreFlattenedUnderTheTopLevel)
{
    // On a clash the top level wins: action stays "message" and the logout inside params is
    // dropped. The title moves up, and both params and the null member disappear.
    const Json::Value n = RuzMqttNormalizedPayload(
        ParseJson(R"({"action":"message","params":{"action":"logout","title":"hello"},"extra":null})"));
    EXPECT_EQ(n, ParseJson(R"({"action":"message","title":"hello"})"));
    // Params that are an array cannot be flattened, so the payload comes back unchanged.
    const Json::Value notObject = ParseJson(R"({"action":"logout","params":[1]})");
    EXPECT_EQ(RuzMqttNormalizedPayload(notObject), notObject);
}

TEST(MqttPayload, OversizedDeepAndBrokenPayloadsAreRefused)
{
    // Depth 3 gives [[[]]], so the argument is the number of open arrays at the innermost point.
    auto nested = [](unsigned depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    Json::Value v;
    std::string error;
    // One level below the limit passes and one above is refused; the limit itself is not pinned
    // here.
    EXPECT_TRUE(RuzMqttParsePayload(nested(kRuzMqttMaxPayloadDepth - 1), v, error)) << error;
    EXPECT_FALSE(RuzMqttParsePayload(nested(kRuzMqttMaxPayloadDepth + 1), v, error));
    EXPECT_NE(error.find("deeper"), std::string::npos) << error;
    // The two quotes bring the text to the byte limit plus 2, so size is the reason for the
    // refusal, not syntax.
    const std::string big = "\"" + std::string(kRuzMqttMaxPayloadBytes, 'x') + "\"";
    EXPECT_FALSE(RuzMqttParsePayload(big, v, error));
    EXPECT_NE(error.find("over the limit"), std::string::npos) << error;
    EXPECT_FALSE(RuzMqttParsePayload("{\"secret-content\":", v, error));
    // The error for a cut-off payload must not quote its content, because error texts can end up
    // in logs.
    EXPECT_EQ(error.find("secret-content"), std::string::npos) << error;
    // The whole input has to be a single value; a good object at the start is not enough.
    EXPECT_FALSE(RuzMqttParsePayload("{} trailing", v, error));
}

}  // namespace
