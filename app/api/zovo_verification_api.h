// One-time codes by SMS or voice call: the maker's security-code service
// (send with a captcha answer and a checksum, verify), and the product's own
// services for accounts that sign in with a VPN identity (send to the bound
// mobile and verify, authorised by the account's bearer token, with the
// servers' own error codes mapped to messages).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/api/zovo_base_api.h"

class ZovoVerificationApi : public ZovoBaseApi {
public:
    static constexpr const char* kHostSetting = "seccode_api_host";
    static constexpr const char* kCaptchaSceneSetting = "captcha_scene_id";

    static void sendVerificationCodeV3WithTarget(const std::string& target, const std::string& planAlias,
                                                 int64_t brandId, bool isVoice,
                                                 const std::string& aliyunCaptchaResponse,
                                                 ApiSuccessBlock didSucceed, ApiFailureBlock didFailed);
    static void verifyVerificationCodeV3WithTarget(const std::string& target, const std::string& code,
                                                   const std::string& planAlias, ApiSuccessBlock didSucceed,
                                                   ApiFailureBlock didFailed);
    // MD5 (lower-case hex) of plan alias, target, "/seccode/mobile" and t.
    static std::string checksum(const std::string& planAlias, const std::string& target, int64_t t);
};

class RuzCustomVerificationApi : public ZovoBaseApi {
public:
    static constexpr const char* kSendHostSetting = "sdwan_api_host";
    static constexpr const char* kVerifyHostSetting = "product_api_host";

    static void sendVerificationCodeWithPlanAlias(const std::string& planAlias, const std::string& token,
                                                  ApiSuccessBlock didSucceed, ApiFailureBlock didFailed);
    static void verifyVerificationCodeWithCode(const std::string& code, const std::string& planAlias,
                                               const std::string& token, ApiSuccessBlock didSucceed,
                                               ApiFailureBlock didFailed);
    // The message of a listed "error_code"; none for a missing, empty or unlisted one.
    static std::optional<std::string> localizedErrorMessageForErrorCode(const std::string& errorCode);
    // A listed "error_code" fails with status 400 whatever the HTTP status;
    // anything else is classified as every reply is.
    static void handleApiResponseWithData(const std::optional<std::string>& data, const URLResponse* response,
                                          const std::string& url, const ApiSuccessBlock& successBlock,
                                          const ApiFailureBlock& failureBlock);
    // A key of the table "SliderVerification", localised.
    static std::string sliderText(const std::string& key);
};
