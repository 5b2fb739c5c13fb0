// Sign-in in all its forms, the login key, the password check and the
// replacement of an initial password, the second factor and QR-code login.
#include <string>

#include "app/api/ruz_api_mgr.h"
#include "app/api/ruz_api_ops.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/utils/ruz_verify.h"

using namespace ruz_api_ops;

namespace {

// Shared by Login and by the loginWithType overload that takes an skey, which sends its request
// itself with an empty header set in place of TwoFactorHeaders().
const char* const kLoginPath = "/client/v2/visitor/login";

// Leaves the key out altogether when the value is empty, so the server sees an absent field and
// not an empty one. It is also used on query objects.
void SetIfAny(Json::Value& body, const char* key, const std::string& value)
{
    if (!value.empty()) body[key] = value;
}

void Login(const Json::Value& body, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    RuzApiMgr::requestWithUrl(kLoginPath, kPost, TwoFactorHeaders(), body, false, std::move(success),
                              std::move(failed));
}


}  // namespace

void RuzApiMgr::checkLogonMcaSupportWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    requestWithUrl("/client/v2/visitor/check-login-type", kGet, std::nullopt, Json::Value(), false,
                   std::move(success), std::move(failed));
}

void RuzApiMgr::getLoginPublicKeyWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    requestWithUrl("/authorization/loginpublickey", kGet, std::nullopt, Json::Value(), false, std::move(success),
                   std::move(failed));
}

// The password goes through two steps: its MD5 text is taken first, then that text is encrypted
// with the login key. The login body is built only when the cipher arrives, and failed serves both
// the encryption and the login request.
void RuzApiMgr::loginWithAccount(const std::string& account, const std::string& password, const std::string& key,
                                 int64_t type, const std::string& accountIdentity, RuzApiSuccessBlock success,
                                 RuzApiFailureBlock failed)
{
    EncryptedWithLoginKey(
        RuzVerify::md5(password),
        [=](const std::string& cipher) {
            // The lambda copies the account, the key and the callbacks by [=], as it may run after
            // this method has returned; captured references to the parameters could then dangle.
            Json::Value body(Json::objectValue);
            AddDeviceFields(body, true);
            body["password"] = cipher;
            body["isrsa"] = "1";
            body["account"] = account;
            SetIfAny(body, "auth_code", key);
            SetIfAny(body, "account_identity", accountIdentity);
            // Only 0, 6 and 5 get a logintype. The types that loginWithType sends here, 1 and 8,
            // go out without one.
            if (type == 0)
                body["logintype"] = "mobile";
            else if (type == 6)
                body["logintype"] = "user_auth_code";
            else if (type == 5)
                body["logintype"] = "mobile_quick";
            Login(body, success, failed);
        },
        failed);
}

void RuzApiMgr::loginWithAccount(const std::string& account, const std::string& password, const std::string& key,
                                 int64_t type, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    // With an empty identity, SetIfAny leaves account_identity out of the body.
    loginWithAccount(account, password, key, type, "", std::move(success), std::move(failed));
}

// Types 1 and 8 take the route with password encryption; the others build their body here at once.
// What account and password hold depends on type: for 0 they are the account and a code, for 3 the
// two Apple values, for 2 and 6 only password is sent, as the code, and for 5 account holds the
// platform token and password is unused.
void RuzApiMgr::loginWithType(int64_t type, const std::string& account, const std::string& password,
                              const std::string& key, const std::string& accountIdentity, RuzApiSuccessBlock success,
                              RuzApiFailureBlock failed)
{
    if (type == 1 || type == 8) {
        // The return after this call is needed: the callbacks have been moved away, and going on
        // would send a second login without them.
        loginWithAccount(account, password, key, type, accountIdentity, std::move(success), std::move(failed));
        return;
    }
    Json::Value body(Json::objectValue);
    AddDeviceFields(body, true);
    switch (type) {
    case 0:
        body["account"] = account;
        body["code"] = password;
        body["logintype"] = "mobile";
        break;
    case 2:
        body["code"] = password;
        body["logintype"] = "wechat";
        break;
    case 3:
        body["apple_token"] = account;
        body["apple_unionid"] = password;
        body["logintype"] = "apple";
        break;
    case 5:
        body["platform_token"] = account;
        body["logintype"] = "mobile_quick";
        break;
    case 6:
        body["logintype"] = "user_auth_code";
        body["code"] = password;
        break;
    default: break;  // QR scan and overseas OAuth have operations of their own
    }
    SetIfAny(body, "auth_code", key);
    SetIfAny(body, "account_identity", accountIdentity);
    Login(body, std::move(success), std::move(failed));
}

