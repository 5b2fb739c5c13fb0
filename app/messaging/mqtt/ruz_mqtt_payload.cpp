/*
 * Parses untrusted message bytes within size and depth limits, then offers a flattened copy of the
 * result. A failed parse leaves `out` null and a reason without any content.
 */
#include "app/messaging/mqtt/ruz_mqtt_payload.h"

#include <memory>

bool RuzMqttParsePayload(const std::string& data, Json::Value& out, std::string& error)
{
    out = Json::Value();
    if (data.size() > kRuzMqttMaxPayloadBytes) {
        error = "payload of " + std::to_string(data.size()) + " bytes is over the limit of " +
                std::to_string(kRuzMqttMaxPayloadBytes);
        return false;
    }
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    b["stackLimit"] = kRuzMqttMaxPayloadDepth;
    b["failIfExtra"] = true;
    b["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string errors;
    // JsonCpp reports ordinary syntax errors by returning false but throws when the stack limit is
    // passed, so both paths are needed.
    try {
        if (!reader->parse(data.data(), data.data() + data.size(), &out, &errors)) {
            error = "not JSON (" + std::to_string(data.size()) + " bytes)";
            out = Json::Value();
            return false;
        }
    } catch (const std::exception&) {
        error = "nested deeper than " + std::to_string(kRuzMqttMaxPayloadDepth) + " levels";
        out = Json::Value();
        return false;
    }
    return true;
}

Json::Value RuzMqttNormalizedPayload(const Json::Value& parsed)
{
    if (!parsed.isObject() || !parsed.isMember("params") || !parsed["params"].isObject()) return parsed;
    Json::Value result = parsed["params"];
    for (const std::string& key : parsed.getMemberNames()) {
        // Top-level members win over those in "params", except nulls, which would erase a value.
        // {"action":"logout","id":null,"params":{"action":"x","id":1}} becomes
        // {"action":"logout","id":1}.
        if (key == "params" || parsed[key].isNull()) continue;
        result[key] = parsed[key];
    }
    return result;
}
