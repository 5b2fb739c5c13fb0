/*
 * Builds the JSON bodies for signing in, registering and binding a WeChat or Apple ID sign-in, and
 * posts them through the base class's postJson. The calls keep no state between them: host
 * settings are read anew whenever a URL is built, and results come back only through the two
 * blocks. Required inputs are checked before anything is sent, and a missing one ends in the
 * failure block with code 400. The plain registration differs: it first fetches a public key and
 * posts from inside that reply's handler, where it also checks the password. Small helpers build
 * the parts that several bodies share.
 */
#include "app/api/zovo_user_v2_api.h"

#include <cstdio>

#include "app/api/rsa/sv_rsa_cryptor.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/utils/ruz_verify.h"

namespace {

// Takes pointers so that the strings are not copied into the list; none may be null. Only zero
// length counts as unset, so a text of blanks passes, and an empty list gives true.
bool allSet(std::initializer_list<const std::string*> texts)
{
    for (const std::string* t : texts)
        if (t->empty()) return false;
    return true;
}

// Reports a local refusal in the shape of a failed request: a null JSON value, code 400 and the
// message. It runs the block synchronously, so a caller can get its failure before the API method
// returns. Being void, it can be used as "return refuse(...)" to leave a void method or lambda in
// one step.
void refuse(const ApiFailureBlock& failed, const std::string& message)
{
    if (failed) failed(Json::Value(), 400, message);
}

// The current Unix time as decimal text without a fraction ("%.0f").
std::string timeText()
{
    char buf[32];
    // The division is done in floating point, so "%.0f" rounds to the nearest second instead of
    // cutting off: 1700000000600 ms becomes "1700000001", while 1700000000400 ms becomes
    // "1700000000".
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(Runtime::Current()->WallClockMs()) / 1000.0);
    return buf;
}

// The "authorize" object for an Apple ID, the counterpart of wechatAuthorize. The email, code and
// token keys are written even when the credential lacks them, then as empty strings; the
// credential's contents are not checked here. The type of "exclusive" is kept: registration passes
// the string "1", binding a JSON boolean.
Json::Value appleAuthorize(const AppleIDCredential& c, bool with_full_name, const Json::Value& exclusive)
{
    Json::Value a(Json::objectValue);
    a["type"] = "apple";
    a["userID"] = c.user;
    a["email"] = c.email.value_or("");
    // Binding asks for the name, registration does not. When asked for, "fullName" is present even
    // if both parts are none, as an empty object; a missing part is left out, not sent as "".
    if (with_full_name) {
        Json::Value name(Json::objectValue);
        if (c.familyName) name["familyName"] = *c.familyName;
        if (c.givenName) name["givenName"] = *c.givenName;
        a["fullName"] = name;
    }
    a["authorizationCode"] = c.authorizationCode.value_or("");
    a["identityToken"] = c.identityToken.value_or("");
    a["exclusive"] = exclusive;
    return a;
}

// The fields shared by the WeChat, Apple ID and one-tap registrations. It sets neither "code" nor
// "authorize", so the caller must add what its own kind needs before posting.
Json::Value platformBody(const std::string& mobile, const std::string& origin)
{
    Json::Value b(Json::objectValue);
    b["verifytype"] = "internal";
    b["accounttype"] = "mubx";
    b["time"] = timeText();
    b["mobile"] = mobile;
    b["origin"] = origin;
    return b;
}

}  // namespace

// Takes "exclusive" as a JSON value so that one builder serves both uses: the string "1" from
// registration and true or false from binding reach the body with their types unchanged.
Json::Value ZovoUserV2Api::wechatAuthorize(const std::string& authCode, const Json::Value& exclusive)
{
    Json::Value a(Json::objectValue);
    a["type"] = "wechat";
    a["code"] = authCode;
    a["exclusive"] = exclusive;
    return a;
}

