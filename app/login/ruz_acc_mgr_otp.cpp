// The second-factor actions of an interrupted login (binding the dynamic
// token, verifying a code or an approval, the approval push) and the
// replacement of the initial password; a verified answer's token becomes the
// logon model's and the login resumes at the info query.
#include "app/api/api_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/shell/neighbours/login_neighbours.h"

namespace {
constexpr const char* kTag = "[RuzAccMgr+OtpAction]";
constexpr const char* kPasswordTag = "[RuzAccMgr+Password]";

// The preferred id wins, then the utility's current one, then an empty string. It is read anew for
// each request, so a repeated verification carries the id valid at that moment.
std::string MqttClientId()
{
    auto mqtt = RuzMqttUtility::shared();
    std::string id = mqtt->preferredMqttClientId();
    if (id.empty()) id = mqtt->mqtt_client_id().value_or("");
    return id;
}

// Reads a field as text whether the server sent it as a string or a number: "token": 42 and
// "token": "42" both give "42". A missing key or a nested value gives an empty string. The object
// test comes first because JsonCpp does not allow a key lookup in, say, an array.
std::string TextOf(const Json::Value& v, const char* key)
{
    if (!v.isObject()) return "";
    const Json::Value& x = v[key];
    if (x.isString()) return x.asString();
    if (x.isInt64()) return std::to_string(x.asInt64());
    return "";
}

bool CarriesToken(const Json::Value& answer) { return !TextOf(answer, "access_token").empty(); }

// Reports an argument error through the main queue, so the failed block does not run inside the
// call that caused it. Message and result are copied into the block, as the caller's values are
// gone by then.
void FailLater(const RuzLoginAccMgr::FailedBlock& failed, int64_t code, const std::string& message,
               const Json::Value& result = Json::Value())
{
    MainQueue::Async([failed, code, message, result] {
        if (failed) failed(code, message, result);
    });
}
}  // namespace

// Sorts an answer into a question or a final word. "change-device" is tested first, so an answer
// holding both that action and an access_token still counts as a question. An answer with neither
// keeps the default kind.
RuzLoginAccMgr::OtpVerifyAnswer RuzLoginAccMgr::readOtpVerifyAnswer(const Json::Value& reply)
{
    OtpVerifyAnswer a;
    if (TextOf(reply, "action") == "change-device") {
        a.kind = OtpVerifyAnswer::kChangeDevice;
        a.token = TextOf(reply, "token");
        a.clientName = TextOf(reply, "client_name");
    } else if (CarriesToken(reply)) {
        a.kind = OtpVerifyAnswer::kVerified;
    }
    return a;
}

bool RuzLoginAccMgr::_applyVerifiedTokenFromOtpApiResult(const Json::Value& result, int64_t reason)
{
    if (!result.isObject()) {
        ApiLogWarning(std::string(kTag) + " " + persistReasonName(reason) + " 成功但 result 非字典，跳过 token 更新");
        return false;
    }
    // The whole token is replaced by one built from this answer; nothing of the old token is
    // carried over.
    auto token = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(result));
    updateLogonModel([&token](RuzAccLogonModel& m) { m.token = token; });
    // Must follow the update above: it persists the current logon model, and run earlier it would
    // store the old token.
    persistCurrentLogonModelForReason(reason, RuzPersistOptionCurrentAccount | RuzPersistOptionHistory |
                                                  RuzPersistOptionService);
    ApiLogInfo(std::string(kTag) + " " + persistReasonName(reason) + " 成功，已用校验后 token 更新内存并完成统一持久化");
    return true;
}

void RuzLoginAccMgr::getOtpTokenInfoWithAuthstring(const std::string& authstring, ApiSuccess success,
                                                   FailedBlock failed)
{
    // An empty authstring is refused with code 0 before any request is made; otherwise both blocks
    // are handed on unchanged.
    if (authstring.empty()) {
        ApiLogWarning(std::string(kTag) + " getOtpTokenInfo authstring 为空");
        FailLater(failed, 0, "authstring is empty");
        return;
    }
    RuzApiMgr::getOtpTokenInfoWithAuthstring(authstring, std::move(success), std::move(failed));
}

