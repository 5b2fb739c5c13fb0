/*
 * Turns loosely typed JSON replies into plain values and decisions. CodeOf and TextOf check a
 * member's type before converting it and fall back to 0 or empty text, and the classifiers build
 * on them, so a malformed reply ends in the neutral answer.
 */
#include "app/security/security_answers.h"

#include <cstdlib>

namespace security_answers {

int64_t CodeOf(const Json::Value& reply)
{
    if (!reply.isObject()) return 0;
    const Json::Value& c = reply["code"];
    if (c.isInt64()) return c.asInt64();
    if (c.isUInt64()) return 0;  // beyond every code the server sends
    if (c.isDouble()) {
        const double d = c.asDouble();
        // The bounds keep the cast defined; NaN fails both comparisons and gives 0, while 12.7 is
        // cut to 12.
        return d > -1e15 && d < 1e15 ? int64_t(d) : 0;
    }
    if (c.isString()) {
        const std::string s = c.asString();
        // Any 18-digit number fits in 64 bits, so strtoll cannot overflow.
        if (s.empty() || s.size() > 18) return 0;
        char* end = nullptr;
        const long long v = std::strtoll(s.c_str(), &end, 10);
        // The whole text must be a number: "12ab" stops at "a" and gives 0.
        return end && *end == '\0' ? int64_t(v) : 0;
    }
    return 0;
}

std::string TextOf(const Json::Value& reply, const char* key)
{
    if (!reply.isObject() || !reply.isMember(key)) return "";
    const Json::Value& x = reply[key];
    if (x.isString()) return x.asString();
    if (x.isIntegral()) return x.asString();
    return "";
}

Json::Value BindedInfo(const Json::Value& reply, const std::string& mobile)
{
    Json::Value info = reply.isObject() ? reply : Json::Value(Json::objectValue);
    info["mobile"] = mobile;
    return info;
}

bool IsBoundElsewhere(const Json::Value& info)
{
    return CodeOf(info) == 400037 && !TextOf(info, "token").empty();
}

BindAnswer ClassifyBindAnswer(const Json::Value& result, const std::string& ownVpnid)
{
    if (!result.isObject()) return BindAnswer::kNothing;
    const bool nick = result.isMember("nick") && !result["nick"].isNull();
    // Tested before the code, so the account's own id wins even alongside 202002. An empty own id
    // is refused, as it would equal a missing "vpnid".
    if (nick && !ownVpnid.empty() && TextOf(result, "vpnid") == ownVpnid) return BindAnswer::kBound;
    if (CodeOf(result) == 202002 && result.isMember("vpnid") && !result["vpnid"].isNull())
        return BindAnswer::kBoundElsewhere;
    return BindAnswer::kNothing;
}

}  // namespace security_answers
