// The automatic logon at start: the stored account signs in again with its
// tokens (the daemon's when the VPN is up, else refreshed ones), or, with
// automatic logon off, asks whether a login approved on the bound phone
// (MCA) is possible.
#include "app/api/api_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {
constexpr const char* kTag = "[RuzAccMgr+AutoLogon]";

// A null model and an empty name both print as "-", so the log line still shows that the account
// was looked at.
std::string NameOr(const RuzAccLogonModelPtr& m) { return m && !m->accountName.empty() ? m->accountName : "-"; }

// Guards StatusSource(), which hands out a bare reference; both the setter and the pipeline take
// this lock before touching it.
std::mutex& SourceMutex()
{
    static std::mutex mu;
    return mu;
}
// Empty until a test sets it, and an empty function is what sends the pipeline to RuzVpnManager.
// Passing an empty source to the setter therefore restores the real query.
RuzLoginAccMgr::VpnStatusSource& StatusSource()
{
    static RuzLoginAccMgr::VpnStatusSource source;
    return source;
}

std::shared_ptr<RuzConfigurationModel> Settings() { return RuzConfigurationManager::defaultManager()->model(); }
}  // namespace

void RuzLoginAccMgr::setVpnStatusSourceForTesting(VpnStatusSource source)
{
    std::lock_guard g(SourceMutex());
    StatusSource() = std::move(source);
}

// Must work without an instance: callbacks use it after their weak pointer failed to lock, so a
// caller still hears an ending when the manager is gone. Code 0 with an empty message is the
// ending that carries no error of its own, such as no stored account.
void RuzLoginAccMgr::_invokeFailed(const FailedBlock& failed, int64_t code, const std::string& message,
                                   const Json::Value& result)
{
    if (failed) failed(code, message, result);
}

// Reads the stored account afresh, not the held model. A reset after the MCA check saves
// logonSuccess as false, so from then on this answers false even with the setting on.
bool RuzLoginAccMgr::canPerformAutoLogon() const
{
    auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    return stored && Settings()->autoLogon() && stored->logonSuccess;
}

void RuzLoginAccMgr::restoreCachedLogonModelForLoginUIIfNeeded()
{
    RuzAccLogonModelPtr held = logonModel();
    // Any one of the three already held wins, so what a logon in progress has filled in is not
    // overwritten by the stored account.
    if (!held->accountName.empty() || !held->mobile.empty() || !held->oauth_code.empty()) return;
    auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    if (!stored) return;
    setLogonModel(stored);
    ApiLogInfo(std::string(kTag) + " 登录页预填：从缓存恢复 account=" + NameOr(stored) +
               " type=" + std::to_string(stored->logonType));
}

// Picks one of four ways from the stored account: tokens when automatic logon may run, a plain
// reset on a private domain, the MCA question, or failed with code 0. Example: setting off,
// logonSuccessDate set, no private domain leads to the MCA question; the same without a date leads
// straight to failed.
void RuzLoginAccMgr::autoLogonOnMacWithSuccess(std::function<void(bool completed, RuzAccLogonModelPtr model)> success,
                                               std::function<void(RuzAccLogonModelPtr model)> mcaRequiresUserInteraction,
                                               FailedBlock failed)
{
    auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    if (!stored) {
        ApiLogInfo(std::string(kTag) + " 无缓存账号，跳过");
        _invokeFailed(failed, 0, "", Json::Value());
        return;
    }
    // Comes before the branches because the later steps read the held model: the refresh path, for
    // one, takes its uid token from logonModel().
    setLogonModel(stored);
    const bool cfgAuto = Settings()->autoLogon();
    // The date outlives logonSuccess: a reset clears the flag but normally keeps the date, which
    // is how an account that once completed a logon is still recognised here.
    const bool everCompleted = stored->logonSuccessDate.has_value();
    if (canPerformAutoLogon()) {
        ApiLogInfo(std::string(kTag) + " 勾选自动登录，跳过 check-login-type");
        _runAutologonBranchWhenEnabledWithSuccess(std::move(success), std::move(failed));
        return;
    }
    if (everCompleted) {
        if (Settings()->usePrivateDomain()) {
            ApiLogInfo(std::string(kTag) + " 私有化且未开自动登录，跳过 MCA");
            // Clears logonSuccess but keeps the date, so the next start with the setting off takes
            // this same way again.
            _macResetSessionAfterMca(true, false);
            _invokeFailed(failed, 0, "", Json::Value());
            return;
        }
        ApiLogInfo(std::string(kTag) + " 未开自动登录且曾完整登录，走 check-login-type");
        _macCheckLoginTypeWhenAutologonDisabledWithMcaUI(std::move(mcaRequiresUserInteraction), std::move(failed));
        return;
    }
    ApiLogInfo(std::string(kTag) + " 条件不满足 cfgAuto=" + (cfgAuto ? "1" : "0") +
               " everCompleted=" + (everCompleted ? "1" : "0"));
    _invokeFailed(failed, 0, "", Json::Value());
}