// Joins by plain concatenation, so the path must bring its leading slash and the setting should
// not end in one.
std::string ZovoUserV2Api::urlFor(const char* hostSetting, const std::string& path)
{
    const std::string host = ProviderSettings::Current()->String(hostSetting);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. A setting that names its scheme, plain http included, is used as it stands; the
    // comparison is case-sensitive.
    if (host.rfind("https://", 0) == 0 || host.rfind("http://", 0) == 0) return host + path;
    return "https://" + host + path;
}

// The one call here that goes to the kAuthHostSetting host; the others use kUserApiHostSetting.
// The texts sit in a nested "code" object, so the SMS code ends up as code.code and the number as
// code.target.
void ZovoUserV2Api::mobileLoginV3WithMobile(const std::string& mobile, const std::string& smsCode,
                                            const std::string& planAlias, ApiSuccessBlock didSucceed,
                                            ApiFailureBlock didFailed)
{
    if (!allSet({&mobile, &smsCode, &planAlias})) return refuse(didFailed, "手机号、验证码和模板别名不能为空");
    Json::Value code(Json::objectValue);
    code["method"] = "mobile";
    code["target"] = mobile;
    code["code"] = smsCode;
    code["plan_alias"] = planAlias;
    code["is_check_not_bind"] = true;
    Json::Value body(Json::objectValue);
    body["type"] = "code";
    body["code"] = code;
    body["is_set_session"] = false;
    Json::Value tk(Json::objectValue);
    tk["from_url"] = "";
    body["tk"] = tk;
    postJson<ZovoUserV2Api>(urlFor(kAuthHostSetting, "/login/mobile/sms"), body, {}, std::move(didSucceed),
                            std::move(didFailed));
}

// Runs in two requests, the second started from the first one's success handler. The [=] capture
// copies the strings and blocks, which is needed because the reference parameters may be gone when
// the reply arrives. If the key request itself fails, the second lambda hands the error to
// handleApiError and no registration is posted.
void ZovoUserV2Api::registerWithAccount(const std::string& account, const std::string& password,
                                        const std::string& mobile, const std::string& code,
                                        const std::optional<std::string>& codetype, const std::string& origin,
                                        const std::string& re_code, ApiSuccessBlock didSucceed,
                                        ApiFailureBlock didFailed)
{
    const std::string keyUrl = urlFor(kUserApiHostSetting, "/public-key");
    logRequestWithURL(keyUrl, "GET", Json::Value(), {});
    BaseHttpRequestMgr::GETRequestWithUrlStr(
        keyUrl, Json::Value(), {},
        [=](const std::string& data, URLResponsePtr response) {
            const Json::Value reply = parseJSONWithData(data);
            logResponseWithURL(keyUrl, _resCode(response.get()), reply);
            // isObject must be tested first, since jsoncpp does not allow lookup by name on an
            // array or a scalar. A missing or non-string "publickey" gives an empty text, which
            // the next check refuses.
            const std::string key64 =
                reply.isObject() && reply["publickey"].isString() ? reply["publickey"].asString() : std::string();
            if (key64.empty() || password.empty()) return refuse(didFailed, "获取公钥失败或密码为空");
            // The key arrives wrapped in base64 and is decoded before use. A failed decode skips
            // the encryption and leaves cipher as none.
            const std::optional<std::string> pem = RuzVerify::_base64Decode(key64);
            const std::optional<std::string> cipher =
                pem ? SVRSACryptor::encryptString(password, *pem) : std::nullopt;
            Json::Value body(Json::objectValue);
            body["accounttype"] = "basic";
            body["verifytype"] = "mobile";
            Json::Value privacy(Json::objectValue);
            privacy["agreement"] = "1";
            body["privacy"] = privacy;
            body["encrypted"] = "rsa-b2h-bs64";
            body["time"] = timeText();
            // Unlike the fields below, this one is dropped only when it is none; a present but
            // empty codetype is still sent.
            if (codetype) body["codetype"] = *codetype;
            // Empty texts are left out of the body: with account "" and code "1234", only "code"
            // is added. The first entry must spell out its pair type, because the element type of
            // the braced list is deduced from it.
            for (const auto& [k, v] : {std::pair<const char*, const std::string*>{"account", &account},
                                       {"mobile", &mobile},
                                       {"code", &code},
                                       {"origin", &origin},
                                       {"re_code", &re_code}})
                if (!v->empty()) body[k] = *v;
            if (cipher) body["password"] = *cipher;
            // The blocks are passed as copies, as the captures of a non-mutable lambda are const
            // and could not be moved from.
            postJson<ZovoUserV2Api>(urlFor(kUserApiHostSetting, "/v2/users/register"), body, {}, didSucceed,
                                    didFailed);
        },
        [keyUrl, didFailed](const OptionalHttpError& error) { handleApiError(error, keyUrl, didFailed); });
}

