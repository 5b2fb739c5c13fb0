// Account security: SMS codes, the old-password and code checks, the new
// password, the mobile number, outside identities, unlocking the client
// and the forgotten password.
#include "app/api/ruz_api_mgr.h"
#include "app/api/ruz_api_ops.h"

using namespace ruz_api_ops;

namespace {

// Fixes the method to POST and leaves the header and the token check (tc) to each caller. Passing
// no header hands that choice to requestWithUrl.
void Post(const char* path, const std::optional<HttpHeaders>& h, const Json::Value& body, bool tc,
          RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    RuzApiMgr::requestWithUrl(path, kPost, h, body, tc, std::move(success), std::move(failure));
}


}  // namespace

// The type is an index into the table, so the order of the names is part of the contract: 0 gives
// "FindPwd", 5 "VpnIdLogin" and 12 "AccountSecurity". New names belong at the end, or the existing
// numbers shift.
std::string RuzApiMgr::_smsCodeVerifyType(int64_t verifyType)
{
    static const char* const kServices[] = {
        "FindPwd",    "Init",           "ModifyMobile", "ModifyEmail", "VpnIdBindMobile", "VpnIdLogin",     "VpnIdUnlock",
        "ZovoRegister", "BindMobile", "VpnIdUpdatePwd", "VpnIdFindPwd", "VpnId2FA",       "AccountSecurity"};
    // Compared as an unsigned number: a negative type is outside too.
    const uint64_t i = static_cast<uint64_t>(verifyType);
    // The bound comes from the table itself, 13 entries now. For -1 the cast gives
    // 18446744073709551615, which is far beyond it, so the answer is "".
    return i < sizeof kServices / sizeof kServices[0] ? kServices[i] : "";
}

// An unknown type does not stop the request; it goes out with an empty service name.
void RuzApiMgr::sendVerifyCodeWithMobile(const std::string& mobile, int64_t verifyType, RuzApiSuccessBlock success,
                                         RuzApiFailureBlock failure)
{
    const std::string service = _smsCodeVerifyType(verifyType);
    Json::Value body(Json::objectValue);
    body["type"] = "mobile";
    body["target"] = mobile;
    body["service"] = service;
    body["length"] = "6";
    // These are VpnIdLogin, ZovoRegister and BindMobile in the service table. They add a proof to
    // the body, so reordering that table would also move the proof to other services.
    if (verifyType == 5 || verifyType == 7 || verifyType == 8) {
        const std::string r = Random8();
        body["r"] = r;
        // The digest covers service, mobile, the provider's marker and the random letters, joined
        // in this order without separators. The same letters must go in the r field, since the
        // digest can't be recomputed without them.
        body["key"] = Md5(service + mobile + Setting(kSmsProofMarkerSetting) + r);
    }
    Post("/seccode/send-code", headerWithType(0), body, true, std::move(success), std::move(failure));
}

void RuzApiMgr::verifyOldPassword(const std::string& password, RuzApiSuccessBlock success,
                                  RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    // The digest of the password is sent, which takes no public key, so this check is a single
    // request, unlike setting a new password.
    body["pwd"] = Md5(password);
    Post("/client/v2/vpnid/verify-password", std::nullopt, body, true, std::move(success), std::move(failure));
}

void RuzApiMgr::verifyMobile(const std::string& code, int64_t verifyType, RuzApiSuccessBlock success,
                             RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["code"] = code;
    // Does not use the service table: 12 gives "AccountSecurity" and every other number
    // "VpnIdUpdatePwd". Only 9 and 12 therefore name the same service here as in
    // sendVerifyCodeWithMobile.
    body["service"] = verifyType == 12 ? "AccountSecurity" : "VpnIdUpdatePwd";
    Post("/client/v2/vpnid/verify-code", std::nullopt, body, true, std::move(success), std::move(failure));
}

void RuzApiMgr::resetNewPassword(const std::string& newPassword, const std::string& verifycode,
                                 RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    // Two requests in a row: the login key first, then the POST with the encrypted password. The
    // same failure block serves both, so its code and message tell which step failed, and the
    // second request is never made if the first fails.
    EncryptedWithLoginKey(
        newPassword,
        [verifycode, success, failure](const std::string& cipher) {
            Json::Value body(Json::objectValue);
            body["code"] = verifycode;
            body["newpwd"] = cipher;
            // Tells the service that newpwd holds a cipher and not the password text.
            body["isrsa"] = "1";
            Post("/client/v2/vpnid/set-password", std::nullopt, body, true, success, failure);
        },
        failure);
}