// Looks at the network at most twice: now, and once more after kAutoLogonNetworkRetryMs. Being
// reachable the second time runs the same pipeline; otherwise failed gets 600001 and no further
// timer is set.
void RuzLoginAccMgr::_runAutologonBranchWhenEnabledWithSuccess(AutoLogonSuccess success, FailedBlock failed)
{
    if (RuzReachability::isReachable()) {
        _dispatchMainAutologonPipelineWithSuccess(std::move(success), std::move(failed));
        return;
    }
    ApiLogInfo(std::string(kTag) + " 无网，" + std::to_string(kAutoLogonNetworkRetryMs / 1000) + "s 后再判一次");
    // The timer holds only a weak pointer, so a waiting retry does not keep the manager alive; the
    // callbacks are copied in and can still be told.
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    MainQueue::After(kAutoLogonNetworkRetryMs, [weak, success, failed] {
        auto self = weak.lock();
        if (!self) {
            _invokeFailed(failed, 0, "", Json::Value());
            return;
        }
        if (RuzReachability::isReachable()) {
            self->_dispatchMainAutologonPipelineWithSuccess(success, failed);
            return;
        }
        ApiLogWarning(std::string(kTag) + " 仍无网，结束自动登录");
        _invokeFailed(failed, 600001, LocalizedString("NETWORK_ERROR_DESTRIBUTION"), Json::Value());
    });
}

// Chooses where the token comes from. Only status 2 asks the daemon; every other status goes to
// the refresh, which is also where the daemon's path ends when it yields no usable token.
void RuzLoginAccMgr::_dispatchMainAutologonPipelineWithSuccess(AutoLogonSuccess success, FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    auto withStatus = [weak, success, failed](int32_t status) {
        auto self = weak.lock();
        if (!self) {
            _invokeFailed(failed, 0, "", Json::Value());
            return;
        }
        if (status == 2)
            self->_macRpcTokenOrFallbackRefreshThenCoordinatorWithSuccess(success, failed);
        else
            self->_refreshTokenThenCoordinatorWithSuccess(success, failed);
    };
    // Copied under the lock and called outside it: a source may answer at once or install another
    // source, and doing that with this non-recursive mutex held would deadlock.
    VpnStatusSource source;
    {
        std::lock_guard g(SourceMutex());
        source = StatusSource();
    }
    if (source)
        source(withStatus);
    else
        RuzVpnManager::getVpnConnectStatus(withStatus);
}