// Here codetype is required, whereas registerWithAccount takes it as optional.
void ZovoUserV2Api::registerBindCheckWithMobile(const std::string& mobile, const std::string& code,
                                                const std::string& codetype, ApiSuccessBlock didSucceed,
                                                ApiFailureBlock didFailed)
{
    if (!allSet({&mobile, &code, &codetype})) return refuse(didFailed, "手机号、验证码和验证码类型不能为空");
    Json::Value body(Json::objectValue);
    body["mobile"] = mobile;
    body["code"] = code;
    body["codetype"] = codetype;
    postJson<ZovoUserV2Api>(urlFor(kUserApiHostSetting, "/users/register/bind-check"), body, {},
                            std::move(didSucceed), std::move(didFailed));
}

// Posts to the same path as the plain registration; the body tells them apart, with "internal" as
// verifytype and an "authorize" object in place of a password.
void ZovoUserV2Api::registerWithWechatPlatform(const std::string& mobile, const std::string& code,
                                               const std::string& origin, const std::string& authCode,
                                               ApiSuccessBlock didSucceed, ApiFailureBlock didFailed)
{
    if (!allSet({&mobile, &code, &origin, &authCode}))
        return refuse(didFailed, "手机号、验证码、来源渠道和微信授权码不能为空");
    Json::Value body = platformBody(mobile, origin);
    body["code"] = code;
    body["authorize"] = wechatAuthorize(authCode, "1");
    postJson<ZovoUserV2Api>(urlFor(kUserApiHostSetting, "/v2/users/register"), body, {}, std::move(didSucceed),
                            std::move(didFailed));
}

void ZovoUserV2Api::registerWithAppleIDPlatform(const std::string& mobile, const std::string& code,
                                                const std::string& origin,
                                                const std::optional<AppleIDCredential>& appleIDCredential,
                                                ApiSuccessBlock didSucceed, ApiFailureBlock didFailed)
{
    // The credential test must stay ahead of the dereference below. It covers presence only: a
    // credential without token or authorization code passes, and those go out as empty strings.
    if (!allSet({&mobile, &code, &origin}) || !appleIDCredential)
        return refuse(didFailed, "手机号、验证码、来源渠道和Apple ID凭证不能为空");
    Json::Value body = platformBody(mobile, origin);
    body["code"] = code;
    body["authorize"] = appleAuthorize(*appleIDCredential, false, "1");
    postJson<ZovoUserV2Api>(urlFor(kUserApiHostSetting, "/v2/users/register"), body, {}, std::move(didSucceed),
                            std::move(didFailed));
}

// The platform registration without an "authorize" object; the caller supplies just the number and
// the origin.
void ZovoUserV2Api::registerWithFlashAuthPlatform(const std::string& mobile, const std::string& origin,
                                                  ApiSuccessBlock didSucceed, ApiFailureBlock didFailed)
{
    if (!allSet({&mobile, &origin})) return refuse(didFailed, "手机号和来源渠道不能为空");
    Json::Value body = platformBody(mobile, origin);
    body["code"] = RuzVerify::_md5String(mobile);
    postJson<ZovoUserV2Api>(urlFor(kUserApiHostSetting, "/v2/users/register"), body, {}, std::move(didSucceed),
                            std::move(didFailed));
}

