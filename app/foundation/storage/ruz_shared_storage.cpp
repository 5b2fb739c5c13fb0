/*
 * Reads and writes a few named preferences in one suite, which is looked up again on each call, so
 * neither a handle nor a value is kept here. The text setters turn nothing or empty input into
 * removal of the key. The text getters in turn read a missing key as nothing or "", so both sides
 * agree that absence means unset. Flags are stored as booleans, and each getter supplies its own
 * answer for a missing key.
 */
#include "app/foundation/storage/ruz_shared_storage.h"

#include "app/foundation/build_info/region_config.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/utils/utf8_text.h"

namespace {
constexpr const char* kDeviceToken = "__ruz__devicetoken__";
constexpr const char* kLocalApi = "api_adress_local";
constexpr const char* kMqttId = "mqtt_device_id";
constexpr const char* kPermanent = "vpn_setting_permanent";
constexpr const char* kBonusEgg = "__api__verify";

void set_trimmed(const char* key, const std::optional<std::string>& value)
{
    std::string text = value ? TrimUnicodeSpace(*value, true) : std::string();
    if (text.empty())
        RuzSharedStorage::sharedDefaults()->Remove(key);
    else
        RuzSharedStorage::sharedDefaults()->Set(key, text);
}

// Looks at the raw JSON value first, so that a missing key stays apart from a stored empty text.
// Numbers and booleans go through the store's own text reading; lists and objects count as
// nothing.
std::optional<std::string> text_or_nothing(const char* key)
{
    Json::Value value = RuzSharedStorage::sharedDefaults()->Object(key);
    if (value.isNull()) return std::nullopt;
    if (value.isString()) return value.asString();
    if (value.isNumeric() || value.isBool()) return RuzSharedStorage::sharedDefaults()->String(key);
    return std::nullopt;
}
}  // namespace

bool RuzSharedStorage::isPlainSuiteName(const std::string& name)
{
    // A name that FileNameFor would alter is refused, so the suite's file is always named after
    // the group itself.
    return !name.empty() && name.size() <= 200 && Defaults::FileNameFor(name) == name + ".json";
}

std::shared_ptr<Defaults> RuzSharedStorage::sharedDefaults()
{
    std::string group = RegionConfig::appGroupName();
    if (!isPlainSuiteName(group)) return Defaults::Standard();
    auto suite = Defaults::Suite(group);
    return suite ? suite : Defaults::Standard();
}

std::string RuzSharedStorage::apnsDeviceToken() { return text_or_nothing(kDeviceToken).value_or(""); }

void RuzSharedStorage::setApnsDeviceToken(const std::optional<std::string>& token)
{
    // No trimming here, unlike set_trimmed: a token made only of blanks is stored as it stands.
    if (!token || token->empty())
        sharedDefaults()->Remove(kDeviceToken);
    else
        sharedDefaults()->Set(kDeviceToken, *token);
}

std::optional<std::string> RuzSharedStorage::vpnLocalApi() { return text_or_nothing(kLocalApi); }

void RuzSharedStorage::setVpnLocalApi(const std::optional<std::string>& value) { set_trimmed(kLocalApi, value); }

std::optional<std::string> RuzSharedStorage::mqttClientId() { return text_or_nothing(kMqttId); }

void RuzSharedStorage::setMqttClientId(const std::optional<std::string>& value) { set_trimmed(kMqttId, value); }

bool RuzSharedStorage::vpnPermanent()
{
    auto store = sharedDefaults();
    // Presence is tested first, because absence must read as true while a stored false must stay
    // false.
    return store->Contains(kPermanent) ? store->Bool(kPermanent, false) : true;
}

void RuzSharedStorage::setVpnPermanent(bool value) { sharedDefaults()->Set(kPermanent, value); }

bool RuzSharedStorage::isBonusEggEnabled() { return sharedDefaults()->Bool(kBonusEgg, false); }

void RuzSharedStorage::setIsBonusEggEnabled(bool value) { sharedDefaults()->Set(kBonusEgg, value); }

void RuzSharedStorage::dumpToLog()
{
    RuzLogManager::Info(std::string("[RuzSharedStorage] L149 跨进程存储快照（AppGroup）：apnsDeviceToken=") +
                        (apnsDeviceToken().empty() ? "空" : "已设置") +
                        " isBonusEggEnabled=" + (isBonusEggEnabled() ? "true" : "false"));
}
