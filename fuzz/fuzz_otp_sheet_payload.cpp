// links: app_security
// Any JSON document as a second-factor check answer (and as the login flow's
// context) through the sheet's model: every decision must answer without a
// fault and stay within its values (a scene 0 to 3, verify types 0 to 2, a
// bind authstring only from the answer or the context), and the input rules
// must refuse more than twelve UTF-16 units in the code field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/security/otp_sheet_model.h"
#include "base/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value v;
    if (!ZvParseJson(std::string_view(reinterpret_cast<const char*>(data), size), v)) return 0;
    const Json::Value context = v.isObject() ? v["context"] : Json::Value();
    const Json::Value& whole = v;
    for (const Json::Value* payload : {&whole, &context}) {
        OtpSheetModel m(*payload, context);
        const int64_t scene = m.scene();
        if (scene < 0 || scene > 3) __builtin_trap();
        const int64_t mqtt = m.authorizeVerifyTypeForMqtt();
        if (mqtt < 0 || mqtt > 2) __builtin_trap();
        if (m.codeVerifyType() != 1 && m.codeVerifyType() != 2) __builtin_trap();
        if (scene == 3 && m.resolvedBindAuthstring().empty()) __builtin_trap();
        const OtpSheetModel::Methods others = m.otherMethods();
        if (others.count() > 3 || (others.token && scene == 3)) __builtin_trap();
        (void)m.mobile();
        (void)m.account();
        (void)m.resolvedMobileAuthDeviceLabel();
        // The answer's texts as typed or pasted codes.
        const std::string text = OtpSheetModel::Describe(*payload);
        std::u16string units(text.begin(), text.end());
        for (auto field : {OtpSheetModel::Field::kCode, OtpSheetModel::Field::kBindCode}) {
            const bool taken = m.accepts(field, units);
            if (taken && units.size() > 12) __builtin_trap();
        }
        if (auto status = m.verifyButtonStatus(units.size()); status && *status != 1 && *status != 3) __builtin_trap();
        m.setServerType(m.serverType() + 1);
        (void)m.scene();
    }
    const OtpSheetModel::ErrorText e =
        OtpSheetModel::ErrorFor(OtpSheetModel::IntegerValue(v.isObject() ? v["code"] : v).value_or(0),
                                OtpSheetModel::Describe(v.isObject() ? v["message"] : Json::Value()));
    if (e.text.empty()) __builtin_trap();
    return 0;
}
