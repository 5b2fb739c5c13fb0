// The logon check: the prohibition notice of this client version, then the
// second-factor check (otp/check), mapped to one RuzLogonCheckResult.
#include "app/api/api_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/login/ruz_prohibition.h"
#include "app/shell/neighbours/login_neighbours.h"

namespace {
constexpr const char* kTag = "[RuzAccMgr+LogonCheck]";
constexpr const char* kProhibitionPath = "/softwares/RUZ_ENT_VISITOR_MAC_LOCAL/prohibition";

// Without a running bundle or a version key this gives an empty string, so the prohibition request
// still goes out, with "version" left empty.
std::string ShortVersion()
{
    auto b = Bundle::Current();
    return b ? b->InfoString("CFBundleShortVersionString").value_or("") : std::string();
}

std::string CodeLine(int64_t code, const std::string& message)
{
    return "code=" + std::to_string(code) + ", message=" + message;
}

// Null is tested before the token is read, so the checks below may be handed a null model; they
// answer it the same way as a model with an empty token.
bool HasToken(const RuzAccLogonModelPtr& model) { return model && !model->uidAccessToken().empty(); }
}  // namespace

RuzProhibitionModelPtr RuzLoginAccMgr::noticeFromProhibitionAnswer(const Json::Value& reply)
{
    // Each level is tested before the next one is read, because JsonCpp treats a key lookup in a
    // non-object, or an index into a non-array, as an error. Null means "no notice". When the
    // server sends several notices, the first one alone counts.
    if (!reply.isObject() || !reply["notices"].isArray() || reply["notices"].empty() || !reply["notices"][0].isObject())
        return nullptr;
    return RuzProhibitionModel::initWithDictionary(reply["notices"][0]);
}

// Picks the code to report for a failed request: a whole-number "code" in the answer's body wins
// over the one from the request layer. With layer code 403 and a body of {"code": 40012} the
// result is 40012; with {"code": "40012"}, a string, or with no body it stays 403.
int64_t RuzLoginAccMgr::serverCode(int64_t code, const Json::Value& reply)
{
    if (reply.isObject() && reply["code"].isIntegral() && !reply["code"].isBool() && reply["code"].isInt64())
        return reply["code"].asInt64();
    return code;
}

// Turns the server's "type" into the result number the callers compare with. Type 1 gives 3, type
// 4 gives 5 and type 7 gives 8, while types 0 and 3 both give 0, which the callers note as a
// passed check. Type 8, type -1, a string or a missing field gives RuzLogonCheckResultFailed.
int64_t RuzLoginAccMgr::_mapOtpTypeToCheckResult(const Json::Value& type)
{
    // The index is the server's type and the entry is a raw result number, so these entries must
    // move together with the result enum if that is ever renumbered.
    static constexpr int64_t kTable[8] = {0, 3, 4, 0, 5, 6, 7, 8};
    // Only a whole number names a case: a missing or other value fails closed.
    if (type.isBool() || !type.isIntegral()) return RuzLogonCheckResultFailed;
    if (type.isInt64()) {
        const int64_t t = type.asInt64();
        return t >= 0 && t < 8 ? kTable[t] : RuzLogonCheckResultFailed;
    }
    return RuzLogonCheckResultFailed;  // beyond the signed range
}

void RuzLoginAccMgr::_persistProhibitionNoticeFromAPI(RuzProhibitionModelPtr notice)
{
    // A null notice is stored as well, so a clean answer replaces the notice kept from an earlier
    // check. The change captures the notice by reference and therefore has to run before
    // updateApiData returns.
    updateApiData([&notice](RuzAccApiData& d) { d.lastProhibitionNotice = notice; });
    const std::string name = logonModel()->accountName;
    // The stored copy is filed under the account name; while that is empty the notice is held in
    // memory alone.
    if (!name.empty()) RuzProhibition::saveProhibition(notice, name);
}

// Asks for the notice and reports a result, the notice to show and whether the login may go on.
// Type 2 stops the login; type 1 lets it go on and hands the notice over; another type passes with
// a null notice. In each case the notice is persisted before success is called, so a receiver
// finds it already in the api data. If the manager is gone when the answer comes, neither block is
// called.
void RuzLoginAccMgr::_requestProhibitionWithSuccess(ProhibitionBlock success, FailedBlock failed)
{
    Json::Value params(Json::objectValue);
    params["version"] = ShortVersion();
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::requestWithUrl(
        kProhibitionPath, 0, std::nullopt, params, false,
        [weak, success](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            if (!self) return;
            RuzProhibitionModelPtr notice = noticeFromProhibitionAnswer(reply);
            if (!notice) {
                ApiLogInfo(std::string(kTag) + " prohibition 校验完成，无封停");
                self->_persistProhibitionNoticeFromAPI(nullptr);
                if (success) success(RuzLogonCheckResultPass, nullptr, true);
                return;
            }
            self->_persistProhibitionNoticeFromAPI(notice);
            if (notice->ruzProhibitionType == 2) {
                ApiLogWarning(std::string(kTag) + " prohibition 强制封停(type=2)，id=" + notice->prohibitionid);
                if (success) success(RuzLogonCheckResultForceProhibition, notice, false);
            } else if (notice->ruzProhibitionType == 1) {
                ApiLogInfo(std::string(kTag) + " prohibition 预告封停，id=" + notice->prohibitionid + "，继续登录，结束后展示");
                if (success) success(RuzLogonCheckResultPassWithProhibitionNotice, notice, true);
            } else if (success) {
                success(RuzLogonCheckResultPass, nullptr, true);
            }
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            if (failed) failed(code, message, result);
        });
}

