/*
 * Turns loosely typed JSON payloads into the plain values that the dispatcher's effects need, and
 * prepares payloads for log lines. The readers share one lookup that gives a null value for a
 * missing member or a payload that is no object, so the conversions after it need no checks of
 * their own. Nothing is kept between calls. Logging takes two steps: a masked copy first, then its
 * one-line text.
 */
#include "app/messaging/mqtt/ruz_mqtt_push_fields.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

#include "app/foundation/utils/utf8_text.h"
#include "app/messaging/mqtt/ruz_mqtt_config.h"
#include "netlibs/http_call/redact.h"

namespace ruzmqtt {

namespace {

// The result refers into `object` or to the static null, so it must not outlive the object passed
// in. The isObject test comes first because a JsonCpp lookup by key is an error on other kinds.
const Json::Value& MemberOf(const Json::Value& object, const char* key)
{
    static const Json::Value kNull;
    if (!object.isObject()) return kNull;
    const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : kNull;
}

std::string Lower(std::string s)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which UTF-8
    // bytes above 0x7F would be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The credential names of the request layer's logs, and one-time codes.
bool IsSecretKey(const std::string& name) { return Lower(name) == "code" || http::is_secret_name(name); }

}  // namespace

std::string Text(const Json::Value& object, const char* key) { return RuzMqttText(MemberOf(object, key)); }

std::string TrimmedText(const Json::Value& object, const char* key)
{
    return TrimUnicodeSpace(Text(object, key), true);
}

int64_t Integer(const Json::Value& object, const char* key) { return RuzMqttInteger(MemberOf(object, key)); }

Json::Value ObjectMember(const Json::Value& object, const char* key)
{
    const Json::Value& m = MemberOf(object, key);
    return m.isObject() ? m : Json::Value(Json::objectValue);
}

bool PassesWindowPlatformGate(const Json::Value& payload)
{
    const Json::Value& platforms = MemberOf(payload, "receive_platform");
    if (!platforms.isArray()) return false;
    std::set<std::string> names;
    for (const Json::Value& e : platforms) {
        if (!e.isString()) continue;
        std::string n = Lower(e.asString());
        if (!n.empty()) names.insert(std::move(n));
    }
    return names.count("mac") || names.count("macos");
}

int64_t WindowType(const Json::Value& payload)
{
    if (!payload.isObject()) return 0;
    // Presence decides, not the value: {"window_type": null, "type": 4} gives 0, not 4.
    if (payload.isMember("window_type")) return Integer(payload, "window_type");
    if (payload.isMember("type")) return Integer(payload, "type");
    return 0;
}

Json::Value PromptArguments(const Json::Value& payload)
{
    Json::Value args = ObjectMember(payload, "args");
    for (const char* key : {"delay", "from", "position", "type", "window_type", "action", "receive_platform"}) {
        const Json::Value& v = MemberOf(payload, key);
        // A payload member replaces one of the same name in "args", while a null one leaves it
        // alone.
        if (!v.isNull()) args[key] = v;
    }
    return args;
}

int64_t DismissDelayMs(const Json::Value& payload)
{
    const Json::Value& v = MemberOf(payload, "delay");
    double seconds = 0;
    if (v.isNumeric() && !v.isBool()) {
        seconds = v.asDouble();
    } else if (v.isString()) {
        const std::string s = TrimUnicodeSpace(v.asString(), true);
        char* end = nullptr;
        seconds = std::strtod(s.c_str(), &end);
        // strtod reads a leading number, so "2.5s" gives 2.5; an unmoved `end` means there was
        // none.
        if (end == s.c_str()) seconds = 0;
    }
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    const double ms = seconds * 1000.0;
    // Capping while still a double keeps huge values away from llround: 100000 s is 100000000 ms
    // and becomes 86400000.
    if (ms >= double(kMaxDismissDelayMs)) return kMaxDismissDelayMs;
    // A tiny positive delay stays positive, since 0 means no dismissal: 0.0002 s rounds to 0 ms
    // and is raised to 1.
    return std::max<int64_t>(1, static_cast<int64_t>(std::llround(ms)));
}

bool InternalOpenFlag(const Json::Value& payload)
{
    const Json::Value& v = MemberOf(payload, "is_internal_open");
    if (v.isNull()) return false;
    if (v.isBool()) return v.asBool();
    if (v.isNumeric()) return v.asDouble() != 0;
    // Texts are stricter than numbers: the number 2 counts as true, the text "2" does not.
    return RuzMqttInteger(Json::Value(RuzMqttText(v))) == 1;
}

CampaignFields ReadCampaign(const Json::Value& payload)
{
    CampaignFields c;
    c.pushConfigId = TrimmedText(payload, "push_config_id");
    c.triggerTypeId = Integer(payload, "trigger_type_id");
    c.image = TrimmedText(payload, "image");
    c.title = Text(payload, "title");
    c.content = Text(payload, "content");
    c.url = Text(payload, "url");
    c.internal = InternalOpenFlag(payload);
    return c;
}

Json::Value RedactedForLog(const Json::Value& value)
{
    if (value.isArray()) {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& e : value) out.append(RedactedForLog(e));
        return out;
    }
    if (!value.isObject()) return value;
    Json::Value out(Json::objectValue);
    for (const std::string& k : value.getMemberNames()) {
        const Json::Value& v = value[k];
        // Both the text "123456" and the number 123456 become "<6>". A null stays null, and
        // nothing below a masked member is walked.
        if (IsSecretKey(k) && !v.isNull())
            out[k] = "<" + std::to_string(v.isString() ? v.asString().size() : RuzMqttText(v).size()) + ">";
        else
            out[k] = RedactedForLog(v);
    }
    return out;
}

std::string CompactText(const Json::Value& value)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, value);
}

}  // namespace ruzmqtt
