/*
 * Converts between the provider's loosely typed JSON and the configuration records. Reading goes
 * from RuzMqttConfig::fromJson down to the broker and topic records, with MqttMember fetching each
 * value and the RuzMqtt conversions forcing it to its type, so bad input yields empty or zero
 * fields and not a failure. Writing goes back through the toJson methods, and description builds
 * on them to make text fit for the log.
 */
#include "app/messaging/mqtt/ruz_mqtt_config.h"

#include <cctype>
#include <cmath>
#include <limits>

std::string RuzMqttText(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isBool()) return v.asBool() ? "1" : "0";
    // JsonCpp also counts a double with a whole value in range as Int64, so 1883.0 comes out as
    // "1883" without a decimal point.
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    if (v.isDouble()) {
        const double d = v.asDouble();
        // The bound keeps the cast within int64 and within the whole numbers a double holds
        // exactly. A fraction such as 2.5 goes on to the next line and gives "2.5".
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
        return Json::Value(d).asString();
    }
    return "";
}

int64_t RuzMqttInteger(const Json::Value& v)
{
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isInt64()) return v.asInt64();
    // Reached only by values too large for int64, since smaller ones returned above; they are held
    // at the maximum and do not wrap to a negative number.
    if (v.isUInt64()) return std::numeric_limits<int64_t>::max();
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (!std::isfinite(d)) return 0;
        // Casting a double outside the int64 range is undefined, so the limits lie slightly inside
        // 2^63, about 9.22e18. Between them the cast cuts toward zero: 2.9 gives 2 and -2.9 gives
        // -2.
        if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    if (!v.isString()) return 0;
    const std::string s = v.asString();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    // Takes at most one sign and steps past it. "-12ab" then reads 1, 12, stops at "a" and gives
    // -12; "abc" has no digits and gives 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t n = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        // Tested before multiplying, because signed overflow is undefined. While n is at most (max
        // - 9) / 10, n * 10 + 9 still fits whatever the next digit is.
        if (n > (std::numeric_limits<int64_t>::max() - 9) / 10) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        n = n * 10 + (s[i] - '0');
    }
    return negative ? -n : n;
}

uint32_t RuzMqttUInt32(const Json::Value& v)
{
    if (v.isString()) {
        const std::string s = v.asString();
        // 4294967295 has ten digits, so longer text is refused, and ten digits cannot overflow the
        // 64-bit sum. Unlike RuzMqttInteger, this accepts digits only: "1883" gives 1883, but
        // "+1883", " 1883" and "1883x" give 0.
        if (s.empty() || s.size() > 10) return 0;
        uint64_t n = 0;
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        return n > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(n);
    }
    if (!v.isNumeric() || v.isBool()) return 0;
    const int64_t n = RuzMqttInteger(v);
    return n < 0 || n > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()) ? 0 : static_cast<uint32_t>(n);
}

// Text is compared without regard to case, so "TRUE" is true. Numbers and text differ: the number
// 2 is true, the text "2" is false.
bool RuzMqttBool(const Json::Value& v)
{
    if (v.isBool()) return v.asBool();
    if (v.isNumeric()) return v.asDouble() != 0;
    if (v.isString()) {
        std::string s = v.asString();
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s == "1" || s == "true" || s == "yes";
    }
    return false;
}

namespace {

// Returns a reference to the member, or to one shared null when it is missing or `v` is no object.
// That lets reads nest: a missing "mqtt_broker" passes null down and every broker field comes out
// empty or 0.
const Json::Value& MqttMember(const Json::Value& v, const char* key)
{
    static const Json::Value kNull;
    return v.isObject() && v.isMember(key) ? v[key] : kNull;
}

// Keeps "no list" apart from an empty list. An item that is no object still takes a place as a
// topic with two empty texts, which readable() turns down.
std::optional<std::vector<RuzMqttTopic>> MqttTopicList(const Json::Value& v)
{
    if (!v.isArray()) return std::nullopt;
    std::vector<RuzMqttTopic> list;
    list.reserve(v.size());
    for (const Json::Value& item : v) list.push_back(RuzMqttTopic::fromJson(item));
    return list;
}

Json::Value MqttTopicJson(const std::optional<std::vector<RuzMqttTopic>>& list)
{
    if (!list) return Json::Value();
    Json::Value a(Json::arrayValue);
    for (const auto& t : *list) a.append(t.toJson());
    return a;
}

}  // namespace