// Sends otp/check in two steps, as the request carries the MQTT client id: the id is set up first,
// and a failure there ends in the failed block with no check sent. A missing token or client id
// travels as an empty string. An answer that is not an object counts as RuzLogonCheckResultFailed
// and arrives through success, not through failed.
void RuzLoginAccMgr::_requestOtpCheckWithToken(const std::optional<std::string>& token, LogonCheckComplete success,
                                               FailedBlock failed)
{
    const std::string checkToken = token.value_or("");
    RuzMqttUtility::shared()->initializeClientidSuccess(
        [checkToken, success, failed](const std::optional<std::string>& clientId) {
            RuzApiMgr::checkOtpWithToken(
                checkToken, RuzVerify::getMacAddress(), clientId.value_or(""), "",
                [success](int64_t, const Json::Value& reply) {
                    if (!reply.isObject()) {
                        if (success) success(RuzLogonCheckResultFailed, Json::Value());
                        return;
                    }
                    const int64_t mapped = _mapOtpTypeToCheckResult(reply["type"]);
                    ApiLogInfo(std::string(kTag) + " otp/check 成功，type=" +
                               (reply["type"].isInt64() ? std::to_string(reply["type"].asInt64()) : "-") +
                               ", mapped=" + std::to_string(mapped));
                    if (success) success(mapped, reply);
                },
                failed);
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            if (failed) failed(code, message, result);
        });
}

// Runs the prohibition request first and otp/check after it, so a forced prohibition, or a failure
// to learn about one, ends the check before the second factor is asked. A missing token or network
// ends it before any request, each with its own result.
void RuzLoginAccMgr::checkAfterTokenWithLogonModel(RuzAccLogonModelPtr model, LogonCheckComplete complete,
                                                   RefreshFailure failed)
{
    // Early results are queued on the main queue, so the caller gets them after this method has
    // returned, as it would the answer to a request.
    auto done = [complete](int64_t result, const Json::Value& payload) {
        MainQueue::Async([complete, result, payload] {
            if (complete) complete(result, payload);
        });
    };
    if (!HasToken(model)) {
        ApiLogWarning(std::string(kTag) + " token 为空，无法执行登录校验");
        done(RuzLogonCheckResultNoToken, Json::Value());
        return;
    }
    if (!RuzReachability::isReachable()) {
        ApiLogWarning(std::string(kTag) + " 网络不可达，跳过登录校验请求");
        done(RuzLogonCheckResultNoNetwork, Json::Value());
        return;
    }
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    // A failed request calls both blocks, failed first and then complete with
    // RuzLogonCheckResultFailed. A caller that passes both must not end its login twice. The code
    // is resolved through serverCode, so log and caller see the same number.
    auto reportFailure = [complete, failed](const char* what, int64_t layerCode, const std::string& message,
                                            const Json::Value& result) {
        const int64_t code = serverCode(layerCode, result);
        ApiLogError(std::string(kTag) + " " + what + "，" + CodeLine(code, message));
        if (failed) failed(code, message, result);
        if (complete) complete(RuzLogonCheckResultFailed, result);
    };
    _requestProhibitionWithSuccess(
        [weak, model, complete, reportFailure](int64_t result, RuzProhibitionModelPtr notice, bool goOn) {
            auto self = weak.lock();
            if (!self) return;
            if (!goOn) {
                // The payload is the notice itself, so the caller can show it without another
                // request.
                if (complete) complete(result, notice ? notice->dictionary() : Json::Value());
                return;
            }
            self->_requestOtpCheckWithToken(
                std::nullopt,
                [weak, model, complete](int64_t mapped, const Json::Value& answer) {
                    // The note is taken before complete runs, so a caller that asks
                    // logonCheckPassed() from its block sees the new state. The model noted is the
                    // one the check began with, even if the manager has taken another since.
                    if (auto s = weak.lock(); s && (mapped == 0 || mapped == 2)) s->noteLogonCheck(model, mapped);
                    if (complete) complete(mapped, answer);
                },
                [reportFailure](int64_t code, const std::string& message, const Json::Value& r) {
                    reportFailure("otp/check 失败", code, message, r);
                });
        },
        [reportFailure](int64_t code, const std::string& message, const Json::Value& r) {
            reportFailure("prohibition 校验失败", code, message, r);
        });
}

