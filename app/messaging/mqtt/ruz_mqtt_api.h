// The messaging layer's two web-API requests: the MQTT configuration every
// session is built from (the provider assigns this computer's MQTT client id
// with it, which is stored), and the notice that this computer came online
// under its client id. Both go through the application's request pipeline
// and complete on the main queue.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app/messaging/mqtt/ruz_mqtt_config.h"

class RuzMqttApi {
public:
    using ConfigSuccess = std::function<void(const RuzMqttConfig& config)>;
    using Success = std::function<void()>;
    using Failure = std::function<void(int64_t code, const std::string& message, const Json::Value& result)>;

    static constexpr const char* kConfigPath = "/v1/publish-worker/apply_token";
    static constexpr const char* kOnlineNoticePath = "/client/v2/vpnid/send-online-msg";
    // The terminal kind of this desktop client, in requests and presence records.
    static constexpr int64_t kTerminal = 4;

    // An anonymous request sends an empty "client_id" and no header of its
    // own; either way a non-empty "client_id" in the answer is stored. An
    // answer without a "data" object fails with code 0 and no message.
    static void queryMqttInfoWithAnonymous(bool anonymous, ConfigSuccess success, Failure failed);
    // Either block may be empty.
    static void sendOnlineMessageToMobileWithClientId(const std::string& clientId, Success success, Failure failed);
};