void RuzLoginAccMgr::_macRpcTokenOrFallbackRefreshThenCoordinatorWithSuccess(AutoLogonSuccess success,
                                                                             FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    // The daemon answers only over the RPC link whose peer passed the
    // acceptor's trust check (a root-owned daemon), and only with a token
    // equal to the one in its stored configuration.
    RuzRpcVpnManager::rpcvpnEvent_GetConfigWithJson([weak, success, failed](const Json::Value& config) {
        // The model is touched and the coordinator started on the main queue, not on whatever
        // thread the reply came in. The config is captured by value because the reference need not
        // outlast the RPC callback.
        MainQueue::Async([weak, success, failed, config] {
            auto self = weak.lock();
            if (!self) {
                _invokeFailed(failed, 0, "", Json::Value());
                return;
            }
            if (config.isObject()) {
                auto token = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(config));
                if (token->tokenAvailable()) {
                    self->updateLogonModel([&token](RuzAccLogonModel& m) { m.token = token; });
                    // Saved before the coordinator starts, so the stored account already has the
                    // daemon's token even if the pipeline then fails or is interrupted.
                    RuzCurrentAccountStorage::saveCurrentAccount(self->logonModel());
                    ApiLogInfo(std::string(kTag) + " RPC token 有效，进 Coordinator");
                    self->_startCoordinatorMappingToCallbacksWithSuccess(success, failed);
                    return;
                }
            }
            ApiLogInfo(std::string(kTag) + " RPC 无有效 token，改 refresh");
            self->_refreshTokenThenCoordinatorWithSuccess(success, failed);
        });
    });
}

void RuzLoginAccMgr::_refreshTokenThenCoordinatorWithSuccess(AutoLogonSuccess success, FailedBlock failed)
{
    // With no uid token there is nothing to refresh, so this ends with 600003 before any request
    // is made.
    if (logonModel()->uidAccessToken().empty()) {
        ApiLogError(std::string(kTag) + " token 为空");
        _invokeFailed(failed, 600003, "token 为空", Json::Value());
        return;
    }
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    // The coordinator starts only from the success handler; a refresh failure reaches the caller
    // with its code, message and result unchanged.
    refreshLogonTokens(
        [weak, success, failed](RuzAccLogonModelPtr) {
            auto self = weak.lock();
            if (!self) {
                _invokeFailed(failed, 0, "", Json::Value());
                return;
            }
            ApiLogInfo(std::string(kTag) + " token 已校验/刷新，进 Coordinator");
            self->_startCoordinatorMappingToCallbacksWithSuccess(success, failed);
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            ApiLogError(std::string(kTag) + " token 失败 code=" + std::to_string(code));
            _invokeFailed(failed, code, message, result);
        });
}

void RuzLoginAccMgr::_startCoordinatorMappingToCallbacksWithSuccess(AutoLogonSuccess success, FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzLoginFlowCoordinator::shared()->startPostLoginPipelineWithLogonModel(
        nullptr, [weak, success, failed](int64_t phase, const RuzOptionalError& error) {
            auto self = weak.lock();
            if (!self) {
                _invokeFailed(failed, 0, "", Json::Value());
                return;
            }
            self->_mapCoordinatorPhase(phase, error, success, failed);
        });
}

// Turns the coordinator's phase into the caller's two callbacks. An interrupted pipeline is
// reported through success with completed false, not through failed, so callers must read the
// flag. A failed phase without an error gives code 0 and an empty message.
void RuzLoginAccMgr::_mapCoordinatorPhase(int64_t phase, const RuzOptionalError& error,
                                          const AutoLogonSuccess& success, const FailedBlock& failed)
{
    switch (phase) {
    case RuzLoginFlowPhaseInterrupted:
        if (success) success(false, logonModel());
        break;
    case RuzLoginFlowPhaseCompleted:
        if (success) success(true, logonModel());
        break;
    case RuzLoginFlowPhaseFailed:
        _invokeFailed(failed, error ? error->code : 0, error ? error->localizedDescription : "", Json::Value());
        break;
    // A phase that is not an ending still answers failed, so the caller is not left waiting.
    default:
        ApiLogWarning(std::string(kTag) + " 非预期终态 phase=" + std::to_string(phase));
        _invokeFailed(failed, 0, "", Json::Value());
        break;
    }
}