// Repeats otp/check with the token of a finished second factor. The prohibition request is not
// made again. The model's token is a precondition here and is not what gets sent; the request
// carries otpCheckToken.
void RuzLoginAccMgr::confirmOtpCheckWithToken(const std::string& otpCheckToken, RuzAccLogonModelPtr model,
                                              LogonCheckComplete success, FailedBlock failed)
{
    auto done = [success](int64_t result) {
        MainQueue::Async([success, result] {
            if (success) success(result, Json::Value());
        });
    };
    if (!HasToken(model)) {
        ApiLogWarning(std::string(kTag) + " confirmOtpCheck token 为空");
        done(RuzLogonCheckResultNoToken);
        return;
    }
    if (otpCheckToken.empty()) {
        ApiLogWarning(std::string(kTag) + " confirmOtpCheck 参数 otpCheckToken 为空");
        done(RuzLogonCheckResultFailed);
        return;
    }
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    _requestOtpCheckWithToken(
        otpCheckToken,
        [weak, model, success](int64_t mapped, const Json::Value& answer) {
            if (auto s = weak.lock(); s && mapped == 0) s->noteLogonCheck(model, mapped);
            if (success) success(mapped, answer);
        },
        [failed](int64_t layerCode, const std::string& message, const Json::Value& result) {
            const int64_t code = serverCode(layerCode, result);
            ApiLogError(std::string(kTag) + " confirmOtpCheck 调用失败，" + CodeLine(code, message));
            if (failed) failed(code, message, result);
        });
}

// Checks an existing login once the network is back: otp/check without the prohibition request,
// then a reload of the post-logon data. A failed check calls failed and then complete(false).
void RuzLoginAccMgr::checkAccountStatusForNetworkRecoveryWithLogonModel(RuzAccLogonModelPtr model,
                                                                        std::function<void(bool passed)> complete,
                                                                        FailedBlock failed)
{
    auto no = [complete] {
        MainQueue::Async([complete] {
            if (complete) complete(false);
        });
    };
    if (!HasToken(model)) {
        ApiLogWarning(std::string(kTag) + " token 为空，无法执行账号状态检查");
        no();
        return;
    }
    if (!RuzReachability::isReachable()) {
        ApiLogWarning(std::string(kTag) + " 网络不可达，跳过账号状态检查");
        no();
        return;
    }
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    _requestOtpCheckWithToken(
        std::nullopt,
        [weak, model, complete](int64_t result, const Json::Value&) {
            auto self = weak.lock();
            if (!self) return;
            // This relies on the order of the enum: values from RuzLogonCheckResultOtpBindFirst
            // upwards are read as an unfinished second factor. A new result placed above it would
            // be treated so too.
            if (result >= RuzLogonCheckResultOtpBindFirst) {
                ApiLogInfo(std::string(kTag) + " 账号状态检查完成，OTP 中间状态: " + std::to_string(result));
                if (complete) complete(false);
                return;
            }
            if (result == 0 || result == 2) self->noteLogonCheck(model, result);
            self->queryPostLogonInfoWithSuccess(
                [complete](RuzAccApiDataPtr, const Json::Value&) {
                    ApiLogInfo(std::string(kTag) + " 账号状态检查完成，数据已刷新");
                    if (complete) complete(true);
                },
                [complete](int64_t, const std::string& message, const Json::Value&) {
                    ApiLogWarning(std::string(kTag) + " 账号状态检查成功，但数据刷新失败: " + message);
                    // The account check is already done here, so a failed reload is logged and
                    // still reported as passed.
                    if (complete) complete(true);
                });
        },
        [complete, failed](int64_t code, const std::string& message, const Json::Value& result) {
            ApiLogError(std::string(kTag) + " 账号状态检查失败，" + CodeLine(code, message));
            if (failed) failed(code, message, result);
            if (complete) complete(false);
        });
}

// Keeps the model a check passed for; a result other than 0 or 2 clears it. The lock is shared
// with logonCheckPassed, which reads the same field.
void RuzLoginAccMgr::noteLogonCheck(const RuzAccLogonModelPtr& model, int64_t result)
{
    std::lock_guard g(mu_);
    checkedModel_ = result == 0 || result == 2 ? model : nullptr;
}

bool RuzLoginAccMgr::logonCheckPassed() const
{
    // The held model is replaced whenever a token is renewed; the logon is
    // the same while the account and its way of logging on are.
    std::lock_guard g(mu_);
    // The token tested is that of the current model, not of the checked one. A renewed token under
    // the same name and type keeps the answer true; another account, another logon type or an
    // emptied token makes it false without the note being cleared.
    return checkedModel_ && model_ && checkedModel_->accountName == model_->accountName &&
           checkedModel_->logonType == model_->logonType && !model_->uidAccessToken().empty();
}
