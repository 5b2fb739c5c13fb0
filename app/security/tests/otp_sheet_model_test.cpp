/*
 * Checks the rules of the verification sheet's model on plain JSON, with no window and no network.
 * The cases are largely table rows: a payload, sometimes with a context, is parsed by OtpModelJson
 * and given to a new OtpSheetModel, whose derived values are compared with the row. The rules for
 * input, error texts and failure codes are static and need no model. Rows share no state, so their
 * order does not matter.
 */
#include "app/security/otp_sheet_model.h"

#include <gtest/gtest.h>

#include "base/json_util.h"

namespace {

// EXPECT, because ASSERT cannot be used in a function that returns a value. A text that does not
// parse fails the test but still yields a value; "null" gives the null value that stands for no
// context.
Json::Value OtpModelJson(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(ZvParseJson(text, v)) << text;
    return v;
}

TEST(OtpSheetModel, TheServerTypeDecidesTheScene)
{
    struct Case {
        const char* payload;
        const char* context;
        int64_t type;
        OtpSheetModel::Scene scene;
    };
    // The type falls back to 5 when it is missing, null, not numeric, an array or too large for 64
    // bits, or when the payload is no object. Numeric strings count, and spaces around them are
    // dropped. Types 6 and 1 mean binding if a bind_authstring is found and the token scene if
    // not; type 5 stays SMS even with one. An empty string or an array in the context gives no
    // authstring.
    const Case cases[] = {
        {"{}", "null", 5, OtpSheetModel::kSceneSms},
        {R"({"type":null})", "null", 5, OtpSheetModel::kSceneSms},
        {R"({"type":"abc"})", "null", 5, OtpSheetModel::kSceneSms},
        {R"({"type":[6]})", "null", 5, OtpSheetModel::kSceneSms},
        {R"({"type":4})", "null", 4, OtpSheetModel::kScenePush},
        {R"({"type":" 4 "})", "null", 4, OtpSheetModel::kScenePush},
        {R"({"type":"6"})", "null", 6, OtpSheetModel::kSceneToken},
        {R"({"type":6.0})", "null", 6, OtpSheetModel::kSceneToken},
        {R"({"type":6,"bind_authstring":"as-1"})", "null", 6, OtpSheetModel::kSceneBind},
        {R"({"type":6})", R"({"bind_authstring":"as-ctx"})", 6, OtpSheetModel::kSceneBind},
        {R"({"type":6})", R"({"bind_authstring":""})", 6, OtpSheetModel::kSceneToken},
        {R"({"type":6})", R"(["bind_authstring"])", 6, OtpSheetModel::kSceneToken},
        {R"({"type":1,"bind_authstring":"as-1"})", "null", 1, OtpSheetModel::kSceneBind},
        {R"({"type":1})", "null", 1, OtpSheetModel::kSceneToken},
        {R"({"type":5,"bind_authstring":"as-1"})", "null", 5, OtpSheetModel::kSceneSms},
        {R"({"type":"99999999999999999999"})", "null", 5, OtpSheetModel::kSceneSms},
        {R"([1,2])", "null", 5, OtpSheetModel::kSceneSms},
    };
    for (const Case& c : cases) {
        OtpSheetModel m(OtpModelJson(c.payload), OtpModelJson(c.context));
        EXPECT_EQ(m.serverType(), c.type) << c.payload;
        EXPECT_EQ(m.scene(), c.scene) << c.payload << " " << c.context;
    }
}

TEST(OtpSheetModel, TheAuthstringAndTextsAreReadByTheirDescriptions)
{
    // The payload's own authstring wins over the context's, and a numeric mobile is read as its
    // decimal digits.
    OtpSheetModel own(OtpModelJson(R"({"bind_authstring":"own","mobile":13800000001,"account":"alice"})"),
                      OtpModelJson(R"({"bind_authstring":"ctx"})"));
    EXPECT_EQ(own.resolvedBindAuthstring(), "own");
    EXPECT_EQ(own.mobile(), "13800000001");
    EXPECT_EQ(own.account(), "alice");
    // An empty authstring in the payload counts as none, so the context is asked, and its number
    // 42 becomes text.
    OtpSheetModel numeric(OtpModelJson(R"({"bind_authstring":""})"), OtpModelJson(R"({"bind_authstring":42})"));
    EXPECT_EQ(numeric.resolvedBindAuthstring(), "42");
    struct Label {
        const char* payload;
        const char* label;
    };
    // The client name comes first, an empty one gives way to the device name, and with neither the
    // label is empty.
    for (const Label& c : {Label{R"({"client_name":"Pixel","device_name":"pc"})", "Pixel"},
                           Label{R"({"client_name":"","device_name":"pc"})", "pc"},
                           Label{R"({"device_name":7})", "7"}, Label{"{}", ""}}) {
        EXPECT_EQ(OtpSheetModel(OtpModelJson(c.payload)).resolvedMobileAuthDeviceLabel(), c.label) << c.payload;
    }
}

TEST(OtpSheetModel, OtherMethodsLeaveOutTheCurrentOne)
{
    struct Case {
        const char* payload;
        bool sms, push, token;
    };
    // The list must be an array, so the bare string "sms" offers nothing, and entries such as 5 or
    // "other" are skipped. The current method is left out even when the server lists it: type 5
    // with "sms" offers no SMS.
    const Case cases[] = {
        {R"({"type":6})", false, false, false},
        {R"({"type":6,"allow_verify_types":"sms"})", false, false, false},
        {R"({"type":6,"allow_verify_types":["dynamic_token"]})", false, false, false},
        {R"({"type":5,"allow_verify_types":["sms",5,"other"]})", false, false, false},
        {R"({"type":6,"allow_verify_types":["sms","mobile_auth","dynamic_token"]})", true, true, false},
        {R"({"type":4,"allow_verify_types":["sms","mobile_auth","dynamic_token"]})", true, false, true},
        {R"({"type":5,"allow_verify_types":["sms","mobile_auth","dynamic_token"]})", false, true, true},
        // Binding with type 1: the token is never offered.
        {R"({"type":1,"bind_authstring":"a","allow_verify_types":["sms","mobile_auth","dynamic_token"]})", true,
         true, false},
        {R"({"type":1,"allow_verify_types":["sms","mobile_auth","dynamic_token"]})", true, true, true},
    };
    // In the last row the type, not the scene, decides what is left out: type 1 without an
    // authstring is the token scene, yet the token is still offered.
    for (const Case& c : cases) {
        const OtpSheetModel::Methods m = OtpSheetModel(OtpModelJson(c.payload)).otherMethods();
        EXPECT_EQ(m.sms, c.sms) << c.payload;
        EXPECT_EQ(m.push, c.push) << c.payload;
        EXPECT_EQ(m.token, c.token) << c.payload;
    }
}

TEST(OtpSheetModel, VerifyTypesOfTheFlowAndOfTheRequest)
{
    struct Case {
        const char* payload;
        // The flow and the request number the methods differently and must not be swapped: push is
        // 0 for the flow but 1 in the request.
        int64_t mqtt, request;
    };
    for (const Case& c : {Case{R"({"type":4})", 0, 1}, Case{R"({"type":5})", 1, 1}, Case{R"({"type":6})", 2, 2},
                          // The token scene with another type: the flow is told 2, the request carries 1.
                          Case{R"({"type":1})", 2, 1}, Case{R"({"type":6,"bind_authstring":"a"})", 0, 2}}) {
        OtpSheetModel m(OtpModelJson(c.payload));
        EXPECT_EQ(m.authorizeVerifyTypeForMqtt(), c.mqtt) << c.payload;
        EXPECT_EQ(m.codeVerifyType(), c.request) << c.payload;
    }
    // The scene follows the current type, so setServerType moves it from push to SMS while the
    // account stays.
    OtpSheetModel m(OtpModelJson(R"({"type":4,"account":"bob"})"));
    m.setServerType(5);
    EXPECT_EQ(m.scene(), OtpSheetModel::kSceneSms);
    EXPECT_EQ(m.account(), "bob");
}

TEST(OtpSheetModel, InputRulesTakeOrRefuseTheWholeText)
{
    using F = OtpSheetModel::Field;
    struct Case {
        F field;
        int64_t type;
        std::u16string text;
        bool accepted;
    };
    // A bind code takes up to six digits, and empty text passes. The other code depends on the
    // type: twelve digits for 5, six for 6, and twelve UTF-16 units of any kind for 1.
    const Case cases[] = {
        {F::kBindCode, 6, u"123456", true},   {F::kBindCode, 6, u"12a456", false},
        {F::kBindCode, 6, u"1234567", false}, {F::kBindCode, 1, u"", true},
        {F::kBindCode, 6, u"１２３", false},  // full-width digits are not 0 to 9
        {F::kCode, 5, u"123456789012", true}, {F::kCode, 5, u"1234567890123", false},
        {F::kCode, 5, u"12345a", false},      {F::kCode, 6, u"123456", true},
        {F::kCode, 6, u"1234567", false},     {F::kCode, 6, u"12 456", false},
        {F::kCode, 1, u"ab-cd!efgh12", true}, {F::kCode, 1, u"ab-cd!efgh123", false},
        // Six emoji are twelve UTF-16 units; a seventh is one pair too many.
        {F::kCode, 1, u"😀😀😀😀😀😀", true}, {F::kCode, 1, u"😀😀😀😀😀😀😀", false},
        {F::kOther, 5, u"anything at all, however long", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OtpSheetModel::Accepts(c.field, c.type, c.text), c.accepted)
            << int(c.field) << " type " << c.type << " length " << c.text.size();
}

TEST(OtpSheetModel, ButtonsFollowTheCodeLength)
{
    struct Case {
        const char* payload;
        size_t length;
        std::optional<unsigned> status;
    };
    // Status 1 is a usable button and 3 a disabled one; push and binding have no value because
    // this button submits no code there. SMS takes six to twelve digits, type 6 exactly six, so a
    // seventh disables it again.
    const Case cases[] = {
        {R"({"type":5})", 5, 3u},  {R"({"type":5})", 6, 1u},  {R"({"type":5})", 12, 1u},
        {R"({"type":6})", 5, 3u},  {R"({"type":6})", 6, 1u},  {R"({"type":6})", 7, 3u},
        {R"({"type":1})", 8, 1u},  {R"({"type":4})", 6, std::nullopt},
        {R"({"type":6,"bind_authstring":"a"})", 6, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OtpSheetModel(OtpModelJson(c.payload)).verifyButtonStatus(c.length), c.status)
            << c.payload << " " << c.length;
    EXPECT_EQ(OtpSheetModel::BindButtonStatus(true, 6), 1u);
    EXPECT_EQ(OtpSheetModel::BindButtonStatus(false, 6), 3u);
    EXPECT_EQ(OtpSheetModel::BindButtonStatus(true, 5), 3u);
}

TEST(OtpSheetModel, ErrorTexts)
{
    struct Case {
        int64_t code;
        const char* message;
        // True when the text is a key still to be localized, false when it is the server's own
        // wording.
        bool isKey;
        const char* text;
    };
    // The first three codes have texts of their own and ignore the message. Another code shows the
    // message, or the unknown error if that is empty.
    for (const Case& c : {Case{400024, "anything the server says", true, "OTP_VERIFY_ERROR_400024"},
                          Case{400007, "", true, "OTP_VERIFY_ERROR_400007"},
                          Case{400008, "x", true, "OTP_VERIFY_ERROR_400008"},
                          Case{400009, "验证码错误", false, "验证码错误"},
                          Case{400009, "", true, "RUZ_OTP_V2_UNKNOWN_ERROR"},
                          Case{0, "", true, "RUZ_OTP_V2_UNKNOWN_ERROR"}}) {
        const OtpSheetModel::ErrorText e = OtpSheetModel::ErrorFor(c.code, c.message);
        EXPECT_EQ(e.isKey, c.isKey) << c.code;
        EXPECT_EQ(e.text, c.text) << c.code;
    }
}

}  // namespace

namespace {

TEST(OtpSheetModel, AFailureStandsForTheServersOwnCode)
{
    struct Case {
        int64_t given;
        const char* reply;
        int64_t code;
    };
    // A code in the reply, as a number or a numeric string, replaces the given one: 401 becomes
    // 401002. Zero, a boolean, an array or a null reply keeps the given code.
    for (const Case& c : {Case{401, R"({"code":401002,"message":"x"})", 401002}, Case{400, R"({"code":"400024"})", 400024},
                          Case{600003, "null", 600003}, Case{400, R"({"code":0})", 400}, Case{400, R"({"code":true})", 400},
                          Case{400, R"([401002])", 400}}) {
        EXPECT_EQ(OtpSheetModel::FailureCode(c.given, OtpModelJson(c.reply)), c.code) << c.reply;
    }
}

}  // namespace