// Binds for a user proven by mobile number and SMS code, hence verifytype "mobile" and no
// Authorization header. The product name travels as the x-authorize-app header, not in the body.
void ZovoUserV2Api::authZovoBindWithWechat(const std::string& authCode, const std::string& mobile,
                                           const std::string& account, const std::string& code,
                                           const std::string& authorizeApp, bool exclusive, ApiSuccessBlock success,
                                           ApiFailureBlock failed)
{
    if (!allSet({&authCode, &mobile, &account, &code, &authorizeApp}))
        return refuse(failed, "微信授权码、手机号、账号、验证码和产品名称不能为空");
    Json::Value body(Json::objectValue);
    body["verifytype"] = "mobile";
    body["account"] = account;
    body["mobile"] = mobile;
    body["code"] = code;
    body["authorize"] = wechatAuthorize(authCode, exclusive);
    postJson<ZovoUserV2Api>(urlFor(kUserApiHostSetting, "/users/third-party/authorize/bind"), body,
                            {{"x-authorize-app", authorizeApp}}, std::move(success), std::move(failed));
}

// Same path as authZovoBindWithWechat, but the user is proven by an access token: verifytype is
// "identity" and the body has neither number nor SMS code. The token must come bare, as "Bearer "
// is put in front here.
void ZovoUserV2Api::bindWechatWithAuthCode(const std::string& authCode, const std::string& account,
                                           const std::string& accessToken, const std::string& authorizeApp,
                                           bool exclusive, ApiSuccessBlock success, ApiFailureBlock failed)
{
    if (!allSet({&authCode, &account, &accessToken, &authorizeApp}))
        return refuse(failed, "微信授权码、账号、访问令牌和产品名称不能为空");
    Json::Value body(Json::objectValue);
    body["verifytype"] = "identity";
    body["account"] = account;
    body["authorize"] = wechatAuthorize(authCode, exclusive);
    postJson<ZovoUserV2Api>(urlFor(kUserApiHostSetting, "/users/third-party/authorize/bind"), body,
                            {{"Authorization", "Bearer " + accessToken}, {"x-authorize-app", authorizeApp}},
                            std::move(success), std::move(failed));
}

// The Apple ID twin of authZovoBindWithWechat. The credential is tested separately because allSet
// handles only strings, and the full name is included in "authorize".
void ZovoUserV2Api::authZovoBindWithAppleID(const std::optional<AppleIDCredential>& credential,
                                            const std::string& mobile, const std::string& account,
                                            const std::string& code, const std::string& authorizeApp, bool exclusive,
                                            ApiSuccessBlock success, ApiFailureBlock failed)
{
    if (!credential || !allSet({&mobile, &account, &code, &authorizeApp}))
        return refuse(failed, "Apple ID凭证、手机号、账号、验证码和产品名称不能为空");
    Json::Value body(Json::objectValue);
    body["verifytype"] = "mobile";
    body["account"] = account;
    body["mobile"] = mobile;
    body["code"] = code;
    body["authorize"] = appleAuthorize(*credential, true, exclusive);
    postJson<ZovoUserV2Api>(urlFor(kUserApiHostSetting, "/users/third-party/authorize/bind"), body,
                            {{"x-authorize-app", authorizeApp}}, std::move(success), std::move(failed));
}

// The Apple ID twin of bindWechatWithAuthCode, relying on the bearer token instead of an SMS code.
void ZovoUserV2Api::bindAppleIDWithCredential(const std::optional<AppleIDCredential>& credential,
                                              const std::string& account, const std::string& accessToken,
                                              const std::string& authorizeApp, bool exclusive,
                                              ApiSuccessBlock success, ApiFailureBlock failed)
{
    if (!credential || !allSet({&account, &accessToken, &authorizeApp}))
        return refuse(failed, "Apple ID凭证、账号、访问令牌和产品名称不能为空");
    Json::Value body(Json::objectValue);
    body["verifytype"] = "identity";
    body["account"] = account;
    body["authorize"] = appleAuthorize(*credential, true, exclusive);
    postJson<ZovoUserV2Api>(urlFor(kUserApiHostSetting, "/users/third-party/authorize/bind"), body,
                            {{"Authorization", "Bearer " + accessToken}, {"x-authorize-app", authorizeApp}},
                            std::move(success), std::move(failed));
}