// One verification exchange: the request (with the one-time token once a
// "change-device" answer gave one), the question of that answer, and the
// token of the final one.
void RuzLoginAccMgr::runOtpVerification(std::function<void(const std::string& responseToken, ApiSuccess ok,
                                                           FailedBlock fail)> send,
                                        int64_t reason, std::vector<int64_t> resumeResults, OtpCheckBlock check,
                                        std::function<void()> success, FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    // Shared by the answer handler, which writes the one-time token, and the continue block, which
    // sends it. Each further "change-device" answer overwrites it, so the latest token is the one
    // used.
    auto held = std::make_shared<std::string>();
    // The handler sits behind a shared pointer because it has to be used again for the second
    // request. It holds itself weakly: a strong capture would form a cycle and never be freed.
    auto answer = std::make_shared<ApiSuccess>();
    auto fail = [failed](int64_t code, const std::string& message, const Json::Value& result) {
        if (failed) failed(code, message, result);
    };
    *answer = [weak, held, send, reason, resumeResults, check, success, failed, fail,
               answerWeak = std::weak_ptr<ApiSuccess>(answer)](int64_t, const Json::Value& reply) {
        auto self = weak.lock();
        if (!self) return;
        // A traced exchange: the first request goes out with "". The answer {"action":
        // "change-device", "token": "T1", "client_name": "Mac"} puts T1 into held and calls check
        // with "Mac". The continue block sends T1, and the next answer, now with an access_token,
        // comes back to this handler and passes to the final part.
        const OtpVerifyAnswer read = readOtpVerifyAnswer(reply);
        if (read.kind == OtpVerifyAnswer::kChangeDevice) {
            *held = read.token;
            if (!check) {
                // Taking the login over from another device needs the user's word.
                if (failed) failed(0, "change-device requires confirmation", reply);
                return;
            }
            // This strong reference goes into the continue block. Once the first request has
            // dropped its own, that block is what keeps the handler alive.
            auto again = answerWeak.lock();
            check(
                [held, send, again, fail] {
                    if (held->empty() || !again) return;
                    send(*held, [again](int64_t s, const Json::Value& r) { (*again)(s, r); }, fail);
                },
                read.clientName);
            return;
        }
        // Without a token there is nothing to resume with, so the login stays interrupted and the
        // caller gets code 0 together with the raw answer.
        if (read.kind != OtpVerifyAnswer::kVerified) {
            ApiLogWarning(std::string(kTag) + " " + persistReasonName(reason) + " 应答缺少 access_token，保持中断");
            if (failed) failed(0, "verification answer holds no token", reply);
            return;
        }
        // The token has to be in place before the login resumes, since the resumed queries depend
        // on it. The returned flag is not needed: a verified answer holds an access_token and so
        // is an object.
        self->_applyVerifiedTokenFromOtpApiResult(reply, reason);
        // The resume is queued; if this handler runs on the main queue, success() is called before
        // it. The coordinator gets the results this kind of verification may answer, so a login
        // interrupted for another reason is left alone.
        MainQueue::Async([resumeResults] {
            RuzLoginFlowCoordinator::shared()->resumeInterruptedPostLoginPipelineIfLastCheckMatchesAny(resumeResults);
        });
        if (success) success();
    };
    // The continue block keeps the exchange alive until the user answers.
    auto keep = answer;
    // The first request carries an empty one-time token. Its callback owns the handler until the
    // answer arrives.
    send("", [keep](int64_t s, const Json::Value& r) { (*keep)(s, r); }, fail);
}