void RuzApiMgr::loginWithType(int64_t type, const std::string& account, const std::string& skey,
                              RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    AddDeviceFields(body, false);
    body["account"] = account;
    // The time is read once, so that the timestamp in the body is the one inside the digest; two
    // reads could fall on different ticks. The skey itself is not sent, only the MD5 of the
    // timestamp followed by it.
    const std::string timestamp = TimeText();
    body["timestamp"] = timestamp;
    body["code"] = Md5(timestamp + skey);
    body["logintype"] = "zovo_lwp";
    // logintype is the same whatever the type; type only decides auth_type, and values other than
    // 2 and 5 add none.
    if (type == 2)
        body["auth_type"] = "wechat";
    else if (type == 5)
        body["auth_type"] = "mobile_quick";
    requestWithUrl(kLoginPath, kPost, HttpHeaders{}, body, false, std::move(success), std::move(failed));
}

void RuzApiMgr::loginWithOverseasOAuthCode(const std::string& code, RuzApiSuccessBlock success,
                                           RuzApiFailureBlock failed)
{
    if (code.empty()) return Fail(failed, kMissing, "code 为空");
    Json::Value body(Json::objectValue);
    body["logintype"] = "web_oauth";
    body["code"] = code;
    AddDeviceFields(body, true);
    Login(body, std::move(success), std::move(failed));
}

void RuzApiMgr::checkPasswordWithAccount(const std::string& account, const std::string& password,
                                         RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    // Here the password itself is encrypted, while loginWithAccount encrypts its MD5 text. The two
    // ciphers stand for different inputs, so one cannot take the place of the other.
    EncryptedWithLoginKey(
        password,
        [account, success, failed](const std::string& cipher) {
            Json::Value body(Json::objectValue);
            body["account"] = account;
            body["password"] = cipher;
            requestWithUrl("/client/v2/visitor/check-pwd", kPost, std::nullopt, body, true, success, failed);
        },
        failed);
}

void RuzApiMgr::resetOriginalPwdWithNewPwd(const std::string& newPwd, RuzApiSuccessBlock success,
                                           RuzApiFailureBlock failed)
{
    // Takes the same route as checkPasswordWithAccount: the new password is encrypted without an
    // MD5 step, and the request goes out only from the cipher callback.
    EncryptedWithLoginKey(
        newPwd,
        [success, failed](const std::string& cipher) {
            Json::Value body(Json::objectValue);
            body["pwd"] = cipher;
            requestWithUrl("/client/v2/vpnid/upd-default-password", kPost, std::nullopt, body, true, success,
                           failed);
        },
        failed);
}

void RuzApiMgr::checkOtpWithToken(const std::string& token, const std::string& mac, const std::string& mqttClientId,
                                  const std::string& deviceToken, RuzApiSuccessBlock success,
                                  RuzApiFailureBlock failed)
{
    Json::Value q(Json::objectValue);
    // mac and mqtt_client_id are sent even when empty, while token and device-token are left out
    // when they have no value.
    q["mac"] = mac;
    q["mqtt_client_id"] = mqttClientId;
    SetIfAny(q, "token", token);
    SetIfAny(q, "device-token", deviceToken);
    requestWithUrl("/client/v2/security/otp/check", kGet, std::nullopt, q, true, std::move(success),
                   std::move(failed));
}

void RuzApiMgr::getOtpTokenInfoWithAuthstring(const std::string& authstring, RuzApiSuccessBlock success,
                                              RuzApiFailureBlock failed)
{
    Json::Value q(Json::objectValue);
    q["authstring"] = authstring;
    requestWithUrl("/client/v2/security/otp/register", kGet, std::nullopt, q, true, std::move(success),
                   std::move(failed));
}

