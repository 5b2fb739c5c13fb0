// Provider constants that the Parts leave to the implementer (the user
// agent's platform part, page keys, secrets, public keys, markers): one JSON
// object among the resources (app/resources/provider.json), holding test
// values only. Tests install their own.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <string_view>

class ProviderSettings {
public:
    static std::shared_ptr<ProviderSettings> Current();
    static std::shared_ptr<ProviderSettings> Install(std::shared_ptr<ProviderSettings> settings);

    // A JSON object; nothing (with `error`) for anything else.
    static std::shared_ptr<ProviderSettings> FromJson(std::string_view text, std::string* error = nullptr);
    // The bundle's provider.json; empty settings (one system-log line) when
    // it is missing or damaged.
    static std::shared_ptr<ProviderSettings> FromBundle();
    // The installed settings at `path` (the package's configuration file,
    // where an administrator names a private deployment) when it is a
    // regular file of root's that no one else may write; the bundle's when
    // there is none. A file that is not root's alone, is damaged or is no
    // JSON object is not used: one system-log line, and the bundle's.
    static std::shared_ptr<ProviderSettings> FromInstalledOrBundle(const std::string& path);
    // Where the package installs them (/etc/Razeduzo/provider.json).
    static const char* InstalledPath();

    explicit ProviderSettings(Json::Value values = Json::Value(Json::objectValue));

    // The text under `key`, or `fallback` when it is missing or no text.
    std::string String(const std::string& key, const std::string& fallback = "") const;
    const Json::Value& Value(const std::string& key) const;
    const Json::Value& All() const { return values_; }

    // The user agent's platform part: "mac; x64; local".
    std::string UserAgentPlatform() const { return String("user_agent_platform", "mac; x64; local"); }

private:
    Json::Value values_;
};
