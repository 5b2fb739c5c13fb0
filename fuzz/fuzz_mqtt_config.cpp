// links: app_messaging
// The MQTT configuration answer as the client reads it: any JSON as the
// answer's "data", the records read key by key, their log description
// (which never holds the token), and the session built from it with its
// transport and will (no connection is made).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/json.h>

#include "app/foundation/runtime/runtime.h"
#include "app/messaging/mqtt/ruz_mqtt_config.h"
#include "app/messaging/mqtt/ruz_mqtt_payload.h"
#include "app/messaging/mqtt/ruz_mqtt_session.h"

namespace {

struct World {
    World() { Runtime::Install(runtime); }
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value answer;
    std::string error;
    if (!RuzMqttParsePayload(text, answer, error)) return 0;
    const Json::Value& d = answer.isObject() && answer.isMember("data") ? answer["data"] : answer;
    const RuzMqttConfig config = RuzMqttConfig::fromJson(d);
    // The log's text holds no token member and no certificate text.
    Json::Value described;
    if (!RuzMqttParsePayload(config.description(), described, error) || described.isMember("token") ||
        described["mqtt_broker"]["ca_crt"].asString().find("BEGIN") != std::string::npos)
        std::abort();
    RuzMqttConfig again = RuzMqttConfig::fromJson(config.toJson());
    if (again.toJson() != config.toJson()) std::abort();
    auto session = RuzMqttSession_main::initWithDictionary(config, {});
    session->updateSessionWithDictionary(config);
    if (session->transport()->tls() != (config.mqtt_broker.ssl_port != 0)) std::abort();
    if (session->options().will_qos > 2) std::abort();
    session.reset();
    world.runtime->RunUntilIdle();
    return 0;
}
