/*
 * Decides whether a web API answer counts as a completed sign-in, and which failure code to hand
 * on when it does not. Both decisions read the business code through RuzLogonAnswerCode, so a
 * number and a text such as "409001" are treated alike, and both use the same conflict test.
 * Nothing is kept between calls. A code that is missing or of another type reads as 0, which
 * matches none of the screened codes, so such an answer passes the screening.
 */
#include "app/login/ruz_logon_answer_screening.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace {

bool ScreeningIsConflictCode(int64_t code) { return code == 409001 || code == 409002; }

// The leading integer of a text, as a user's digits would be read: blanks,
// a sign, then digits; no digits or an overflow read as 0.
int64_t ScreeningLeadingInteger(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    bool any = false;
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        any = true;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > kLimit) return 0;
    }
    if (!any) return 0;
    const auto v = static_cast<int64_t>(value);
    return negative ? -v : v;
}

}  // namespace

int64_t RuzLogonAnswerCode(const Json::Value& answer)
{
    if (!answer.isObject()) return 0;
    const Json::Value& code = answer["code"];
    if (code.isBool()) return 0;
    if (code.isInt64()) return code.asInt64();
    if (code.isUInt64()) return 0;  // beyond the signed range
    // JsonCpp's isInt64 already accepts whole doubles in range, so this branch gets fractions,
    // such as 409001.5 read as 409001, and values out of range. The range test must come before
    // the cast, which is undefined for a double that does not fit.
    if (code.isDouble()) {
        const double d = code.asDouble();
        // 2^63 as a double: every value below it fits once truncated.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return 0;
        return static_cast<int64_t>(d);
    }
    if (code.isString()) return ScreeningLeadingInteger(code.asString());
    return 0;
}

std::string RuzQuickLoginAnswerMessage(const Json::Value& answer)
{
    if (!answer.isObject()) return "";
    for (const char* key : {"message", "errorMessage", "error_message", "errormessage", "error"}) {
        // Presence decides, not type: {"message": null, "error": "denied"} gives an empty text,
        // because the search ends at "message".
        if (!answer.isMember(key)) continue;
        const Json::Value& v = answer[key];
        return v.isString() ? v.asString() : std::string();
    }
    return "";
}

RuzLogonScreening RuzScreenLogonAnswer(RuzLogonScreeningClass cls, int64_t status, const Json::Value& answer)
{
    if (!answer.isObject()) return {false, status, ""};
    const int64_t code = RuzLogonAnswerCode(answer);
    // Each class refuses only its own codes: 2020011 fails an account or WeChat logon but passes a
    // mobile one. A code not listed for the class counts as good, even when it is not 0.
    switch (cls) {
    case RuzLogonScreeningClass::kAccount:
        if (code == 2020011 || code == 2020012 || code == 202001) return {false, code, ""};
        break;
    case RuzLogonScreeningClass::kMobile:
        if (ScreeningIsConflictCode(code)) return {false, 409, ""};
        break;
    case RuzLogonScreeningClass::kWechat:
        if (ScreeningIsConflictCode(code)) return {false, 409, ""};
        if (code == 2020011 || code == 400110) return {false, code, ""};
        break;
    case RuzLogonScreeningClass::kQuickPlatformToken: {
        const std::string message = RuzQuickLoginAnswerMessage(answer);
        if (ScreeningIsConflictCode(code)) return {false, 409, message};
        if (code == 400109) return {false, 400109, message};
        break;
    }
    case RuzLogonScreeningClass::kNone: break;
    }
    return {true, 0, ""};
}

int64_t RuzMapCodeLogonFailureCode(int64_t code, const Json::Value& answer)
{
    if (ScreeningIsConflictCode(code)) return 409;
    if (code == 409 || !answer.isObject()) return code;
    const Json::Value& business = answer["code"];
    const bool readable = (business.isNumeric() && !business.isBool()) || business.isString();
    if (!readable) return code;
    const int64_t value = RuzLogonAnswerCode(answer);
    if (ScreeningIsConflictCode(value)) return 409;
    // A 400 whose answer holds "400109" reports 400109, while a 500 with the same answer stays
    // 500. The conflict test above comes first, so 409001 becomes 409 even under a 500. A business
    // code of 0 leaves the request's code in place.
    if (code >= 400 && code <= 499 && value > 0) return value;
    return code;
}
