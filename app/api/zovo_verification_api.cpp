/*
 * Sends one-time code requests as JSON through postJson, each of the four request methods first
 * checking that its required strings are filled in. A missing one ends in refuse, so the failure
 * block runs and nothing is posted. The two classes authorise differently: ZovoVerificationApi
 * puts a timestamp and a matching checksum in the body of its send, RuzCustomVerificationApi puts
 * a bearer token in the header of both calls. RuzCustomVerificationApi also has its own reply
 * handler, which picks out known error codes and leaves every other reply to the base class.
 */
#include "app/api/zovo_verification_api.h"

#include <utility>

#include "app/api/zovo_user_v2_api.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/utils/ruz_verify.h"

namespace {

// Fails a call before any request exists, so the block gets a null JSON value and a 400 that no
// server sent. It runs synchronously, before the calling method returns, and an empty block is
// tolerated.
void refuse(const ApiFailureBlock& failed, const std::string& message)
{
    if (failed) failed(Json::Value(), 400, message);
}

}  // namespace

// The parts are joined without separators and in this order: alias "a", target "b" and t 100 hash
// the text "ab/seccode/mobile100". The time must be the same number that goes into the body's
// "timestamp".
std::string ZovoVerificationApi::checksum(const std::string& planAlias, const std::string& target, int64_t t)
{
    return RuzVerify::_md5String(planAlias + target + "/seccode/mobile" + std::to_string(t));
}

void ZovoVerificationApi::sendVerificationCodeV3WithTarget(const std::string& target, const std::string& planAlias,
                                                           int64_t brandId, bool isVoice,
                                                           const std::string& aliyunCaptchaResponse,
                                                           ApiSuccessBlock didSucceed, ApiFailureBlock didFailed)
{
    if (target.empty() || planAlias.empty()) return refuse(didFailed, "必需参数不能为空");
    // Whole seconds, the division dropping the rest: 1700000000999 ms becomes 1700000000. The
    // clock is read once, because a second reading for the checksum could fall in the next second
    // and disagree with the timestamp.
    const int64_t t = Runtime::Current()->WallClockMs() / 1000;
    Json::Value body(Json::objectValue);
    body["length"] = 6;
    body["target"] = target;
    body["plan_alias"] = planAlias;
    body["send_voice_confirm"] = isVoice ? 1 : 0;
    body["timestamp"] = static_cast<Json::Int64>(t);
    body["checksum"] = checksum(planAlias, target, t);
    body["brand_id"] = static_cast<Json::Int64>(brandId);
    body["aliyun_captcha_sceneid"] = ProviderSettings::Current()->String(kCaptchaSceneSetting);
    // The scene id above is sent in either case; the answer's key is left out altogether when
    // there is none, rather than sent as an empty string.
    if (!aliyunCaptchaResponse.empty()) body["aliyun_captcha_response"] = aliyunCaptchaResponse;
    postJson<ZovoVerificationApi>(ZovoUserV2Api::urlFor(kHostSetting, "/seccode/mobile"), body, {},
                                  std::move(didSucceed), std::move(didFailed));
}

void ZovoVerificationApi::verifyVerificationCodeV3WithTarget(const std::string& target, const std::string& code,
                                                             const std::string& planAlias,
                                                             ApiSuccessBlock didSucceed, ApiFailureBlock didFailed)
{
    if (target.empty() || code.empty() || planAlias.empty()) return refuse(didFailed, "必需参数不能为空");
    Json::Value body(Json::objectValue);
    body["target"] = target;
    body["code"] = code;
    body["plan_alias"] = planAlias;
    postJson<ZovoVerificationApi>(ZovoUserV2Api::urlFor(kHostSetting, "/seccode/mobile/verify"), body, {},
                                  std::move(didSucceed), std::move(didFailed));
}

// Without a bundle the key itself is returned, so the caller still has a text to pass on.
std::string RuzCustomVerificationApi::sliderText(const std::string& key)
{
    auto b = Bundle::Current();
    return b ? b->LocalizedString(key, "", "SliderVerification") : key;
}