RuzMqttTopic RuzMqttTopic::fromJson(const Json::Value& v)
{
    return RuzMqttTopic{RuzMqttText(MqttMember(v, "operate")), RuzMqttText(MqttMember(v, "topic"))};
}

Json::Value RuzMqttTopic::toJson() const
{
    Json::Value v(Json::objectValue);
    v["operate"] = operate;
    v["topic"] = topic;
    return v;
}

RuzMqttBroker RuzMqttBroker::fromJson(const Json::Value& v)
{
    RuzMqttBroker b;
    b.domain = RuzMqttText(MqttMember(v, "domain"));
    b.port = RuzMqttUInt32(MqttMember(v, "port"));
    b.ssl_port = RuzMqttUInt32(MqttMember(v, "ssl_port"));
    b.ca_crt = RuzMqttText(MqttMember(v, "ca_crt"));
    b.will_topic = RuzMqttText(MqttMember(v, "will_topic"));
    b.will_qos = RuzMqttInteger(MqttMember(v, "will_qos"));
    b.will_retain = RuzMqttBool(MqttMember(v, "will_retain"));
    b.will_payload = RuzMqttText(MqttMember(v, "will_payload"));
    return b;
}

Json::Value RuzMqttBroker::toJson() const
{
    Json::Value v(Json::objectValue);
    v["domain"] = domain;
    v["port"] = port;
    v["ssl_port"] = ssl_port;
    v["ca_crt"] = ca_crt;
    v["will_topic"] = will_topic;
    v["will_qos"] = Json::Int64(will_qos);
    v["will_retain"] = will_retain;
    v["will_payload"] = will_payload;
    return v;
}

RuzMqttConfig RuzMqttConfig::fromJson(const Json::Value& data)
{
    RuzMqttConfig c;
    c.client_id = RuzMqttText(MqttMember(data, "client_id"));
    c.user_name = RuzMqttText(MqttMember(data, "user_name"));
    c.token = RuzMqttText(MqttMember(data, "token"));
    c.mqtt_broker = RuzMqttBroker::fromJson(MqttMember(data, "mqtt_broker"));
    c.topics = MqttTopicList(MqttMember(data, "topics"));
    c.extend_topics = MqttTopicList(MqttMember(data, "extend_topics"));
    return c;
}

// Holds the token in clear text, so log lines should use description() instead. An absent list
// leaves its key out while an empty one writes [], so fromJson restores the same difference.
Json::Value RuzMqttConfig::toJson() const
{
    Json::Value v(Json::objectValue);
    v["client_id"] = client_id;
    v["user_name"] = user_name;
    v["token"] = token;
    v["mqtt_broker"] = mqtt_broker.toJson();
    if (topics) v["topics"] = MqttTopicJson(topics);
    if (extend_topics) v["extend_topics"] = MqttTopicJson(extend_topics);
    return v;
}

std::string RuzMqttConfig::description() const
{
    Json::Value v = toJson();
    v.removeMember("token");
    // Works on the copy made above, so the configuration keeps its certificate text.
    v["mqtt_broker"]["ca_crt"] = "<" + std::to_string(mqtt_broker.ca_crt.size()) + " bytes>";
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

Json::Value RuzMqttOnlineMessage::toJson() const
{
    Json::Value v(Json::objectValue);
    v["client_id"] = client_id;
    v["is_online"] = is_online;
    v["terminal"] = Json::Int64(terminal);
    return v;
}

std::string RuzMqttOnlineMessage::jsonText() const
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    w["emitUTF8"] = true;
    return Json::writeString(w, toJson());
}
