/*
 * Turns the settings model into JSON text and back, and into a text for the log. One table pairs
 * each switch's key with its getter and setter; toJSON and fromJSON both walk it, so the written
 * and the read keys stay the same, while the private domain is handled beside it. Writing goes
 * from toJSON to encode, reading from decode (bytes to a JSON tree) to fromJSON (tree to model).
 * Reading fills a new model and returns it only when complete, so refused text changes no model
 * already in use.
 */
#include "app/foundation/settings/ruz_configuration_model.h"

#include <array>
#include <string_view>

#include "app/foundation/utils/utf8_text.h"

namespace {
const char* text_of(bool value) { return value ? "true" : "false"; }

// The switches in the table's order, with their accessors.
struct Switch {
    const char* key;
    bool (RuzConfigurationModel::*get)() const;
    void (RuzConfigurationModel::*set)(bool);
};
// A new switch needs a row here and a larger array size, or it is neither written nor read.
// description and platformDefault name the switches themselves, so each needs its own line as
// well.
const std::array<Switch, 9>& switches()
{
    static const std::array<Switch, 9> table = {{
        {"autoLogon", &RuzConfigurationModel::autoLogon, &RuzConfigurationModel::setAutoLogon},
        {"autoConnectAfterLogon", &RuzConfigurationModel::autoConnectAfterLogon,
         &RuzConfigurationModel::setAutoConnectAfterLogon},
        {"httpsVerify", &RuzConfigurationModel::httpsVerify, &RuzConfigurationModel::setHttpsVerify},
        {"usePrivateDomain", &RuzConfigurationModel::usePrivateDomain, &RuzConfigurationModel::setUsePrivateDomain},
        {"autoLaunch", &RuzConfigurationModel::autoLaunch, &RuzConfigurationModel::setAutoLaunch},
        {"workBackground", &RuzConfigurationModel::workBackground, &RuzConfigurationModel::setWorkBackground},
        {"proxyDetection", &RuzConfigurationModel::proxyDetection, &RuzConfigurationModel::setProxyDetection},
        {"debugLog", &RuzConfigurationModel::debugLog, &RuzConfigurationModel::setDebugLog},
        {"advShow", &RuzConfigurationModel::advShow, &RuzConfigurationModel::setAdvShow},
    }};
    return table;
}

// Words for the refusal messages. The three number types share one wording, so 1 and 1.5 both read
// "a number".
const char* type_name(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue: return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return "a number";
    case Json::stringValue: return "a string";
    case Json::booleanValue: return "a Boolean";
    case Json::arrayValue: return "an array";
    case Json::objectValue: return "an object";
    }
    return "an unknown value";
}
}  // namespace

std::shared_ptr<RuzConfigurationModel> RuzConfigurationModel::platformDefault()
{
    auto model = std::make_shared<RuzConfigurationModel>();
    model->setAutoLogon(true);
    model->setAutoConnectAfterLogon(true);
    model->setHttpsVerify(true);
    model->setUsePrivateDomain(false);
    model->setAutoLaunch(true);
    model->setWorkBackground(false);
    model->setProxyDetection(true);
    model->setDebugLog(false);
    model->setAdvShow(false);
    return model;
}

std::string RuzConfigurationModel::privateDomain() const
{
    // The copy is made under the lock and returned by value, so a caller's text stays intact when
    // a setter replaces the domain.
    std::lock_guard lock(domainMutex_);
    return privateDomain_;
}

void RuzConfigurationModel::setPrivateDomain(std::string value)
{
    std::lock_guard lock(domainMutex_);
    privateDomain_ = std::move(value);
}

// Each value is read on its own, so a setter running meanwhile may show in some of the values and
// not in others.
std::string RuzConfigurationModel::description() const
{
    std::string out = "RuzConfigurationModel {\n  autoLogon=";
    out += text_of(autoLogon());
    out += ", autoConnectAfterLogon=";
    out += text_of(autoConnectAfterLogon());
    out += ",\n  httpsVerify=";
    out += text_of(httpsVerify());
    out += ", privateDomain='";
    out += privateDomain();
    out += "', usePrivateDomain=";
    out += text_of(usePrivateDomain());
    out += ",\n  autoLaunch=";
    out += text_of(autoLaunch());
    out += ", workBackground=";
    out += text_of(workBackground());
    out += ",\n  proxyDetection=";
    out += text_of(proxyDetection());
    out += ", debugLog=";
    out += text_of(debugLog());
    out += ",\n  advShow=";
    out += text_of(advShow());
    out += "\n}";
    return out;
}

Json::Value RuzConfigurationModel::toJSON() const
{
    Json::Value root(Json::objectValue);
    for (const Switch& entry : switches()) root[entry.key] = (this->*entry.get)();
    root["privateDomain"] = privateDomain();
    return root;
}

bool RuzConfigurationModel::encode(std::string* out, std::string* error) const
{
    std::string domain = privateDomain();
    if (!IsValidUtf8(domain)) {
        if (error) *error = "privateDomain is no UTF-8 text";
        return false;
    }
    // jsoncpp keeps an object's keys in sorted order, which is the file's order.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    writer["emitUTF8"] = true;
    if (out) *out = Json::writeString(writer, toJSON()) + "\n";
    return true;
}

// Example: {"autoLogon": null, "debugLog": true} gives autoLogon true (the default), debugLog
// true, the other switches their defaults and an empty domain. {"debugLog": 1} gives null and the
// error "debugLog is a number, not a Boolean", even if the other values are fine.
std::shared_ptr<RuzConfigurationModel> RuzConfigurationModel::fromJSON(const Json::Value& value, std::string* error)
{
    auto refuse = [&](std::string why) -> std::shared_ptr<RuzConfigurationModel> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    if (!value.isObject()) return refuse(std::string("the top level is ") + type_name(value) + ", not an object");
    auto defaults = platformDefault();
    auto model = std::make_shared<RuzConfigurationModel>();
    for (const Switch& entry : switches()) {
        // find takes the key as a begin and an end pointer and returns a null pointer for a
        // missing key, so missing and null share the default branch.
        const Json::Value* found = value.find(entry.key, entry.key + std::char_traits<char>::length(entry.key));
        if (!found || found->isNull()) {
            (model.get()->*entry.set)((defaults.get()->*entry.get)());
        } else if (found->isBool()) {
            (model.get()->*entry.set)(found->asBool());
        } else {
            return refuse(std::string(entry.key) + " is " + type_name(*found) + ", not a Boolean");
        }
    }
    static constexpr std::string_view kDomainKey = "privateDomain";
    const Json::Value* domain = value.find(kDomainKey.data(), kDomainKey.data() + kDomainKey.size());
    // The new model's domain is empty already, so a missing or null one needs no step.
    if (domain && !domain->isNull()) {
        if (!domain->isString()) return refuse(std::string("privateDomain is ") + type_name(*domain) + ", not a string");
        model->setPrivateDomain(domain->asString());
    }
    return model;
}

std::shared_ptr<RuzConfigurationModel> RuzConfigurationModel::decode(std::string_view text, std::string* error)
{
    if (!IsValidUtf8(text)) {
        if (error) *error = "the text is no UTF-8";
        return nullptr;
    }
    Json::CharReaderBuilder builder;
    // Strict mode also refuses comments, text after the value and a bare number or string at the
    // top level. It sets rejectDupKeys itself, so that option has to be turned off after this
    // call. With it off the last value wins: {"debugLog":false,"debugLog":true} loads as true.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
        if (error) *error = text.empty() ? "the file is empty" : "the text is no JSON: " + errors;
        return nullptr;
    }
    return fromJSON(root, error);
}
