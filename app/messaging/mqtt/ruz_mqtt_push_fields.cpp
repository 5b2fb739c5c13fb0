#include "app/messaging/mqtt/ruz_mqtt_push_fields.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "app/foundation/utils/utf8_text.h"

namespace ruzmqtt {

namespace {

const Json::Value& MemberOf(const Json::Value& object, const char* key)
{
    static const Json::Value kNull;
    if (!object.isObject()) return kNull;
    const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : kNull;
}

int64_t Clamped(double d)
{
    if (!std::isfinite(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool IsSecretKey(const std::string& name)
{
    const std::string n = Lower(name);
    return n == "code" || n.find("token") != std::string::npos || n.find("password") != std::string::npos ||
           n.find("secret") != std::string::npos;
}

}  // namespace

std::string TextOf(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isBool()) return v.asBool() ? "1" : "0";
    if (v.isUInt64() && !v.isInt64()) return std::to_string(v.asUInt64());
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (!std::isfinite(d)) return "";
        if (d == std::floor(d) && std::fabs(d) < 9e15) return std::to_string(static_cast<int64_t>(d));
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", d);
        return buf;
    }
    return "";
}

std::string Text(const Json::Value& object, const char* key) { return TextOf(MemberOf(object, key)); }

std::string TrimmedText(const Json::Value& object, const char* key)
{
    return TrimUnicodeSpace(Text(object, key), true);
}

int64_t IntegerOf(const Json::Value& v)
{
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isInt64()) return v.asInt64();
    if (v.isUInt64()) return std::numeric_limits<int64_t>::max();
    if (v.isDouble()) return Clamped(v.asDouble());
    if (v.isString()) {
        const std::string s = TrimUnicodeSpace(v.asString(), true);
        char* end = nullptr;
        const long long n = std::strtoll(s.c_str(), &end, 10);
        if (end == s.c_str()) return 0;
        return n;  // strtoll clamps on overflow
    }
    return 0;
}

int64_t Integer(const Json::Value& object, const char* key) { return IntegerOf(MemberOf(object, key)); }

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
    if (payload.isMember("window_type")) return Integer(payload, "window_type");
    if (payload.isMember("type")) return Integer(payload, "type");
    return 0;
}

Json::Value PromptArguments(const Json::Value& payload)
{
    Json::Value args = ObjectMember(payload, "args");
    for (const char* key : {"delay", "from", "position", "type", "window_type", "action", "receive_platform"}) {
        const Json::Value& v = MemberOf(payload, key);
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
        if (end == s.c_str()) seconds = 0;
    }
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    const double ms = seconds * 1000.0;
    if (ms >= double(kMaxDismissDelayMs)) return kMaxDismissDelayMs;
    return std::max<int64_t>(1, static_cast<int64_t>(std::llround(ms)));
}

bool InternalOpenFlag(const Json::Value& payload)
{
    const Json::Value& v = MemberOf(payload, "is_internal_open");
    if (v.isNull()) return false;
    if (v.isBool()) return v.asBool();
    if (v.isNumeric()) return v.asDouble() != 0;
    return IntegerOf(Json::Value(TextOf(v))) == 1;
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
        if (IsSecretKey(k) && !v.isNull())
            out[k] = "<" + std::to_string(v.isString() ? v.asString().size() : TextOf(v).size()) + ">";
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