// Binds the dynamic token. It needs the authstring of that binding, and an empty one fails before
// the exchange starts. After success a login stopped at either of the two bind results goes on.
void RuzLoginAccMgr::verifyBindOtpWithVerifycode(const std::string& verifycode, const std::string& authstring,
                                                 OtpCheckBlock check, std::function<void()> success,
                                                 FailedBlock failed)
{
    if (authstring.empty()) {
        ApiLogWarning(std::string(kTag) + " verifyBindOtp authstring 为空");
        FailLater(failed, 0, "authstring is empty");
        return;
    }
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    runOtpVerification(
        [weak, verifycode, authstring](const std::string& responseToken, ApiSuccess ok, FailedBlock fail) {
            auto self = weak.lock();
            if (!self) return;
            // The access token is read at each send, not captured when the exchange begins, so the
            // request after a device change uses the model's current one.
            RuzApiMgr::verifyBindOtpWithVerifycode(verifycode, authstring, MqttClientId(), responseToken,
                                                   self->logonModel()->uidAccessToken(), std::move(ok),
                                                   std::move(fail));
        },
        RuzPersistReasonOtpVerifyBind, {RuzLogonCheckResultOtpBindFirst, RuzLogonCheckResultOtpBindResume},
        std::move(check), std::move(success), std::move(failed));
}

// Verifies a code or an approval through the same exchange as the binding. The sender needs
// nothing from the manager, so it captures just type and code; the one-time token comes in as
// responseToken.
void RuzLoginAccMgr::verifyOtpAuthorizeWithType(int64_t type, const std::string& code, OtpCheckBlock check,
                                                std::function<void()> success, FailedBlock failed)
{
    runOtpVerification(
        [type, code](const std::string& responseToken, ApiSuccess ok, FailedBlock fail) {
            RuzApiMgr::verifyAuthorizeOtpWithType(type, code, responseToken, MqttClientId(), RuzVerify::getMacAddress(),
                                                  std::move(ok), std::move(fail));
        },
        RuzPersistReasonOtpVerifyAuthorize,
        {RuzLogonCheckResultOtpVerify, RuzLogonCheckResultOtpMobileApprove, RuzLogonCheckResultOtpVerifyResume},
        std::move(check), std::move(success), std::move(failed));
}

// Renews the logon tokens before asking for the push. If the renewal fails, no message is sent and
// failed gets that error.
void RuzLoginAccMgr::sendOtpVerifyMessageWithType(const std::string& type, ApiSuccess success, FailedBlock failed)
{
    refreshLogonTokens(
        [type, success, failed](RuzAccLogonModelPtr) {
            // Read after the renewal, so a client id that changed in the meantime is picked up.
            const std::string clientId = MqttClientId();
            ApiLogInfo(std::string(kTag) + " send-verify-msg type=" + type + " mqtt_client_id=" + clientId +
                       " logonSessionConnected=" + (RuzMqttUtility::shared()->isLogonVerifySessionConnected() ? "1" : "0"));
            RuzApiMgr::sendOtpVerifyMessageWithType(type, clientId, success, failed);
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            if (failed) failed(code, message, result);
        });
}

// Replaces the initial password. A new token in the answer goes into the model and then into
// storage, in that order; an answer without one still counts as success and leaves the current
// token in place.
void RuzLoginAccMgr::resetOriginalPwdWithNewPwd(const std::string& newPwd, std::function<void()> success,
                                                FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::resetOriginalPwdWithNewPwd(
        newPwd,
        [weak, success](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (reply.isObject() && CarriesToken(reply)) {
                auto token = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(reply));
                self->updateLogonModel([&token](RuzAccLogonModel& m) { m.token = token; });
                self->persistCurrentLogonModelForReason(RuzPersistReasonResetOriginalPwd,
                                                        RuzPersistOptionCurrentAccount | RuzPersistOptionHistory |
                                                            RuzPersistOptionService);
                ApiLogInfo(std::string(kPasswordTag) + " 重置原始密码成功，token 已更新");
            }
            if (success) success();
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            if (failed) failed(code, message, result);
        });
}