void RuzApiMgr::sendOtpVerifyMessageWithType(const std::string& type, const std::string& mqttClientId,
                                             RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value q(Json::objectValue);
    q["type"] = type;
    q["mqtt_client_id"] = mqttClientId;
    requestWithUrl("/client/v2/security/otp/send-verify-msg", kGet, std::nullopt, q, true, std::move(success),
                   std::move(failed));
}

// Two tokens are at work: responseToken goes into the body, if there is one, and accessToken into
// the Authorization header. The code is part of the path, so it must first pass PathSegment;
// without a segment nothing is sent.
void RuzApiMgr::verifyBindOtpWithVerifycode(const std::string& verifycode, const std::string& authstring,
                                            const std::string& mqttClientId, const std::string& responseToken,
                                            const std::string& accessToken, RuzApiSuccessBlock success,
                                            RuzApiFailureBlock failed)
{
    const std::optional<std::string> segment = PathSegment(verifycode);
    if (!segment) return Fail(failed, kMissing, "code 为空");
    Json::Value body(Json::objectValue);
    body["authstring"] = authstring;
    body["mqtt_client_id"] = mqttClientId;
    SetIfAny(body, "token", responseToken);
    const HttpHeaders h = {
        {"X-Funcs", "otp"}, {"Authorization", "Bearer " + accessToken}, {"Content-Type", "application/json"}};
    requestWithUrl("/client/v2/security/otp/active/" + *segment, kPut, h, body, false, std::move(success),
                   std::move(failed));
}

void RuzApiMgr::verifyAuthorizeOtpWithType(int64_t type, const std::string& code, const std::string& token,
                                           const std::string& mqttClientId, const std::string& mac,
                                           RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    // The cast picks jsoncpp's own 64-bit type. On some platforms int64_t is a different type of
    // the same size, and the choice of Json::Value constructor would then be ambiguous.
    body["verify_type"] = static_cast<Json::Int64>(type);
    body["code"] = code;
    body["token"] = token;
    body["mqtt_client_id"] = mqttClientId;
    body["mac"] = mac;
    requestWithUrl("/client/v2/security/otp/authorize", kPost, std::nullopt, body, true, std::move(success),
                   std::move(failed));
}

void RuzApiMgr::getOtpStatusWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    requestWithUrl("/client/v2/security/otp/status", kGet, std::nullopt, Json::Value(), false, std::move(success),
                   std::move(failure));
}

void RuzApiMgr::mobileAuthVerifyWithAgree(bool agree, const Json::Value& code, const Json::Value& member,
                                          const std::string& type, RuzApiSuccessBlock success,
                                          RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    // code and member may arrive as any JSON type and go through TextForm, while is_agree stays a
    // JSON boolean.
    body["code"] = TextForm(code);
    body["member"] = TextForm(member);
    body["is_agree"] = agree;
    body["type"] = type;
    requestWithUrl("/client/v2/security/otp/mobile-auth", kPost, std::nullopt, body, true, std::move(success),
                   std::move(failed));
}

void RuzApiMgr::mobileAuthSignOutWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    requestWithUrl("/client/v2/vpnid/signout-pc", kGet, std::nullopt, Json::Value(), true, std::move(success),
                   std::move(failed));
}

void RuzApiMgr::getUserAuthListWithCode(const std::string& code, ListBlock success, RuzApiFailureBlock failed)
{
    if (code.empty()) {
        // An empty code needs no request: the answer is an empty list. It is posted to the main
        // queue, so the callback does not run inside this call, just as with an answer that comes
        // from the network later.
        if (success) MainQueue::Async([success] { success(Json::Value(Json::arrayValue)); });
        return;
    }
    Json::Value q(Json::objectValue);
    q["code"] = code;
    requestWithUrl(
        "/v1/oauth/user_auth_source_config/list_by_code", kGet, std::nullopt, q, true,
        [success](int64_t, const Json::Value& reply) {
            if (!success) return;
            // A reply without a list array also becomes an empty array, so success is handed an
            // array on this path as well.
            const bool listed = reply.isObject() && reply["list"].isArray();
            success(listed ? reply["list"] : Json::Value(Json::arrayValue));
        },
        [failed](int64_t c, const std::string& message, const Json::Value& reply) {
            if (!failed) return;
            // This one error name gets a localized text in place of the message passed in; the
            // code and the reply stay as they are. Other errors go on unchanged.
            if (reply.isObject() && reply["error"].isString() &&
                reply["error"].asString() == "oauth/user_auth_source_code/not_found") {
                failed(c, LocalizedString("OATH_API_ERROR_oauth_user_auth_source_code_not_found"), reply);
                return;
            }
            failed(c, message, reply);
        });
}

