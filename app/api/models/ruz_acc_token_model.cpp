/*
 * Builds a token value from a server dictionary or from archived fields, and answers questions
 * about it from the JWT payload inside the access token. Usability, renewal host and expiry each
 * decode that payload afresh through p_decodeJWTPayload, so nothing is cached and a changed
 * access_token takes effect at once. Usability also depends on token_creattime, the local receipt
 * time. A token that cannot be decoded gives a neutral answer: not usable, no host, expiry 0.
 */
#include "app/api/models/ruz_acc_token_model.h"

#include <cmath>
#include <cstdio>

#include "app/api/api_log.h"
#include "app/api/models/ruz_user_info_base_model.h"
#include "app/foundation/runtime/runtime.h"
#include "base/base64.h"
#include "base/json_util.h"

namespace {
constexpr const char* kTag = "[RuzAccTokenModel]";

double WallNow() { return static_cast<double>(Runtime::Current()->WallClockMs()) / 1000.0; }

// A claim as a number: JSON numbers and whole decimal texts; 0 otherwise.
double ClaimNumber(const Json::Value& v)
{
    // Checked first because integerOf below would turn true into 1.
    if (v.isBool()) return 0;
    if (v.isNumeric()) {
        const double d = v.asDouble();
        return std::isfinite(d) ? d : 0;
    }
    if (std::optional<int64_t> n = RuzUserInfoBaseModel::integerOf(v)) return static_cast<double>(*n);
    return 0;
}

// Null, flags, arrays and objects leave the field as it was, so the stamp set before the loop in
// initWithDictionary survives a null creation time.
void Apply(const Json::Value& v, std::string& field)
{
    if (v.isString())
        field = v.asString();
    else if (v.isNumeric() && !v.isBool())
        field = RuzUserInfoBaseModel::textOf(v);
}
}  // namespace

RuzAccTokenModel::RuzAccTokenModel(std::string access, int64_t created, std::string refresh)
    : access_token(std::move(access)), refresh_token(std::move(refresh)), token_creattime(std::to_string(created))
{
}

RuzAccTokenModel RuzAccTokenModel::initWithDictionary(const Json::Value& dict)
{
    RuzAccTokenModel t;
    char now[32];
    std::snprintf(now, sizeof now, "%.0f", WallNow());
    t.token_creattime = now;
    if (!dict.isObject()) return t;
    // JsonCpp walks an object in key order, and each alias here sorts after its main key. With
    // both "access_token" and "token" present, the value of "token" is the one that stays.
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        const std::string key = it.name();
        if (key == "access_token" || key == "token")
            Apply(*it, t.access_token);
        else if (key == "refresh_token" || key == "refreshtoken")
            Apply(*it, t.refresh_token);
        else if (key == "refresh_expires" || key == "refreshtokentime")
            Apply(*it, t.refresh_expires);
        else if (key == "token_creattime" || key == "tokencreatetime")
            Apply(*it, t.token_creattime);
    }
    return t;
}

Json::Value RuzAccTokenModel::p_decodeJWTPayload() const
{
    if (access_token.size() > kMaxTokenBytes) return Json::Value();
    const size_t a = access_token.find('.');
    if (a == std::string::npos) return Json::Value();
    const size_t b = access_token.find('.', a + 1);
    // Exactly two dots are required: "a.b.c" goes on with "b", while "a.b" and "a.b.c.d" give
    // null.
    if (b == std::string::npos || access_token.find('.', b + 1) != std::string::npos) return Json::Value();
    const std::string part = access_token.substr(a + 1, b - a - 1);
    if (part.empty()) return Json::Value();
    std::string bytes;
    if (!Base64UrlDecode(part, bytes)) return Json::Value();
    Json::Value payload;
    std::string error;
    if (!ZvParseJson(bytes, payload, &error) || !payload.isObject()) {
        // Valid JSON that is no object may come without a parser message, so one is supplied.
        if (error.empty()) error = payload.isNull() ? "unknown" : "payload is no object";
        // Cut at the first line break so that the warning stays on one log line.
        std::string first_line = error.substr(0, error.find('\n'));
        ApiLogWarning(std::string(kTag) + " L" + std::to_string(__LINE__) + " JWT payload 解析失败: " + first_line);
        return Json::Value();
    }
    return payload;
}

bool RuzAccTokenModel::tokenAvailableAt(double now) const
{
    const Json::Value payload = p_decodeJWTPayload();
    if (!payload.isObject() || payload.empty()) return false;
    const double isa = ClaimNumber(payload["isa"]);
    const double exp = ClaimNumber(payload["exp"]);
    // A creation time that is empty or no whole number counts as 0, so a token with an ordinary
    // lifetime then reads as expired.
    const double created = static_cast<double>(RuzUserInfoBaseModel::integerOf(Json::Value(token_creattime)).value_or(0));
    // Only the difference of the two claims counts, so a server clock that differs from the local
    // one does not matter. With isa 1000, exp 4600 and token_creattime 5000 the sum is 3600 + 5000
    // - 60 = 8540: usable at 8539, no longer at 8540.
    return (exp - isa) + created - 60 > now;
}

bool RuzAccTokenModel::tokenAvailable() const { return tokenAvailableAt(WallNow()); }

std::string RuzAccTokenModel::refresh_domain() const
{
    const Json::Value payload = p_decodeJWTPayload();
    if (!payload.isObject()) return "";
    return RuzUserInfoBaseModel::textOf(payload["ser"]);
}

double RuzAccTokenModel::tokenExpireTimestamp() const
{
    const Json::Value payload = p_decodeJWTPayload();
    if (!payload.isObject() || payload.empty()) return 0;
    return ClaimNumber(payload["exp"]);
}

std::string RuzAccTokenModel::maskTail(const std::string& secret)
{
    return secret.size() <= 10 ? secret : secret.substr(secret.size() - 10);
}

std::string RuzAccTokenModel::description() const
{
    return "<token:...." + maskTail(access_token) + ", reftoken:...." + maskTail(refresh_token) + ">";
}

void RuzAccTokenModel::encode(typed_archive::Fields& out) const
{
    out.text("access_token", access_token);
    out.text("refresh_token", refresh_token);
    out.text("refresh_expires", refresh_expires);
    out.text("token_creattime", token_creattime);
}

RuzAccTokenModel RuzAccTokenModel::decode(const typed_archive::Reader& in)
{
    RuzAccTokenModel t;
    t.access_token = in.text("access_token").value_or("");
    t.refresh_token = in.text("refresh_token").value_or("");
    t.refresh_expires = in.text("refresh_expires").value_or("");
    t.token_creattime = in.text("token_creattime").value_or("");
    return t;
}
