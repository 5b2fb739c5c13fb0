// What the second-factor sheet decides, apart from its views: the server's
// method and the scene it shows, the authstring for binding an authenticator,
// the texts read from the check answer, the other methods it may offer, the
// verify types, the input and enabling rules of its code fields and the error
// text of a failure. Pure: a check answer of any shape gives defaults, never
// a fault.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

class OtpSheetModel {
public:
    // The server's methods ("type").
    enum : int64_t { kTypePush = 4, kTypeSms = 5, kTypeToken = 6 };
    // The scenes the sheet shows.
    enum Scene : int64_t { kScenePush = 0, kSceneSms = 1, kSceneToken = 2, kSceneBind = 3 };
    // The loading buttons' statuses.
    enum : unsigned { kButtonNormal = 1, kButtonLoading = 2, kButtonDisabled = 3 };
    enum class Field { kCode, kBindCode, kOther };

    // `payload` is the check answer (anything; a non-object counts as empty);
    // `context` the login flow's last check answer, for the authstring.
    explicit OtpSheetModel(const Json::Value& payload = Json::Value(), Json::Value context = Json::Value());

    const Json::Value& payload() const { return payload_; }
    void setContext(Json::Value context) { context_ = std::move(context); }
    // Replaces "type" (a switch of method); every other key stays.
    void setServerType(int64_t type);

    // "type" as an integer (a number or numeric text), else 5.
    int64_t serverType() const;
    Scene scene() const;
    // The payload's "bind_authstring" when non-empty, else the context's.
    std::string resolvedBindAuthstring() const;
    std::string mobile() const { return Describe(payload_["mobile"]); }
    std::string account() const { return Describe(payload_["account"]); }
    // "client_name" when non-empty, else "device_name".
    std::string resolvedMobileAuthDeviceLabel() const;

    struct Methods {
        bool sms = false, push = false, token = false;
        int count() const { return int(sms) + int(push) + int(token); }
    };
    // Which of "sms", "mobile_auth", "dynamic_token" the answer allows.
    Methods allowedMethods() const;
    // The other-method buttons shown now: allowed and not the current one
    // (the token never while binding).
    Methods otherMethods() const;

    // The method the login flow is told: 1 SMS, 2 token, 0 push or binding.
    int64_t authorizeVerifyTypeForMqtt() const;
    // The verify type a code is sent with: 2 for server type 6, else 1.
    int64_t codeVerifyType() const { return serverType() == kTypeToken ? 2 : 1; }

    // Whether `field` may hold `text` (the whole text after an edit, so a
    // paste is taken or refused whole); lengths in UTF-16 units.
    static bool Accepts(Field field, int64_t serverType, const std::u16string& text);
    bool accepts(Field field, const std::u16string& text) const { return Accepts(field, serverType(), text); }
    // The verify button's status for a code of `length` units; none where
    // the code does not decide it (binding, push approval).
    std::optional<unsigned> verifyButtonStatus(size_t length) const;
    // The bind button's status, outside loading.
    static unsigned BindButtonStatus(bool hasQrImage, size_t codeLength)
    {
        return hasQrImage && codeLength == 6 ? kButtonNormal : kButtonDisabled;
    }

    // A failure's text: a localisation key (`isKey`) or the server's message.
    struct ErrorText {
        bool isKey = false;
        std::string text;
    };
    static ErrorText ErrorFor(int64_t code, const std::string& message);
    // The code a failure stands for: the server's "code" in the failure's
    // reply when it has a non-zero one (the request layer's own code is the
    // HTTP status then), else the code given.
    static int64_t FailureCode(int64_t code, const Json::Value& reply);

    // A value "by its text description": a text unchanged, a number in
    // decimal, true/false as 1/0, null as empty, anything else as compact JSON.
    static std::string Describe(const Json::Value& value);
    // A number with an integer value, or a text of an optional sign and digits.
    static std::optional<int64_t> IntegerValue(const Json::Value& value);

private:
    Json::Value payload_;
    Json::Value context_;
};
