// The account service's second-generation user interface: sign-in with an
// SMS code, registration (plain, with WeChat, with an Apple ID or one-tap),
// the registration pre-check and binding a WeChat or Apple ID sign-in to an
// account. Hosts are provider settings; the plain registration's password
// travels RSA-encrypted with the key the service hands out.
#pragma once

#include <optional>
#include <string>

#include "app/api/zovo_base_api.h"

// What the Apple ID sign-in gives; a member the sign-in did not return is none.
struct AppleIDCredential {
    std::string user;
    std::optional<std::string> email;
    std::optional<std::string> authorizationCode;  // UTF-8 text of the data item
    std::optional<std::string> identityToken;      // UTF-8 text of the data item
    std::optional<std::string> familyName;
    std::optional<std::string> givenName;
};

class ZovoUserV2Api : public ZovoBaseApi {
public:
    static constexpr const char* kAuthHostSetting = "user_auth_api_host";
    static constexpr const char* kUserApiHostSetting = "user_api_host";

    static void mobileLoginV3WithMobile(const std::string& mobile, const std::string& smsCode,
                                        const std::string& planAlias, ApiSuccessBlock didSucceed,
                                        ApiFailureBlock didFailed);
    // GET "/public-key", then the registration with the password encrypted
    // under that key (left out when it cannot be encrypted).
    static void registerWithAccount(const std::string& account, const std::string& password, const std::string& mobile,
                                    const std::string& code, const std::optional<std::string>& codetype,
                                    const std::string& origin, const std::string& re_code, ApiSuccessBlock didSucceed,
                                    ApiFailureBlock didFailed);
    static void registerBindCheckWithMobile(const std::string& mobile, const std::string& code,
                                            const std::string& codetype, ApiSuccessBlock didSucceed,
                                            ApiFailureBlock didFailed);
    static void registerWithWechatPlatform(const std::string& mobile, const std::string& code,
                                           const std::string& origin, const std::string& authCode,
                                           ApiSuccessBlock didSucceed, ApiFailureBlock didFailed);
    static void registerWithAppleIDPlatform(const std::string& mobile, const std::string& code,
                                            const std::string& origin,
                                            const std::optional<AppleIDCredential>& appleIDCredential,
                                            ApiSuccessBlock didSucceed, ApiFailureBlock didFailed);
    static void registerWithFlashAuthPlatform(const std::string& mobile, const std::string& origin,
                                              ApiSuccessBlock didSucceed, ApiFailureBlock didFailed);
    static void authZovoBindWithWechat(const std::string& authCode, const std::string& mobile,
                                       const std::string& account, const std::string& code,
                                       const std::string& authorizeApp, bool exclusive, ApiSuccessBlock success,
                                       ApiFailureBlock failed);
    static void bindWechatWithAuthCode(const std::string& authCode, const std::string& account,
                                       const std::string& accessToken, const std::string& authorizeApp,
                                       bool exclusive, ApiSuccessBlock success, ApiFailureBlock failed);
    static void authZovoBindWithAppleID(const std::optional<AppleIDCredential>& credential, const std::string& mobile,
                                        const std::string& account, const std::string& code,
                                        const std::string& authorizeApp, bool exclusive, ApiSuccessBlock success,
                                        ApiFailureBlock failed);
    static void bindAppleIDWithCredential(const std::optional<AppleIDCredential>& credential,
                                          const std::string& account, const std::string& accessToken,
                                          const std::string& authorizeApp, bool exclusive, ApiSuccessBlock success,
                                          ApiFailureBlock failed);

    // The "authorize" member of a WeChat binding or registration.
    static Json::Value wechatAuthorize(const std::string& authCode, const Json::Value& exclusive);

    // "https://" + the host setting (unless it has a scheme) + path.
    static std::string urlFor(const char* hostSetting, const std::string& path);
};
