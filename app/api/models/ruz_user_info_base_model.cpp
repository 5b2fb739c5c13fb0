/*
 * Reads loosely typed JSON values into texts, integers, flags and JSON fields. The conversions
 * decide what a single value means; the fill methods look up a key and store the result in the
 * caller's field, keeping nothing between calls. A missing key or a value of an unsuitable kind
 * leaves the field alone. Null clears a text or a JSON field but leaves an integer or a flag as it
 * was.
 */
#include "app/api/models/ruz_user_info_base_model.h"

#include <charconv>
#include <cmath>

// The result refers either to the argument itself or to one shared empty object, so it must not
// outlive the argument.
const Json::Value& RuzUserInfoBaseModel::objectOrEmpty(const Json::Value& value)
{
    static const Json::Value empty(Json::objectValue);
    return value.isObject() ? value : empty;
}

std::string RuzUserInfoBaseModel::textOf(const Json::Value& value)
{
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "1" : "0";
    // JsonCpp also answers true here for a double without a fraction, so 3.0 becomes "3".
    if (value.isInt64()) return std::to_string(value.asInt64());
    if (value.isUInt64()) return std::to_string(value.asUInt64());
    if (value.isDouble()) {
        const double d = value.asDouble();
        if (!std::isfinite(d)) return "";
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15) return std::to_string(static_cast<int64_t>(d));
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        return Json::writeString(b, value);
    }
    return "";
}

std::optional<int64_t> RuzUserInfoBaseModel::integerOf(const Json::Value& value)
{
    if (value.isBool()) return value.asBool() ? 1 : 0;
    if (value.isInt64()) return value.asInt64();
    if (value.isUInt64()) return static_cast<int64_t>(value.asUInt64() > INT64_MAX ? INT64_MAX : value.asUInt64());
    if (value.isDouble()) {
        const double d = value.asDouble();
        // Fractions and very large numbers get this far: 2.9 becomes 2, while 1e30 gives none
        // because the cast would be undefined.
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    if (value.isString()) {
        const std::string s = value.asString();
        const char* b = s.data();
        const char* e = b + s.size();
        // from_chars accepts a minus sign but no plus.
        if (b != e && *b == '+') ++b;
        int64_t out = 0;
        const auto r = std::from_chars(b, e, out);
        // The whole text must be the number: "12" gives 12, while "12a", " 12" and a value beyond
        // int64_t give none.
        if (b == e || r.ec != std::errc() || r.ptr != e) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

// Gives a number even where integerOf has none: too large values are clamped, leading whitespace
// is skipped and digits are read up to the first other character. " -42abc" gives -42 and "abc"
// gives 0.
int64_t RuzUserInfoBaseModel::integerValueOf(const Json::Value& value)
{
    if (value.isDouble() && !value.isIntegral()) {
        const double d = value.asDouble();
        if (!std::isfinite(d)) return 0;
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return static_cast<int64_t>(d);
    }
    if (!value.isString()) return integerOf(value).value_or(0);
    const std::string s = value.asString();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Accumulated negative, so INT64_MIN is reachable without overflow.
    int64_t out = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = s[i] - '0';
        // Tests before multiplying whether the next digit still fits. With out at
        // -922337203685477580 a digit 8 passes and reaches INT64_MIN, while a digit 9 is clamped.
        if (out < (INT64_MIN + digit) / 10) return negative ? INT64_MIN : INT64_MAX;
        out = out * 10 - digit;
    }
    if (negative) return out;
    // INT64_MIN has no positive counterpart, so the text "9223372036854775808" becomes INT64_MAX.
    return out == INT64_MIN ? INT64_MAX : -out;
}

void RuzUserInfoBaseModel::fillText(const Json::Value& dict, const char* key, std::string& field)
{
    if (!dict.isObject() || !dict.isMember(key)) return;
    const Json::Value& v = dict[key];
    if (v.isNull())
        field.clear();
    else if (v.isString() || v.isNumeric())
        field = textOf(v);
}

void RuzUserInfoBaseModel::fillInteger(const Json::Value& dict, const char* key, int64_t& field)
{
    if (!dict.isObject() || !dict.isMember(key)) return;
    const Json::Value& v = dict[key];
    if (v.isNumeric() || v.isString())
        if (std::optional<int64_t> n = integerOf(v)) field = *n;
}

void RuzUserInfoBaseModel::fillFlag(const Json::Value& dict, const char* key, bool& field)
{
    if (!dict.isObject() || !dict.isMember(key)) return;
    const Json::Value& v = dict[key];
    // A fractional number is compared as a double, so 0.5 counts as true where integerOf would cut
    // it to 0. Texts are ignored, "1" included.
    if (v.isBool())
        field = v.asBool();
    else if (v.isNumeric())
        field = v.isDouble() ? v.asDouble() != 0 : integerOf(v).value_or(0) != 0;
}

void RuzUserInfoBaseModel::fillArray(const Json::Value& dict, const char* key, Json::Value& field)
{
    if (!dict.isObject() || !dict.isMember(key)) return;
    const Json::Value& v = dict[key];
    // Null stores a null value, not an empty array, so a reader of the field must expect both.
    if (v.isNull())
        field = Json::Value();
    else if (v.isArray())
        field = v;
}

void RuzUserInfoBaseModel::fillObject(const Json::Value& dict, const char* key, Json::Value& field)
{
    if (!dict.isObject() || !dict.isMember(key)) return;
    const Json::Value& v = dict[key];
    if (v.isNull())
        field = Json::Value();
    else if (v.isObject())
        field = v;
}

// A number is stored as sent, fraction included. A text is stored only when integerOf can read it:
// "15" becomes the number 15, while "1.5" leaves the field unchanged.
void RuzUserInfoBaseModel::fillNumber(const Json::Value& dict, const char* key, Json::Value& field)
{
    if (!dict.isObject() || !dict.isMember(key)) return;
    const Json::Value& v = dict[key];
    if (v.isNull())
        field = Json::Value();
    else if (v.isNumeric() && !v.isBool())
        field = v;
    else if (v.isString())
        if (std::optional<int64_t> n = integerOf(v)) field = Json::Value(static_cast<Json::Int64>(*n));
}
