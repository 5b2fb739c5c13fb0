// Typed reads of the relay's policy documents (strategies and resources). A
// key that is absent or null reads as its zero value; a value of another type
// makes the read fail, so the caller refuses the whole document instead of
// applying a half-read record.
#pragma once

#include <json/value.h>

#include <climits>
#include <cstdint>
#include <string>

namespace policy_json {

inline bool Missing(const Json::Value& v) { return v.isNull(); }

// Reads an integer that fits int32.
inline bool ReadInt(const Json::Value& obj, const char* key, int32_t& out)
{
    const Json::Value& v = obj[key];
    if (Missing(v)) {
        out = 0;
        return true;
    }
    if (!v.isInt()) return false;
    out = v.asInt();
    return true;
}

// A member id: an integer from 0 to 2^32-1 (a negative int32 is taken as its
// bit pattern, as the relay writes some ids signed).
inline bool ReadId(const Json::Value& v, uint32_t& out)
{
    if (v.isUInt()) {
        out = v.asUInt();
        return true;
    }
    if (v.isInt()) {
        out = static_cast<uint32_t>(v.asInt());
        return true;
    }
    return false;
}

// Text, where numbers stand for their decimal text.
inline bool ReadText(const Json::Value& obj, const char* key, std::string& out)
{
    const Json::Value& v = obj[key];
    out.clear();
    if (Missing(v)) return true;
    if (v.isString()) {
        out = v.asString();
        return true;
    }
    if (v.isInt64()) {
        out = std::to_string(v.asInt64());
        return true;
    }
    if (v.isUInt64()) {
        out = std::to_string(v.asUInt64());
        return true;
    }
    if (v.isNumeric()) {
        out = v.asString();
        return true;
    }
    return false;
}

// The leading decimal number of a text as atoi reads it (spaces, a sign,
// digits, anything after ignored, 0 when there is none), held to +-10^9 so
// that no text can overflow the arithmetic done with it.
inline int64_t AtoiLike(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 1000000000) v = 1000000000;
    }
    return negative ? -v : v;
}

}  // namespace policy_json
