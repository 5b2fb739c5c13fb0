#include "app/foundation/platform/provider_settings.h"

#include <exception>
#include <memory>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/platform/system_log.h"

namespace {
SeamSlot<ProviderSettings>& Slot()
{
    static SeamSlot<ProviderSettings> slot([] { return ProviderSettings::FromBundle(); });
    return slot;
}
}  // namespace

std::shared_ptr<ProviderSettings> ProviderSettings::Current() { return Slot().Get(); }
std::shared_ptr<ProviderSettings> ProviderSettings::Install(std::shared_ptr<ProviderSettings> s)
{
    return Slot().Install(std::move(s));
}

std::shared_ptr<ProviderSettings> ProviderSettings::FromJson(std::string_view text, std::string* error)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["rejectDupKeys"] = true;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errs;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errs);
    } catch (const std::exception& e) {  // jsoncpp throws past its depth limit
        errs = e.what();
    }
    if (!parsed) {
        if (error)
            *error = errs;
        return nullptr;
    }
    if (!root.isObject()) {
        if (error)
            *error = "the top level is no object";
        return nullptr;
    }
    return std::make_shared<ProviderSettings>(std::move(root));
}

std::shared_ptr<ProviderSettings> ProviderSettings::FromBundle()
{
    auto bytes = Bundle::Current()->ReadResource("provider", "json");
    if (!bytes) {
        WriteSystemLog("[ProviderSettings] provider.json is missing; provider settings are empty");
        return std::make_shared<ProviderSettings>();
    }
    std::string error;
    auto settings = FromJson(*bytes, &error);
    if (!settings) {
        WriteSystemLog("[ProviderSettings] provider.json is damaged (" + error + "); provider settings are empty");
        return std::make_shared<ProviderSettings>();
    }
    return settings;
}

ProviderSettings::ProviderSettings(Json::Value values) : values_(std::move(values))
{
    if (!values_.isObject())
        values_ = Json::Value(Json::objectValue);
}

std::string ProviderSettings::String(const std::string& key, const std::string& fallback) const
{
    const Json::Value& v = values_[key];
    return v.isString() ? v.asString() : fallback;
}

const Json::Value& ProviderSettings::Value(const std::string& key) const
{
    static const Json::Value null;
    const Json::Value* v = values_.find(key.data(), key.data() + key.size());
    return v ? *v : null;
}
