/*
 * Answers each query straight from the stored payload, with nothing cached, so a new "type" shows
 * at once in the scene, the offered methods and the button rules. IntegerValue() and Describe()
 * turn JSON of differing types into a number or a text, and the other readers build on them.
 * serverType() feeds scene(), which in turn decides the method reported and whether a code is
 * judged at all. The key lookups rely on payload_ being an object, which the constructor ensures.
 */
#include "app/security/otp_sheet_model.h"

#include <cmath>
#include <sstream>

namespace {

bool OtpIsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// True for an empty text as well, which lets Accepts() allow a field to be cleared.
bool OtpAllDigits(const std::u16string& text)
{
    for (char16_t c : text)
        if (!OtpIsDigit(c)) return false;
    return true;
}

std::string OtpTrimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    // Without this return an all-blank text would call substr() with npos, which throws.
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

OtpSheetModel::OtpSheetModel(const Json::Value& payload, Json::Value context)
    : payload_(payload.isObject() ? payload : Json::Value(Json::objectValue)), context_(std::move(context))
{
}

void OtpSheetModel::setServerType(int64_t type) { payload_["type"] = Json::Int64(type); }

std::optional<int64_t> OtpSheetModel::IntegerValue(const Json::Value& value)
{
    if (value.isInt64()) return value.asInt64();
    if (value.isUInt64()) return std::nullopt;  // beyond any method number
    // Whole doubles in range have already left through isInt64(), so this handles the rest: 5.9
    // gives 5. The bounds keep the cast to int64_t defined.
    if (value.isDouble()) {
        const double d = value.asDouble();
        if (!std::isfinite(d) || d < -9e15 || d > 9e15) return std::nullopt;
        return int64_t(std::trunc(d));
    }
    if (!value.isString()) return std::nullopt;
    const std::string s = OtpTrimmed(value.asString());
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // Refuses an empty text, a lone sign and more than 18 digits; 18 nines still fit int64_t, so
    // the loop below cannot overflow. " +6 " gives 6, "6a" gives nothing.
    if (i == s.size() || s.size() - i > 18) return std::nullopt;
    int64_t n = 0;
    for (size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
        n = n * 10 + (s[k] - '0');
    }
    return s[0] == '-' ? -n : n;
}

std::string OtpSheetModel::Describe(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue: return "";
    case Json::stringValue: return value.asString();
    case Json::booleanValue: return value.asBool() ? "1" : "0";
    case Json::intValue: return std::to_string(value.asInt64());
    case Json::uintValue: return std::to_string(value.asUInt64());
    case Json::realValue: {
        std::ostringstream out;
        // Fifteen digits print 0.1 as 0.1, without the binary rounding tail that 17 digits would
        // show.
        out.precision(15);
        out << value.asDouble();
        return out.str();
    }
    default: {
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        return Json::writeString(w, value);
    }
    }
}

int64_t OtpSheetModel::serverType() const { return IntegerValue(payload_["type"]).value_or(kTypeSms); }

OtpSheetModel::Scene OtpSheetModel::scene() const
{
    switch (serverType()) {
    case kTypePush: return kScenePush;
    case kTypeSms: return kSceneSms;
    // Type 6 and unknown numbers both land here; a non-empty authstring makes the scene binding.
    default: return resolvedBindAuthstring().empty() ? kSceneToken : kSceneBind;
    }
}

std::string OtpSheetModel::resolvedBindAuthstring() const
{
    std::string own = Describe(payload_["bind_authstring"]);
    if (!own.empty()) return own;
    if (!context_.isObject()) return "";
    return Describe(context_["bind_authstring"]);
}

std::string OtpSheetModel::resolvedMobileAuthDeviceLabel() const
{
    std::string client = Describe(payload_["client_name"]);
    return client.empty() ? Describe(payload_["device_name"]) : client;
}

OtpSheetModel::Methods OtpSheetModel::allowedMethods() const
{
    Methods m;
    const Json::Value& list = payload_["allow_verify_types"];
    // Anything but an array allows no method; duplicates merely set the same flag again.
    if (!list.isArray()) return m;
    for (const Json::Value& entry : list) {
        if (!entry.isString()) continue;
        const std::string name = entry.asString();
        if (name == "sms") m.sms = true;
        else if (name == "mobile_auth") m.push = true;
        else if (name == "dynamic_token") m.token = true;
    }
    return m;
}

OtpSheetModel::Methods OtpSheetModel::otherMethods() const
{
    const Methods allowed = allowedMethods();
    const int64_t type = serverType();
    Methods shown;
    shown.sms = allowed.sms && type != kTypeSms;
    shown.push = allowed.push && type != kTypePush;
    // The scene test matters for an unknown type with an authstring; type 6 is already excluded
    // before it.
    shown.token = allowed.token && type != kTypeToken && scene() != kSceneBind;
    return shown;
}

int64_t OtpSheetModel::authorizeVerifyTypeForMqtt() const
{
    // Goes by scene, not type: type 6 with an authstring reports 0 here while codeVerifyType()
    // still gives 2.
    switch (scene()) {
    case kSceneSms: return 1;
    case kSceneToken: return 2;
    default: return 0;
    }
}

bool OtpSheetModel::Accepts(Field field, int64_t serverType, const std::u16string& text)
{
    switch (field) {
    case Field::kBindCode: return OtpAllDigits(text) && text.size() <= 6;
    case Field::kCode:
        if ((serverType == kTypeSms || serverType == kTypeToken) && !OtpAllDigits(text)) return false;
        return text.size() <= (serverType == kTypeToken ? 6u : 12u);
    case Field::kOther: return true;
    }
    return true;
}

std::optional<unsigned> OtpSheetModel::verifyButtonStatus(size_t length) const
{
    if (scene() == kSceneBind || serverType() == kTypePush) return std::nullopt;
    if (length < 6) return kButtonDisabled;
    // Eight digits enable the button for type 5 but not for type 6.
    if (serverType() == kTypeToken && length != 6) return kButtonDisabled;
    return kButtonNormal;
}

OtpSheetModel::ErrorText OtpSheetModel::ErrorFor(int64_t code, const std::string& message)
{
    // These codes win over the server's message: 400007 gives the key "OTP_VERIFY_ERROR_400007".
    if (code == 400007 || code == 400008 || code == 400024) return {true, "OTP_VERIFY_ERROR_" + std::to_string(code)};
    if (!message.empty()) return {false, message};
    return {true, "RUZ_OTP_V2_UNKNOWN_ERROR"};
}

int64_t OtpSheetModel::FailureCode(int64_t code, const Json::Value& reply)
{
    if (!reply.isObject()) return code;
    // With a given code of 400, a reply code of "400007" gives 400007; a reply code of 0 or "abc"
    // gives 400.
    const std::optional<int64_t> own = IntegerValue(reply["code"]);
    return own && *own != 0 ? *own : code;
}