void RuzApiMgr::bindMobile(const std::string& mobile, const std::string& code, const std::string& token,
                           RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["mobile"] = mobile;
    body["code"] = code;
    // An absent token is left out rather than sent as an empty text.
    if (!token.empty()) body["token"] = token;
    Post("/client/v2/vpnid/bind-mobile", std::nullopt, body, true, std::move(success), std::move(failure));
}

void RuzApiMgr::unbindWithCode(const std::string& code, RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    // Starts as null on purpose of the optional field: with no code the body stays null, and the
    // first assignment turns it into an object such as {"code": "123456"}.
    Json::Value body;
    if (!code.empty()) body["code"] = code;
    Post("/client/v2/vpnid/unbind-mobile", std::nullopt, body, true, std::move(success), std::move(failure));
}

void RuzApiMgr::authorizeCreateWithCode(const std::string& code, const std::string& identityid, bool forced,
                                        const std::string& type, RuzApiSuccessBlock success,
                                        RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["code"] = code;
    body["type"] = type;
    // Sent as a JSON boolean, unlike isrsa in resetNewPassword, which is the text "1".
    body["forced"] = forced;
    if (!identityid.empty()) body["identityid"] = identityid;
    Post("/client/v2/authorize/create", std::nullopt, body, true, std::move(success), std::move(failure));
}

void RuzApiMgr::authorizeDestroyWithType(const std::string& type, RuzApiSuccessBlock success,
                                         RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["type"] = type;
    Post("/client/v2/authorize/destroy", std::nullopt, body, true, std::move(success), std::move(failure));
}

// Same path as the overload without a code. Here the code field is present even when the code is
// empty, so a caller without one should choose the other overload.
void RuzApiMgr::authorizeDestroyWithType(const std::string& type, const std::string& code,
                                         RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["type"] = type;
    body["code"] = code;
    Post("/client/v2/authorize/destroy", std::nullopt, body, true, std::move(success), std::move(failure));
}

// Despite its name this posts to the unlock path. Account and password go exactly as passed in, so
// any form the service expects must already be in place.
void RuzApiMgr::lockAccount(const std::string& account, const std::string& password, RuzApiSuccessBlock success,
                            RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["account"] = account;
    body["password"] = password;
    Post("/client/v2/visitor/unlock-auth", headerWithType(0), body, true, std::move(success), std::move(failure));
}

// Carries the code alone: the account given to lockAccount is neither kept nor repeated here.
void RuzApiMgr::lockVerify(const std::string& code, RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["code"] = code;
    Post("/client/v2/visitor/unlock-verify", headerWithType(0), body, true, std::move(success), std::move(failure));
}

// Goes to requestWithUrl directly because the helper above can only POST. The token check is off,
// as in the two forgotten-password calls that follow.
void RuzApiMgr::getVpnidMobile(const std::string& account, RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Json::Value q(Json::objectValue);
    q["account"] = account;
    requestWithUrl("/client/v2/vpnid/get-vpnid-mobile", kGet, std::nullopt, q, false, std::move(success),
                   std::move(failure));
}

// Nothing from this check is remembered on the client. forgetPwdWithAccount takes the account and
// code again and sends both with the new password.
void RuzApiMgr::forgetPwdCheckCodeWithAccount(const std::string& account, const std::string& code,
                                              RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["account"] = account;
    body["code"] = code;
    Post("/client/v2/vpnid/check-code", std::nullopt, body, false, std::move(success), std::move(failure));
}

void RuzApiMgr::forgetPwdWithAccount(const std::string& account, const std::string& code, const std::string& pwd,
                                     RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    // The lambda copies account, code and both blocks, because the POST is made after the key
    // reply, when this call's references may no longer be valid.
    EncryptedWithLoginKey(
        pwd,
        [account, code, success, failure](const std::string& cipher) {
            Json::Value body(Json::objectValue);
            body["account"] = account;
            body["code"] = code;
            body["pwd"] = cipher;
            Post("/client/v2/vpnid/reset-password", std::nullopt, body, false, success, failure);
        },
        failure);
}
