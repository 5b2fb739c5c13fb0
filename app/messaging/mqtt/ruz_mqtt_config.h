// The MQTT configuration the web API hands out (the "data" of the answer to
// "/v1/publish-worker/apply_token"), its broker and topic records, and the
// presence record a session publishes. Every member is read key by key
// through its text form, so a number stands where text is expected and a
// missing or mistyped member reads as empty, never as an error.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The text form of a value: a string as it is, a number in decimal, a
// boolean as "1" or "0"; null, arrays and objects give "".
std::string RuzMqttText(const Json::Value& v);
// A number or decimal text as an unsigned 32-bit integer; anything else,
// a negative value or one above 2^32-1 gives 0.
uint32_t RuzMqttUInt32(const Json::Value& v);
// A number, or the leading decimal digits of a text (with an optional
// sign), as an integer; anything else gives 0.
int64_t RuzMqttInteger(const Json::Value& v);
// A boolean, a number other than 0, or the texts "1", "true", "yes".
bool RuzMqttBool(const Json::Value& v);

// {"operate": access letters, "topic": name}.
struct RuzMqttTopic {
    std::string operate;
    std::string topic;

    // A topic is subscribed when its access letters hold "R" and it has a name.
    bool readable() const { return operate.find('R') != std::string::npos && !topic.empty(); }
    static RuzMqttTopic fromJson(const Json::Value& v);
    Json::Value toJson() const;
};

// "mqtt_broker".
struct RuzMqttBroker {
    std::string domain;
    uint32_t port = 0;
    uint32_t ssl_port = 0;  // 0: the broker offers no TLS port
    std::string ca_crt;     // PEM text of one or more CA certificates
    std::string will_topic;
    int64_t will_qos = 0;
    bool will_retain = false;
    std::string will_payload;

    static RuzMqttBroker fromJson(const Json::Value& v);
    Json::Value toJson() const;
};

struct RuzMqttConfig {
    std::string client_id;
    std::string user_name;
    std::string token;  // the MQTT password: a credential, never logged
    RuzMqttBroker mqtt_broker;
    // Missing (or not arrays) in the answer: none.
    std::optional<std::vector<RuzMqttTopic>> topics;
    std::optional<std::vector<RuzMqttTopic>> extend_topics;

    static RuzMqttConfig fromJson(const Json::Value& data);
    Json::Value toJson() const;
    // Compact JSON for the log: "token" left out, "ca_crt" by its length.
    std::string description() const;
};

// What a session publishes on its presence topic: exactly three members.
struct RuzMqttOnlineMessage {
    std::string client_id;
    bool is_online = false;
    int64_t terminal = 4;

    Json::Value toJson() const;
    // Indented JSON text, as published.
    std::string jsonText() const;
};
