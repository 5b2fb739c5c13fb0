// Re-logon of the signed-in account in place: tokens renewed, the logon
// check repeated, the post-logon information reloaded, then the VPN brought
// in line with the refreshed session. One at a time in the process; a
// second call during a run is refused, not queued.
#include <mutex>

#include "app/api/api_log.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {
constexpr const char* kRelogonTag = "[RuzAccMgr+Relogon]";

// The running flag and its lock; the lock is never held across a request.
std::mutex& RelogonMutex()
{
    static std::mutex m;
    return m;
}
bool g_relogonRunning = false;

std::mutex& RelogonCheckSourceMutex()
{
    static std::mutex m;
    return m;
}
RuzLoginAccMgr::LogonCheckSource& RelogonCheckSource()
{
    static RuzLoginAccMgr::LogonCheckSource source;
    return source;
}

void RelogonLog(char level, int line, const std::string& words)
{
    const std::string text = std::string(kRelogonTag) + " L" + std::to_string(line) + " " + words;
    if (level == 'E')
        ApiLogError(text);
    else if (level == 'W')
        ApiLogWarning(text);
    else
        ApiLogInfo(text);
}

void RelogonFinish()
{
    std::lock_guard g(RelogonMutex());
    g_relogonRunning = false;
}

// Every outcome reaches its caller through the main queue, the message never nil.
void RelogonFail(const RuzLoginAccMgr::FailedBlock& failed, int64_t code, const std::string& message,
                 const Json::Value& result)
{
    if (!failed) return;
    MainQueue::Async([failed, code, message, result] { failed(code, message, result); });
}
}  // namespace

void RuzLoginAccMgr::setReLogonCheckSourceForTesting(LogonCheckSource source)
{
    std::lock_guard g(RelogonCheckSourceMutex());
    RelogonCheckSource() = std::move(source);
}

void RuzLoginAccMgr::reLogon(PostLogonSuccess success, RefreshFailure failed, bool connectInactiveVpn)
{
    reLogonWithSuccess(
        [success](RuzAccLogonModelPtr) {
            if (success) success();
        },
        std::move(failed), connectInactiveVpn);
}

void RuzLoginAccMgr::reLogonWithSuccess(LogonSuccess success, FailedBlock failed, bool connectInactiveVpn)
{
    if (RuzVpnManager::getVpnConnectStatus() == 1) {
        RelogonLog('I', __LINE__, "reLogon 跳过：VPN 连接中");
        RelogonFail(failed, 0, LocalizedString("RELOGIN_CONNECT_MESSAGE"), Json::Value());
        return;
    }
    {
        std::unique_lock g(RelogonMutex());
        if (g_relogonRunning) {
            g.unlock();
            RelogonLog('I', __LINE__, "reLogon 跳过：已在执行");
            RelogonFail(failed, 0, LocalizedString("RELOGIN_MESSAGE"), Json::Value());
            return;
        }
        g_relogonRunning = true;
    }
    RelogonLog('I', __LINE__, "reLogon 开始：refreshLogonTokens → checkAfterToken → queryPostLogonInfo");
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    refreshLogonTokens(
        [weak, success, failed, connectInactiveVpn](RuzAccLogonModelPtr model) {
            auto self = weak.lock();
            if (!self) {
                RelogonFail(failed, 0, "", Json::Value());
                RelogonFinish();
                return;
            }
            self->reLogonCheck(std::move(model), success, failed, connectInactiveVpn);
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            RelogonLog('E', __LINE__, "reLogon token 刷新失败 code=" + std::to_string(code) + " msg=" + message);
            RelogonFail(failed, code, message, result);
            RelogonFinish();
        });
}

