// The maker's user service and the account's WeChat functions: details,
// service plan, nickname, official-account binding, registration, the codes
// of registration and of the user service, WeChat binding and identity items.
#include "app/api/ruz_api_mgr.h"
#include "app/api/ruz_api_ops.h"
#include "app/api/zovo_user_v2_api.h"
#include "app/foundation/utils/ruz_verify.h"

using namespace ruz_api_ops;

namespace {

// Passed in place of a headerWithType set, so these requests name their content type themselves.
const HttpHeaders kJsonSet = {{"Content-Type", "application/json"}};

HttpHeaders AppSet() { return {{"Content-Type", "application/json"}, {"x-authorize-app", "razeduzo"}}; }

// The common part of the two registrations that use verifytype "internal". It has no code field;
// each caller must add its own before sending.
Json::Value Internal(const std::string& mobile)
{
    Json::Value b(Json::objectValue);
    b["verifytype"] = "internal";
    b["accounttype"] = "mubx";
    b["time"] = TimeText();
    b["mobile"] = mobile;
    b["origin"] = "ruz";
    return b;
}

}  // namespace

void RuzApiMgr::getWechatBindingStatusWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    MakerRequest("/v1/user-info/wechat-binding-status", kGet, Json::Value(), std::move(success), std::move(failed));
}

void RuzApiMgr::getWechatAccountQrcodeWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    MakerRequest("/v1/user-info/wechat-qrcode", kGet, Json::Value(), std::move(success), std::move(failed));
}

// Needs no argument: nothing but the maker header tells which account is to lose its binding.
void RuzApiMgr::deleteWechatAccountWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    MakerRequest("/v1/user-info/wechat-unbind", kDelete, Json::Value(), std::move(success), std::move(failed));
}

void RuzApiMgr::getZovoUserDetailWithUserId(const std::string& userId, RuzApiSuccessBlock success,
                                            RuzApiFailureBlock failed)
{
    // The user id is a path segment, so an empty one would address the list path "/users/" and
    // "..", its parent; both end in a failure without a request.
    const std::optional<std::string> segment = PathSegment(userId);
    if (!segment) return Fail(failed, kMissing, "userid 不能为空");
    Json::Value q(Json::objectValue);
    q["isdetail"] = "1";
    MakerRequest("/users/" + *segment, kGet, q, std::move(success), std::move(failed));
}

void RuzApiMgr::getZovoServiceInfoWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    MakerRequest("/product/service/info", kGet, Json::Value(), std::move(success), std::move(failed));
}

// Turns the reply into plain text for the caller, so the status and the other reply fields are not
// passed on.
void RuzApiMgr::getZovoAuthWechatNickWithSuccess(TextBlock success, RuzApiFailureBlock failed)
{
    MakerRequest(
        "/users/externals/wechat", kGet, Json::Value(),
        [success](int64_t, const Json::Value& reply) {
            if (!success) return;
            std::string nick;
            // The nickname arrives as Base64. A missing, non-text, empty or undecodable one still
            // counts as success and gives "", so the caller must be ready for an empty name.
            if (reply.isObject() && reply["nick"].isString() && !reply["nick"].asString().empty())
                nick = RuzVerify::_base64Decode(reply["nick"].asString()).value_or("");
            success(nick);
        },
        std::move(failed));
}

// First fetches the account service's key, then registers with the password encrypted under it.
// Empty optional arguments leave their fields out of the body.
void RuzApiMgr::registerAccountWithAccountName(const std::string& accountName, const std::string& password,
                                               const std::string& mobile, const std::string& code,
                                               const std::string& re_code, RuzApiSuccessBlock success,
                                               RuzApiFailureBlock failed)
{
    // Checked before the key is requested, so an empty password costs no traffic.
    if (password.empty()) return Fail(failed, kMissing, "password 为空");
    EncryptedWithUserKey(
        password,
        [=](const std::string& cipher) {
            Json::Value body(Json::objectValue);
            body["accounttype"] = "basic";
            body["verifytype"] = "mobile";
            // The second subscript creates the nested object, giving "privacy": {"agreement":
            // "1"}.
            body["privacy"]["agreement"] = "1";
            body["encrypted"] = "rsa-b2h-bs64";
            // Taken inside the callback, so it is the time of the registration itself and not of
            // the earlier key request.
            body["time"] = TimeText();
            if (!accountName.empty()) body["account"] = accountName;
            if (!mobile.empty()) body["mobile"] = mobile;
            // The origin goes along with a code only; a registration without a code carries
            // neither field.
            if (!code.empty()) {
                body["code"] = code;
                body["origin"] = "ruz";
            }
            body["password"] = cipher;
            if (!re_code.empty()) body["re_code"] = re_code;
            requestWithUrl("/v2/users/register", kPost, kJsonSet, body, false, success, failed);
        },
        failed);
}

void RuzApiMgr::sendRegisterVerifyCodeWithTarget(const std::string& target, const std::string& nvctoken,
                                                 RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    // Kept in one variable because the body and the checksum must hold the same text. Two calls
    // could fall on different sides of a second and the checksum would no longer match.
    const std::string time = TimeText();
    Json::Value body(Json::objectValue);
    body["method"] = "mobile";
    body["mobile"] = target;
    body["time"] = time;
    // Digest of the provider's key, then target, then time, without separators. For target "T" and
    // time "1700000000" the text after the key is "T1700000000".
    body["checksum"] = Md5(Setting(kRegisterChecksumKeySetting) + target + time);
    body["nvctoken"] = nvctoken;
    requestWithUrl("/v2/users/register/code", kPost, kJsonSet, body, false, std::move(success), std::move(failed));
}

