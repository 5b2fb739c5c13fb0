// The preferences the application shares with its extension: the user
// defaults of the application group named by the build options, with typed
// accessors for its own five keys. A group name that is no plain file name
// (or a suite that cannot be opened) falls back to the standard suite.
#pragma once

#include <memory>
#include <optional>
#include <string>

class Defaults;

class RuzSharedStorage {
public:
    // The group's store; other modules keep their own keys in it.
    static std::shared_ptr<Defaults> sharedDefaults();

    // "" when none is stored; "" removes the key.
    static std::string apnsDeviceToken();
    static void setApnsDeviceToken(const std::optional<std::string>& token);
    // Trimmed of white space at both ends; nothing or a blank text removes the key.
    static std::optional<std::string> vpnLocalApi();
    static void setVpnLocalApi(const std::optional<std::string>& value);
    static std::optional<std::string> mqttClientId();
    static void setMqttClientId(const std::optional<std::string>& value);
    // True while nothing is stored.
    static bool vpnPermanent();
    static void setVpnPermanent(bool value);
    static bool isBonusEggEnabled();
    static void setIsBonusEggEnabled(bool value);
    // One line with the token's state (never the token) and the debug flag.
    static void dumpToLog();

    // Whether `name` can name a suite file as it stands.
    static bool isPlainSuiteName(const std::string& name);
};