void RuzLoginAccMgr::reLogonCheck(RuzAccLogonModelPtr model, LogonSuccess success, FailedBlock failed,
                                  bool connectInactiveVpn)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    // Step G: the run ends, then the caller hears of it with the model held then.
    auto succeed = [weak, success] {
        RelogonFinish();
        if (!success) return;
        MainQueue::Async([weak, success] {
            auto self = weak.lock();
            success(self ? self->logonModel() : nullptr);
        });
    };
    LogonCheckComplete complete = [weak, success, failed, connectInactiveVpn, succeed](int64_t result,
                                                                                      const Json::Value& payload) {
        switch (result) {
        case RuzLogonCheckResultPass:
        case RuzLogonCheckResultPassWithProhibitionNotice: {
            RelogonLog('I', __LINE__, "reLogon 校验通过，拉取登录后信息 result=" + std::to_string(result));
            auto self = weak.lock();
            if (!self) {
                succeed();
                return;
            }
            self->reLogonReload(success, failed, connectInactiveVpn);
            return;
        }
        case RuzLogonCheckResultNoNetwork:
            RelogonFail(failed, 600001, LocalizedString("当前网络不可用，请检查您的网络是否异常"), payload);
            RelogonFinish();
            return;
        case RuzLogonCheckResultNoToken:
            RelogonFail(failed, 600003, LocalizedString("VYNVPN_APIFACTORY_TOKEN_ERROR"), Json::Value());
            RelogonFinish();
            return;
        case RuzLogonCheckResultFailed:
            RelogonFail(failed, 600001, LocalizedString("LOGON_ERROR_RELOAD"), payload);
            RelogonFinish();
            return;
        case RuzLogonCheckResultForceProhibition: {
            // A prohibited account must not carry on as if signed in again:
            // its stored notice is shown and the session stays as it was.
            RelogonLog('W', __LINE__, "reLogon 校验结果为强制封停，展示封停提示");
            const void* sender = weak.lock().get();
            MainQueue::Async([sender] {
                NotificationCenter::Default().Post(RuzAccMgrProhibitionRequiresPresentationNotification, sender);
            });
            RelogonFail(failed, 0, LocalizedString("LOGON_ERROR_RELOAD"), payload);
            RelogonFinish();
            return;
        }
        default:
            RelogonLog('I', __LINE__, "reLogon 校验未进入拉数，result=" + std::to_string(result));
            succeed();
            return;
        }
    };
    FailedBlock checkFailed = [failed](int64_t code, const std::string& message, const Json::Value& result) {
        RelogonLog('E', __LINE__, "reLogon 校验请求失败 code=" + std::to_string(code) + " msg=" + message);
        RelogonFail(failed, code, message, result);
        RelogonFinish();
    };
    LogonCheckSource source;
    {
        std::lock_guard g(RelogonCheckSourceMutex());
        source = RelogonCheckSource();
    }
    if (source)
        source(std::move(model), std::move(complete), std::move(checkFailed));
    else
        checkAfterTokenWithLogonModel(std::move(model), std::move(complete), std::move(checkFailed));
}

void RuzLoginAccMgr::reLogonReload(LogonSuccess success, FailedBlock failed, bool connectInactiveVpn)
{
    (void)failed;  // the reload never makes the re-logon fail
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    auto finish = [weak, success, connectInactiveVpn] {
        // The VPN facade lives on the main thread; a reload that joined a
        // run in flight answers on the pipeline's queue.
        MainQueue::Async([weak, success, connectInactiveVpn] {
            auto self = weak.lock();
            if (self) self->reLogonVpnStep(connectInactiveVpn);
            RelogonFinish();
            if (success) success(self ? self->logonModel() : nullptr);
        });
    };
    queryPostLogonInfoWithSuccess(
        [finish](RuzAccApiDataPtr, const Json::Value& failedRequests) {
            const size_t count = failedRequests.isObject() ? failedRequests.size() : 0;
            RelogonLog('I', __LINE__, "reLogon 登录后信息拉取完成 failedCount=" + std::to_string(count));
            finish();
        },
        [finish](int64_t code, const std::string& message, const Json::Value&) {
            RelogonLog('W', __LINE__, "reLogon 登录后信息拉取失败 code=" + std::to_string(code) + " msg=" + message);
            finish();
        });
}

void RuzLoginAccMgr::reLogonVpnStep(bool connectInactiveVpn)
{
    if (!isLogon() || !isVpnAvailable()) {
        RelogonLog('I', __LINE__, "reLogon 跳过 VPN：未登录或组网不可用");
        return;
    }
    switch (RuzVpnManager::getVpnConnectStatus()) {
    case 2:
        RelogonLog('I', __LINE__, "reLogon VPN 已连接，触发 Core Relogin");
        RuzVpnManager::reconnectVpncore();
        return;
    case 1: RelogonLog('I', __LINE__, "reLogon 跳过 VPN：已在连接中"); return;
    default:
        if (!connectInactiveVpn) {
            // The service came back with automatic connect off: the user
            // left the VPN off, so a re-logon must not switch it on.
            RelogonLog('I', __LINE__, "reLogon 跳过 VPN：未连接，本次不发起组网连接");
            return;
        }
        RelogonLog('I', __LINE__, "reLogon VPN 未连接，发起组网连接");
        RuzVpnManager::startVpnConnect(false);
        return;
    }
}
