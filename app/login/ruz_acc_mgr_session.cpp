// Session persistence (the current account, the history and the daemon's
// tokens), the three logouts and the read accessors.
#include "app/api/api_log.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"

namespace {
constexpr const char* kPersistTag = "[RuzAccMgr+SessionPersistence]";
constexpr const char* kLogoutTag = "[RuzAccMgr+Logout]";

// A null model and an empty name both come out as "-", so persistLogonModel can write its first
// log line before it checks the pointer.
std::string NameOr(const RuzAccLogonModelPtr& m) { return m && !m->accountName.empty() ? m->accountName : "-"; }

// The longest result is "0x", sixteen hex digits and the terminator, 19 bytes, so it fits the
// buffer. For example, 5 gives "0x5". The cast matches %llx on platforms where uint64_t is
// unsigned long.
std::string Hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}
}  // namespace

// The text is used for logging here and decides nothing. An unknown reason still returns a
// literal, because the caller appends the result to a std::string and a null pointer would break
// that.
const char* RuzLoginAccMgr::persistReasonName(int64_t reason)
{
    switch (reason) {
    case RuzPersistReasonTokenRefresherUid: return "token-refresher-uid-after-save";
    case RuzPersistReasonTokenRefresherZovo: return "token-refresher-zovo-after-save";
    case RuzPersistReasonLoginFlowReady: return "login-flow-ready";
    case RuzPersistReasonLoginFlowOtpConfirm: return "login-flow-otp-confirm-ready";
    case RuzPersistReasonLoginFlowResume: return "login-flow-resume-interrupted-ready";
    case RuzPersistReasonResetOriginalPwd: return "reset-original-pwd";
    case RuzPersistReasonInfoQueryFieldMerge: return "info-query-field-merge";
    case RuzPersistReasonOtpVerifyBind: return "otp-verify-bind";
    case RuzPersistReasonOtpVerifyAuthorize: return "otp-verify-authorize";
    default: return "persist-reason-unknown";
    }
}

// The options are independent bits, so one call can write the current account, the history and the
// daemon's tokens, in that order. With no bit set only the log line is produced. The model passed
// in does not become the manager's current one; a caller who wants that must set it separately.
void RuzLoginAccMgr::persistLogonModel(RuzAccLogonModelPtr model, int64_t reason, uint64_t options)
{
    ApiLogInfo(std::string(kPersistTag) + " begin reason=" + persistReasonName(reason) + " options=" + Hex(options) +
               " modelAccount=" + NameOr(model));
    if (!model) return;
    if (options & RuzPersistOptionCurrentAccount) RuzCurrentAccountStorage::saveCurrentAccount(model);
    if (options & RuzPersistOptionHistory) shared()->uploadLogonModelToHistory(model);
    // The service bit alone is not enough: a model without a uid access token leaves the daemon
    // with the tokens it has. The zovo token plays no part in the condition.
    if ((options & RuzPersistOptionService) && !model->uidAccessToken().empty()) {
        ApiLogInfo(std::string(kPersistTag) + " macOS RPC ChangeTokenInfo，account=" + NameOr(model));
        RuzRpcVpnManager::rpcvpnEvent_ChangeTokenInfo(model->token, model->zovo_token);
    }
}

void RuzLoginAccMgr::persistCurrentLogonModelForReason(int64_t reason, uint64_t options)
{
    persistLogonModel(logonModel(), reason, options);
}

// Both variants drop the API data and the noted logon check; they differ in what is left of the
// account. A clean logout removes the named account and the stored current one, the other saves a
// reduced copy of the model.
void RuzLoginAccMgr::logoutWithCleanCache(bool clean, const std::string& message)
{
    ApiLogInfo(std::string(kLogoutTag) + " L" + std::to_string(__LINE__) + " 登出 cleanCache=" + (clean ? "1" : "0"));
    RuzLoginFlowCoordinator::shared()->resetToIdle();
    // Taken before the model is replaced. The shared pointer keeps the old model alive while its
    // name is used for the deletion or its fields are copied.
    const RuzAccLogonModelPtr held = logonModel();
    const std::string name = held->accountName;
    setApiData(nullptr);
    noteLogonCheck(nullptr, RuzLogonCheckResultFailed);
    if (clean) {
        if (!name.empty()) deleteAccount(name);
        setLogonModel(nullptr);
        RuzCurrentAccountStorage::clearCurrentAccount();
    } else {
        // The identity stays for the login form; password and tokens go.
        auto kept = std::make_shared<RuzAccLogonModel>();
        // Only the fields listed here survive; everything else starts at the defaults of a new
        // model. A field added to the model later is lost at this logout unless it is copied here
        // as well.
        kept->accountName = held->accountName;
        kept->mobile = held->mobile;
        kept->logonType = held->logonType;
        kept->memo = held->memo;
        kept->thirdPlform_memo = held->thirdPlform_memo;
        kept->oauth_code = held->oauth_code;
        kept->account_identity = held->account_identity;
        // The stored value is copied rather than the result of uistatus(), which uiStatus and
        // isAdmin read.
        kept->setUistatus(held->storedUistatus());
        kept->accountLevel = held->accountLevel;
        kept->networkName = held->networkName;
        kept->logonSuccessDate = held->logonSuccessDate;
        kept->logonSuccess = false;
        setLogonModel(kept);
        RuzCurrentAccountStorage::saveCurrentAccount(kept);
    }
    // The state changes last, so whatever reacts to it finds the model and the storage already in
    // their logged-out form.
    _setAccountState(kLoggedOut, message);
}