void RuzLoginAccMgr::_macCheckLoginTypeWhenAutologonDisabledWithMcaUI(
    std::function<void(RuzAccLogonModelPtr model)> mca, FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::checkLogonMcaSupportWithSuccess(
        [weak, mca, failed](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            if (!self) {
                _invokeFailed(failed, 0, "", Json::Value());
                return;
            }
            const McaAnswer answer = readCheckLoginTypeAnswer(reply);
            // A reply that is no JSON object counts as no MCA: the session is reset with the date
            // kept, and failed is called.
            if (!answer.dictionary) {
                self->_macResetSessionAfterMca(true, false);
                _invokeFailed(failed, 0, "", Json::Value());
                return;
            }
            const std::string memo = answer.memo;
            // Stored whether or not MCA is offered; an empty memo leaves the held one alone.
            if (!memo.empty()) {
                self->updateLogonModel([&memo](RuzAccLogonModel& m) { m.memo = memo; });
                RuzCurrentAccountStorage::saveCurrentAccount(self->logonModel());
            }
            if (answer.mca) {
                // Without a callback nobody can ask the user, so this fails, but unlike the
                // refusals around it the session is not reset.
                if (!mca) {
                    ApiLogInfo(std::string(kTag) + " MCA 已支持但未提供 mcaRequiresUserInteraction 回调");
                    _invokeFailed(failed, 0, "", Json::Value());
                    return;
                }
                RuzAccLogonModelPtr model = self->logonModel();
                MainQueue::Async([mca, model] { mca(model); });
                return;
            }
            ApiLogInfo(std::string(kTag) + " check-login-type mca=NO，回落登录页（保留曾登录标记）");
            self->_macResetSessionAfterMca(true, false);
            _invokeFailed(failed, 0, "", Json::Value());
        },
        [weak, failed](int64_t layerCode, const std::string& message, const Json::Value& result) {
            // The comparison and the caller both use the code serverCode derives from the layer's
            // code and the result, not layerCode itself.
            const int64_t code = serverCode(layerCode, result);
            if (code == 401001)
                ApiLogWarning(std::string(kTag) + " MCA token 异常 code=" + std::to_string(code));
            else
                ApiLogInfo(std::string(kTag) + " MCA 失败 code=" + std::to_string(code) + " msg=" + message);
            // 401001 also drops the completed-logon date. At the next start everCompleted is then
            // false, so the MCA question is not asked again until a date is stored; any other code
            // keeps the date. If the manager is gone the reset is skipped, yet failed is still
            // called.
            if (auto self = weak.lock()) self->_macResetSessionAfterMca(true, code == 401001);
            _invokeFailed(failed, code, message, result);
        });
}

// Returns early for a non-object because looking up a member by name is only valid on an object or
// null. The mca field may be a bool or an integer: true and 1 give true, while 0, a missing field
// and the text "1" give false.
RuzLoginAccMgr::McaAnswer RuzLoginAccMgr::readCheckLoginTypeAnswer(const Json::Value& reply)
{
    McaAnswer a;
    if (!reply.isObject()) return a;
    a.dictionary = true;
    if (reply["memo"].isString()) a.memo = reply["memo"].asString();
    a.mca = reply["mca"].isBool() ? reply["mca"].asBool() : reply["mca"].isInt64() && reply["mca"].asInt64() != 0;
    return a;
}

// The flag is changed in the model first and the model saved after, so the reset survives a
// restart; the API data is then dropped, as it belonged to the session that ended.
void RuzLoginAccMgr::_macResetSessionAfterMca(bool reset, bool clearCompletedLoginDate)
{
    if (!reset) return;
    updateLogonModel([clearCompletedLoginDate](RuzAccLogonModel& m) {
        m.logonSuccess = false;
        if (clearCompletedLoginDate) m.logonSuccessDate.reset();
    });
    RuzCurrentAccountStorage::saveCurrentAccount(logonModel());
    setApiData(nullptr);
    ApiLogInfo(std::string(kTag) + " 已重置会话 logonSuccess=NO clearDate=" + (clearCompletedLoginDate ? "1" : "0"));
}