void RuzApiMgr::verifyRegisterCode(const std::string& code, const std::string& mobile, RuzApiSuccessBlock success,
                                   RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    body["mobile"] = mobile;
    body["code"] = code;
    requestWithUrl("/users/register/bind-check", kPost, kJsonSet, body, false, std::move(success),
                   std::move(failed));
}

// Binds by proof of a mobile code, with no access token and the token check off.
// bindWechatWithAccount uses the same path but proves the account by its access token.
void RuzApiMgr::authZovoBindWithWechat(const std::string& wechatCode, const std::string& mobile,
                                       const std::string& account, const std::string& code,
                                       RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    body["verifytype"] = "mobile";
    body["account"] = account;
    body["mobile"] = mobile;
    body["code"] = code;
    body["authorize"] = ZovoUserV2Api::wechatAuthorize(wechatCode, "1");
    requestWithUrl("/users/third-party/authorize/bind", kPost, AppSet(), body, false, std::move(success),
                   std::move(failed));
}

void RuzApiMgr::registerWithQmobile(const std::string& mobile, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value body = Internal(mobile);
    body["code"] = Md5(mobile);
    requestWithUrl("/v2/users/register", kPost, AppSet(), body, false, std::move(success), std::move(failed));
}

// Adds the code from the caller and the WeChat authorization to the common internal body, then
// posts to the same path as the password registration, with the app header in addition.
void RuzApiMgr::registerWithWechat(const std::string& wechatCode, const std::string& mobile, const std::string& code,
                                   RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value body = Internal(mobile);
    body["code"] = code;
    body["authorize"] = ZovoUserV2Api::wechatAuthorize(wechatCode, "1");
    requestWithUrl("/v2/users/register", kPost, AppSet(), body, false, std::move(success), std::move(failed));
}

void RuzApiMgr::bindWechatWithAccount(const std::string& account, const std::string& accessToken,
                                      const std::string& wechatCode, bool exclusive, RuzApiSuccessBlock success,
                                      RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    // With "identity" the body has no mobile or code; the bearer token in the header takes their
    // place.
    body["verifytype"] = "identity";
    body["account"] = account;
    body["authorize"] = ZovoUserV2Api::wechatAuthorize(wechatCode, exclusive);
    // Built here because AppSet has no Authorization entry. The caller's access token is used as
    // given, and an empty one is not refused.
    const HttpHeaders h = {{"Authorization", "Bearer " + accessToken},
                           {"x-authorize-app", "razeduzo"},
                           {"Content-Type", "application/json"}};
    requestWithUrl("/users/third-party/authorize/bind", kPost, h, body, true, std::move(success), std::move(failed));
}

// Sends no parameters: the account is known from the bearer token alone.
void RuzApiMgr::unbindWechatWithAccessToken(const std::string& accessToken, RuzApiSuccessBlock success,
                                            RuzApiFailureBlock failed)
{
    const HttpHeaders h = {{"Authorization", "Bearer " + accessToken},
                           {"Content-Type", "application/x-www-form-urlencoded"}};
    requestWithUrl("/authorize/wechat", kDelete, h, Json::Value(), true, std::move(success), std::move(failed));
}

void RuzApiMgr::sendVerifyCodeWithTarget(const std::string& target, const std::string& method,
                                         RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    // One reading of the clock serves both the time field and the checksum, which must agree.
    const std::string time = TimeText();
    Json::Value body(Json::objectValue);
    body["method"] = method;
    body["target"] = target;
    body["time"] = time;
    // Nested, unlike the registration checksum: target and time are digested first, and that
    // digest is joined to the provider's key and the method before the outer one. For target "T"
    // and time "1700000000" the inner text is "T1700000000".
    body["checksum"] = Md5(Setting(kVerifyChecksumKeySetting) + method + Md5(target + time));
    body["length"] = "6";
    MakerRequest("/users/verify/send-code", kPost, body, std::move(success), std::move(failed));
}

void RuzApiMgr::verifyCodeWithCode(const std::string& code, const std::string& target, const std::string& method,
                                   RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    body["method"] = method;
    body["target"] = target;
    // The check names the field checkcode, where the other calls here use code. Method and target
    // are sent again, as nothing is kept from sendVerifyCodeWithTarget.
    body["checkcode"] = code;
    MakerRequest("/users/verify/check-code", kPost, body, std::move(success), std::move(failed));
}

void RuzApiMgr::updateZovoAuthInfoWithType(const std::string& type, const std::string& target,
                                           const std::string& code, const std::string& isforcibleMd5,
                                           bool isInitPassword, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    // The type also serves as a field name below, so an empty one would create a field without a
    // name.
    if (type.empty()) return Fail(failed, kMissing, "type 为空");
    Json::Value body(Json::objectValue);
    body["type"] = type;
    // The field's name is the type itself: type "email" with target "T" gives {"type": "email",
    // "email": "T"}. A type equal to a name set below, such as "code", would share its field, and
    // the later assignment would win.
    body[type] = target;
    if (!code.empty()) body["code"] = code;
    if (isInitPassword) body["isinitpw"] = "1";
    // Sent as received; despite the parameter's name no digest is made here, so the caller has to
    // supply the finished value.
    if (!isforcibleMd5.empty()) body["isforcible"] = isforcibleMd5;
    MakerRequest("/users/userinfo/update", kPut, body, std::move(success), std::move(failed));
}