// Unlike logoutWithCleanCache, this edits the held model instead of building a reduced one, so all
// fields outside the update below keep their values.
void RuzLoginAccMgr::logoutSessionPreservingAccountWithMessage(const std::string& message)
{
    ApiLogInfo(std::string(kLogoutTag) + " L" + std::to_string(__LINE__) + " 被动登出（保留完整账号缓存）");
    RuzLoginFlowCoordinator::shared()->resetToIdle();
    setApiData(nullptr);
    noteLogonCheck(nullptr, RuzLogonCheckResultFailed);
    if (!logonModel()->accountName.empty()) {
        // The account stays for the next sign-in, its tokens do not: a logout
        // the provider pushes ends the session they belong to.
        updateLogonModel([](RuzAccLogonModel& m) {
            m.logonSuccess = false;
            m.token = nullptr;
            m.zovo_token = nullptr;
        });
        // Read again after the update, so that the storage and the history both receive the model
        // without its tokens.
        RuzAccLogonModelPtr m = logonModel();
        RuzCurrentAccountStorage::saveCurrentAccount(m);
        uploadLogonModelToHistory(m);
    } else {
        // Without an account name there is nothing to file in the history; only the
        // current-account record is written.
        RuzCurrentAccountStorage::saveCurrentAccount(logonModel());
    }
    _setAccountState(kLoggedOut, message);
}

// True means that the logout has been carried out, and a caller such as unbindWechatSuccess then
// stops its own handling. The session ends only if it was opened with the method being unbound:
// kind 0 logs out a WeChat logon but leaves a mobile one alone.
bool RuzLoginAccMgr::logoutIfNeededAfterThirdPartyUnbind(uint64_t kind, bool isZovoAccountUnbind)
{
    if (accountState() != kLoggedIn) return false;
    const RuzAccLogonModelPtr m = logonModel();
    const uint64_t type = m->logonType;
    const char* key = nullptr;
    switch (kind) {
    case 0:
        if (type != RuzLogonTypeWechat) return false;
        key = "LOGOUT_MESSAGE_UNBIND_WECHAT";
        break;
    case 1:
        if (type != RuzLogonTypeMobile && type != RuzLogonTypeQuick) return false;
        key = "LOGOUT_MESSAGE_UNBIND_MOBILE";
        break;
    case 2:
        if (type != 3) return false;
        key = "LOGOUT_MESSAGE_UNBIND_APPLE";
        break;
    default: return false;
    }
    // A zovo unbind ends the session only for account type 1. With kind 1, the flag set and
    // account type 2 the answer is false; with the flag clear the same account is logged out. Kind
    // 2 skips this test.
    if (kind != 2 && isZovoAccountUnbind && m->accountType() != 1) return false;
    ApiLogInfo(std::string(kLogoutTag) + " L" + std::to_string(__LINE__) + " 第三方解绑触发被动登出 kind=" +
               std::to_string(kind) + " isZovo=" + (isZovoAccountUnbind ? "1" : "0") +
               " logonType=" + std::to_string(type));
    logoutWithCleanCache(true, LocalizedString(key));
    return true;
}

// Clears the number in the API data only; the mobile held in the logon model stays.
void RuzLoginAccMgr::clearAccountMobile()
{
    updateApiData([](RuzAccApiData& data) { data.accountModel.mobile.clear(); });
}

// These accessors read the current model or API data on each call and return values, not
// references. They dereference both directly, so logonModel() and apiData() must yield an object
// even after a logout has set them to null.
bool RuzLoginAccMgr::isUidAccount() const { return logonModel()->accountType() == 2; }
bool RuzLoginAccMgr::isX1Account() const { return apiData()->serviceModel.typeId == 12; }
std::string RuzLoginAccMgr::accountName() const { return logonModel()->accountName; }
std::string RuzLoginAccMgr::displayName() const
{
    // The network name wins when there is one; otherwise the account name is shown.
    const std::string n = apiData()->accountModel.networkname;
    return n.empty() ? logonModel()->accountName : n;
}
std::string RuzLoginAccMgr::vpnId() const { return apiData()->accountModel.vpnid; }
std::string RuzLoginAccMgr::vpnid() const { return vpnId(); }
std::string RuzLoginAccMgr::networkName() const { return apiData()->accountModel.networkname; }
std::string RuzLoginAccMgr::networkId() const { return apiData()->accountModel.networkid; }
std::string RuzLoginAccMgr::uidToken() const { return logonModel()->uidAccessToken(); }
std::string RuzLoginAccMgr::zovoToken() const { return logonModel()->zovoAccessToken(); }
int64_t RuzLoginAccMgr::vpnStatus() const { return static_cast<int64_t>(apiData()->computedVpnState()); }
uint64_t RuzLoginAccMgr::serviceTypeId() const { return apiData()->serviceModel.typeId; }
std::string RuzLoginAccMgr::serviceIconType() const { return apiData()->serviceModel.icontype; }
std::string RuzLoginAccMgr::serviceExpiredTime() const { return apiData()->serviceModel.expiredtime; }
uint64_t RuzLoginAccMgr::uiStatus() const { return logonModel()->uistatus(); }
bool RuzLoginAccMgr::isAdmin() const { return logonModel()->uistatus() == 2; }
std::optional<RuzUserSvceExptipsModel> RuzLoginAccMgr::expiryTips() const { return apiData()->exptips; }
std::vector<RuzDeviceModel> RuzLoginAccMgr::devices() const { return apiData()->deviceList(); }

bool RuzLoginAccMgr::appleVerify()
{
    auto s = ProviderSettings::Current();
    const std::string fixed = s ? s->String("apple_verify_account") : std::string();
    // The test for an empty setting comes first: without it, a missing setting would match the
    // empty account name of a signed-out session.
    return !fixed.empty() && shared()->accountName() == fixed;
}