void RuzApiMgr::checkUserAuthWithCode(const std::string& code, const std::string& sourceid, TextBlock success,
                                      RuzApiFailureBlock failed)
{
    if (code.empty() || sourceid.empty()) return Fail(failed, kMissing, "code/sourceid 为空");
    Json::Value body(Json::objectValue);
    body["code"] = code;
    body["user_auth_source_config_id"] = sourceid;
    requestWithUrl(
        "/v1/oauth/user_auth_source_config/check-code", kPost, std::nullopt, body, true,
        [success](int64_t, const Json::Value& reply) {
            if (!success) return;
            // A reply without a login_code string still counts as success and gives an empty
            // string, so the caller has to test for it.
            const bool has = reply.isObject() && reply["login_code"].isString();
            success(has ? reply["login_code"].asString() : std::string());
        },
        std::move(failed));
}

void RuzApiMgr::getQRCodeWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    HttpHeaders h = TwoFactorHeaders();
    h["Content-Type"] = "application/x-www-form-urlencoded";
    Json::Value q(Json::objectValue);
    // The device id is read once and sent under both names, so the two fields agree within a
    // request.
    const std::string id = DeviceId();
    q["token"] = id;
    q["deviceid"] = id;
    q["memo"] = VYNIPSegmentConfig::hostName();
    requestWithUrl("/client/v2/qrcode", kGet, h, q, false, std::move(success), std::move(failure));
}

void RuzApiMgr::deleteQRCodeWithUrl(const std::string& url, const std::string& code, RuzApiSuccessBlock success,
                                    RuzApiFailureBlock failure)
{
    // The code becomes the last part of the path, so a missing segment is refused here; otherwise
    // the address would end at /authorizecode/ and name no code.
    const std::optional<std::string> segment = PathSegment(code);
    if (!segment) return Fail(failure, kMissing, "code 为空");
    std::string address = url + "/authorizecode/" + *segment;
    // rfind with position 0 tests only the start of the text. An address that already begins with
    // http is left alone, and a bare host gets https in front.
    if (address.rfind("http", 0) != 0) address = "https://" + address;
    const HttpHeaders h = {{"X-ClientID", Setting(kClientIdSetting)}};
    requestWithUrl(address, kDelete, h, Json::Value(), false, std::move(success), std::move(failure));
}

void RuzApiMgr::verifyQRCodeWithUrl(const std::string& url, RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    requestWithUrl(url, kGet, std::nullopt, Json::Value(), false, std::move(success), std::move(failure));
}

void RuzApiMgr::QRCodeLogonWithUrl(const std::string& url, const std::string& key, RuzApiSuccessBlock success,
                                   RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["key"] = key;
    requestWithUrl(url, kPost, headerWithType(0), body, true, std::move(success), std::move(failure));
}

void RuzApiMgr::QRCodeCancelWithUrl(const std::string& url, const std::string& key, RuzApiSuccessBlock success,
                                    RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    // The key goes out under the name code, where QRCodeLogonWithUrl sends it as key; the action
    // deny sets the two requests apart.
    body["code"] = key;
    body["action"] = "deny";
    requestWithUrl(url, kPost, std::nullopt, body, false, std::move(success), std::move(failure));
}

void RuzApiMgr::getServiceTimeWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    std::string base = Setting(kOtpTimeServiceSetting);
    // Without a configured service the call ends here with a 500 that is set locally, and no
    // request is made.
    if (base.empty()) return Fail(failure, 500, "无法构建请求 URL");
    // A setting without a scheme is taken as https, while an explicit http one is kept.
    if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) base = "https://" + base;
    // One closing slash is cut because /timestamp brings its own; the joined address would
    // otherwise hold //timestamp.
    if (base.back() == '/') base.pop_back();
    requestWithUrl(base + "/timestamp", kGet, std::nullopt, Json::Value(), false, std::move(success),
                   std::move(failure));
}
