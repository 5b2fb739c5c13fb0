/*
 * Sends two requests through RuzApiMgr and turns the replies into typed callbacks. The
 * configuration request sends the stored client id, parses the reply's "data" into a
 * RuzMqttConfig, and stores a newly assigned id before the caller hears of success, so the next
 * named request carries it. The online notice only reports whether the request succeeded. The
 * callbacks are captured by value because they run after the calling method has returned, and each
 * is tested for being empty before it is called.
 */
#include "app/messaging/mqtt/ruz_mqtt_api.h"

#include "app/api/api_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/storage/ruz_shared_storage.h"

namespace {

constexpr const char* kApiTag = "[MQTT API] ";

std::string MessageOrNone(const std::string& message) { return message.empty() ? "(无)" : message; }

}  // namespace

void RuzMqttApi::queryMqttInfoWithAnonymous(bool anonymous, ConfigSuccess success, Failure failed)
{
    ApiLogInfo(std::string(kApiTag) + "requesting the MQTT configuration, anonymous " + (anonymous ? "YES" : "NO"));
    ApiLogDebug(std::string(kApiTag) + "path " + kConfigPath);
    Json::Value params(Json::objectValue);
    params["sdk_ver"] = RuzAppBuildInfo::configVersion();
    params["model"] = "maccatalyst";
    params["client_name"] = VYNIPSegmentConfig::hostName();
    // A named request made before an id was ever stored also sends "", just as an anonymous one
    // does.
    params["client_id"] = anonymous ? std::string() : RuzSharedStorage::mqttClientId().value_or("");
    params["terminal"] = Json::Int64(kTerminal);
    const HttpHeaders header = anonymous ? HttpHeaders{} : RuzApiMgr::headerWithType(2);
    RuzApiMgr::requestWithUrl(
        kConfigPath, 1, header, params, true,
        [success, failed](int64_t status, const Json::Value& reply) {
            // The request itself can succeed and still bring no usable configuration, so the shape
            // is checked before "data" is read. The log gets only the status and the code, and the
            // code is looked up only on an object because JsonCpp refuses it on other kinds.
            if (!reply.isObject() || !reply["data"].isObject()) {
                const Json::Value code = reply.isObject() ? reply.get("code", Json::Value()) : Json::Value();
                ApiLogError(std::string(kApiTag) + "the configuration answer holds no data object (status " +
                            std::to_string(status) + ", code " + RuzMqttText(code) + ")");
                if (failed) failed(0, "", Json::Value());
                return;
            }
            const RuzMqttConfig config = RuzMqttConfig::fromJson(reply["data"]);
            // An answer without an id leaves the stored one as it is instead of erasing it.
            if (!config.client_id.empty()) {
                RuzSharedStorage::setMqttClientId(config.client_id);
                ApiLogInfo(std::string(kApiTag) + "client id " + config.client_id + " stored");
            }
            ApiLogDebug(std::string(kApiTag) + "configuration " + config.description());
            if (success) success(config);
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            ApiLogError(std::string(kApiTag) + "configuration request failed: code " + std::to_string(code) +
                        ", message " + MessageOrNone(message));
            if (failed) failed(code, message, result);
        });
}

void RuzMqttApi::sendOnlineMessageToMobileWithClientId(const std::string& clientId, Success success, Failure failed)
{
    ApiLogInfo(std::string(kApiTag) + "online notice for client id " + clientId);
    Json::Value params(Json::objectValue);
    params["mqtt_client_id"] = clientId;
    RuzApiMgr::requestWithUrl(
        kOnlineNoticePath, 1, std::nullopt, params, true,
        [success](int64_t, const Json::Value&) {
            ApiLogInfo(std::string(kApiTag) + "online notice sent");
            if (success) success();
        },
        [failed, clientId](int64_t code, const std::string& message, const Json::Value& result) {
            ApiLogError(std::string(kApiTag) + "online notice for client id " + clientId + " failed: code " +
                        std::to_string(code) + ", message " + MessageOrNone(message));
            if (failed) failed(code, message, result);
        });
}