std::optional<std::string> RuzCustomVerificationApi::localizedErrorMessageForErrorCode(const std::string& errorCode)
{
    // Codes match exactly, case included. Adding a row does more than add a text:
    // handleApiResponseWithData then reports every reply with that code as a failure. Only the
    // keys are static; the text is looked up at each call.
    static const std::pair<const char*, const char*> kTable[] = {
        {"vpnid/illegal_vpnid", "RUZ_VERIFICATION_ILLEGAL_VPNID"},
        {"vpnid/not_exists", "RUZ_VERIFICATION_VPNID_NOT_EXISTS"},
        {"vpnid/not_bind_mobile", "RUZ_VERIFICATION_VPNID_NOT_BIND_MOBILE"},
        {"vpnid/mobile_already_bound", "RUZ_VERIFICATION_MOBILE_ALREADY_BOUND"},
        {"vpnid/mobile_unbind_account", "RUZ_VERIFICATION_MOBILE_UNBIND_ACCOUNT"},
        {"vpnid/unsupported_plan_alias", "RUZ_VERIFICATION_UNSUPPORTED_PLAN_ALIAS"},
    };
    if (errorCode.empty()) return std::nullopt;
    for (const auto& [code, key] : kTable)
        if (errorCode == code) return sliderText(key);
    return std::nullopt;
}

void RuzCustomVerificationApi::handleApiResponseWithData(const std::optional<std::string>& data,
                                                         const URLResponse* response, const std::string& url,
                                                         const ApiSuccessBlock& successBlock,
                                                         const ApiFailureBlock& failureBlock)
{
    Json::Value reply;
    if (data && !data->empty()) reply = parseJSONWithData(data);
    // The object test must come first, since JsonCpp does not allow a lookup by name on an array
    // or a string. A missing or non-string code becomes "", which the table lookup answers with
    // nothing.
    const std::string code =
        reply.isObject() && reply["error_code"].isString() ? reply["error_code"].asString() : std::string();
    if (const std::optional<std::string> message = localizedErrorMessageForErrorCode(code)) {
        WriteSystemLog("Vyncn定制化API错误: " + *message + ", 错误码: " + code);
        if (failureBlock) failureBlock(reply.isNull() ? Json::Value(Json::objectValue) : reply, 400, *message);
        return;
    }
    // The base class gets the untouched data, not the parsed reply, so the lookup above has no
    // effect on how it reads the body.
    ZovoBaseApi::handleApiResponseWithData(data, response, url, successBlock, failureBlock);
}

void RuzCustomVerificationApi::sendVerificationCodeWithPlanAlias(const std::string& planAlias,
                                                                 const std::string& token,
                                                                 ApiSuccessBlock didSucceed,
                                                                 ApiFailureBlock didFailed)
{
    if (planAlias.empty() || token.empty()) return refuse(didFailed, sliderText("SLIDER_VERIFICATION_PARAM_INVALID"));
    Json::Value body(Json::objectValue);
    body["plan_alias"] = planAlias;
    postJson<RuzCustomVerificationApi>(ZovoUserV2Api::urlFor(kSendHostSetting, "/v1/vpnid/send-code"), body,
                                       {{"Authorization", "Bearer " + token}}, std::move(didSucceed),
                                       std::move(didFailed));
}

void RuzCustomVerificationApi::verifyVerificationCodeWithCode(const std::string& code, const std::string& planAlias,
                                                              const std::string& token, ApiSuccessBlock didSucceed,
                                                              ApiFailureBlock didFailed)
{
    if (code.empty() || planAlias.empty() || token.empty())
        return refuse(didFailed, sliderText("SLIDER_VERIFICATION_PARAM_INVALID"));
    Json::Value body(Json::objectValue);
    body["code"] = code;
    // The plan alias travels as "service" here, while the send call names it "plan_alias". The two
    // calls also take their hosts from different settings.
    body["service"] = planAlias;
    postJson<RuzCustomVerificationApi>(ZovoUserV2Api::urlFor(kVerifyHostSetting, "/client/v2/vpnid/verify-code"),
                                       body, {{"Authorization", "Bearer " + token}}, std::move(didSucceed),
                                       std::move(didFailed));
}
