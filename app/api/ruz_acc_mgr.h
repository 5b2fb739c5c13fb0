// What the web-API client needs of the account manager: the signed-in
// account, its two bearer tokens and its own API address, a token refresh and
// the forced logout. The login layer installs its manager here; until then an
// inert one answers "logged out, no account".
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/network_models.h"
#include "app/api/models/ruz_acc_api_data.h"
#include "app/api/models/ruz_acc_logon_model.h"

// Posted on the main queue whenever the account state changes, with the new
// state (0 logged out, 1 logging in, 2 logged in) under the key.
inline constexpr const char* RuzAccMgrAccountStateDidChangeNotification = "RuzAccMgrAccountStateDidChangeNotification";
inline constexpr const char* RuzAccMgrAccountStateUserInfoKey = "RuzAccMgrAccountStateUserInfoKey";
// Besides the new state (RuzAccMgrAccountStateUserInfoKey), a change names the
// previous state and, when there is one, its message.
inline constexpr const char* RuzAccMgrPreviousAccountStateUserInfoKey = "RuzAccMgrPreviousAccountStateUserInfoKey";
inline constexpr const char* RuzAccMgrAccountStateMessageUserInfoKey = "RuzAccMgrAccountStateMessageUserInfoKey";
// The post-logon data is loaded (object the manager); the failed requests
// (name to "code=%ld, message=%@") under the key, only when there are any.
inline constexpr const char* RuzAccMgrPostLoginDataReadyNotification = "RuzAccMgrPostLoginDataReadyNotification";
inline constexpr const char* RuzAccMgrFailedRequestsUserInfoKey = "RuzAccMgrFailedRequestsUserInfoKey";
// The post-logon data's prohibition notice is to be shown (object the manager).
inline constexpr const char* RuzAccMgrProhibitionRequiresPresentationNotification =
    "RuzAccMgrProhibitionRequiresPresentationNotification";



class RuzAccMgr {
public:
    using RefreshSuccess = std::function<void(RuzAccLogonModelPtr model)>;
    using RefreshFailure = std::function<void(int64_t code, const std::string& message, const Json::Value& reply)>;
    using PostLogonSuccess = std::function<void()>;
    // The logon check's result (0 or 2 pass, 1 forced prohibition, 3 to 8 a
    // second factor is needed, 9 no network, 10 no token, 11 check failed)
    // and the check's answer.
    using LogonCheckComplete = std::function<void(int64_t result, const Json::Value& answer)>;

    enum : int64_t { kLoggedOut = 0, kLoggingIn = 1, kLoggedIn = 2 };

    virtual ~RuzAccMgr() = default;

    // The application's account manager: the one the login layer installed,
    // else an inert one.
    static std::shared_ptr<RuzAccMgr> shared();
    static std::shared_ptr<RuzAccMgr> install(std::shared_ptr<RuzAccMgr> manager);

    // The current logon model; replaced whole, never changed in place.
    virtual RuzAccLogonModelPtr logonModel() const = 0;
    virtual bool isZovoAccount() const = 0;
    virtual int64_t accountState() const = 0;
    // The account's own API host (apiData.accountModel.apiaddress); may be empty.
    virtual std::string apiaddress() const = 0;
    virtual std::string userid() const = 0;
    // Exactly one block is called: at once on the caller's thread when there
    // is no logon model, else later on the main queue. Codes 600001 (network),
    // 600002 (refused or failed), 600003 (no token to refresh).
    virtual void refreshLogonTokens(RefreshSuccess success, RefreshFailure failed) = 0;
    // On the main queue.
    virtual void logoutWithCleanCache(bool clean, const std::string& message) = 0;

    // What the VPN service layer asks. The defaults are a manager that holds
    // no account: no VPN, no devops members, every operation failing.
    bool isLogon() const { return accountState() == kLoggedIn; }
    // The account may use the VPN now (the post-logon data's computed VPN state is 1).
    virtual bool isVpnAvailable() const { return false; }
    // Refreshes the post-logon information; one block, on the main queue
    // (600003 without a token).
    virtual void queryPostLogonInfo(PostLogonSuccess success, RefreshFailure failed);
    // The logon check of `model`; one block, on the main queue. Results 3
    // to 8 leave the account to the verification flow, which the manager
    // starts itself.
    virtual void checkAfterTokenWithLogonModel(RuzAccLogonModelPtr model, LogonCheckComplete complete,
                                               RefreshFailure failed);
    // The current logon passed its logon check (result 0 or 2), at sign-in
    // or at a later check of the same logon.
    virtual bool logonCheckPassed() const { return false; }
    // Re-logs the signed-in account on in place (tokens, logon check,
    // post-logon information, then the VPN); either block may be empty.
    // Without `connectInactiveVpn` a VPN that is not connected stays so.
    virtual void reLogon(PostLogonSuccess success, RefreshFailure failed, bool connectInactiveVpn = true);
    // The account record's network name when set, else the logon account name.
    virtual std::string displayName() const { return ""; }
    // The post-logon data's computed VPN state (0 before any data, 1 available).
    virtual int64_t vpnStatus() const { return 0; }
    // This client's virtual address in the account record; empty before logon.
    virtual std::string localIp() const { return ""; }
    // The VPN id of this client in the account record; empty before logon.
    virtual std::string vpnid() const { return ""; }
    // The devops accessors: the post-logon data's devops channel data (none
    // for a plan of another kind) and what it computes. Every list is empty,
    // never missing, without the data.
    virtual RuzAccDevopsChannelDataPtr devopsChannelData() const;
    // The account's maintenance-channel devices, in the answer's order.
    virtual std::vector<RuzDevopsModel> devopsMembers() const;
    bool hasDevopsMembers() const { return !devopsMembers().empty(); }
    std::vector<RuzDevopsModelPtr> devopsHardwareSortedMembers() const;
    std::vector<RuzDevopsModelPtr> devopsSoftwareSortedMembers() const;
    std::vector<RuzDevopsGroupedSection> devopsHardwareDisplaySections() const;
    std::vector<RuzDevopsGroupedSection> devopsSoftwareDisplaySections() const;
    std::vector<RuzDevopsDeviceGroupModel> devopsDeviceGroupList() const;
    std::vector<RuzDevopsVpnidGroupModel> devopsVpnidGroupList() const;
    std::vector<RuzDevopsOutlineNodePtr> devopsHardwareOutlineRoots() const;
    std::vector<RuzDevopsOutlineNodePtr> devopsSoftwareOutlineRoots() const;

    // What the system-state watcher asks. The defaults are a manager that
    // holds no account: no DNS model, nothing started, the check failing.
    // The DNS settings the network prescribes (the post-logon DNS answer);
    // none before it came.
    virtual std::optional<RuzDnsModel> dnsModel() const { return std::nullopt; }
    // The automatic logon with no blocks, after the network came back while logging in.
    virtual void autoLogonForNetworkRecovery() {}
    // The account-state check after the network came back: a failure calls
    // `failed` and then `complete` with NO. An answer that never came is a
    // `detail` object with the member "error_domain" (HttpError::detailObject).
    virtual void checkAccountStatusForNetworkRecovery(RuzAccLogonModelPtr model, std::function<void(bool passed)> complete,
                                                      RefreshFailure failed);
    static bool IsErrorObject(const Json::Value& detail)
    {
        return detail.isObject() && detail.isMember("error_domain");
    }
    // Puts `token` into the logon model, saves the model as the current
    // account and in the account history.
    virtual void adoptLogonToken(std::shared_ptr<const RuzAccTokenModel> token) { (void)token; }

    // What the main window asks. The defaults are a manager that holds no
    // account: nothing known, nothing to log on automatically, every request
    // failing on the main queue with 600003 (no token).
    using ApiSuccess = std::function<void(int64_t status, const Json::Value& reply)>;
    using LogonSuccess = std::function<void(RuzAccLogonModelPtr model)>;
    // (continue, the other device's name): a "change-device" answer.
    using OtpCheckBlock = std::function<void(std::function<void()> continueBlock, const std::string& clientName)>;
    using PromptMessageHandler = std::function<void(int64_t type, const Json::Value& args)>;
    virtual RuzAccApiDataPtr apiData() const { return nullptr; }
    virtual std::string accountName() const { return ""; }
    virtual std::string uidToken() const { return ""; }
    virtual std::string zovoToken() const { return ""; }
    virtual bool canPerformAutoLogon() const { return false; }
    virtual void restoreCachedLogonModelForLoginUIIfNeeded() {}
    virtual void autoLogonOnMacWithSuccess(std::function<void(bool completed, RuzAccLogonModelPtr model)> success,
                                           std::function<void(RuzAccLogonModelPtr model)> mcaRequiresUserInteraction,
                                           RefreshFailure failed);
    virtual void sendOtpVerifyMessageWithType(const std::string& type, ApiSuccess success, RefreshFailure failed);
    virtual void verifyOtpAuthorizeWithType(int64_t type, const std::string& code, OtpCheckBlock check,
                                            std::function<void()> success, RefreshFailure failed);
    virtual void logonWithWechatCode(const std::string& code, const std::string& accountIdentity,
                                     const std::string& prefillAccountName, LogonSuccess success,
                                     RefreshFailure failed);
    virtual void logonWithOverseasOAuthCode(const std::string& code, LogonSuccess success, RefreshFailure failed);
    virtual void getWechatBindInfo(ApiSuccess success, RefreshFailure failed);
    // The official account's QR code ({"url"}) and its unbinding (the new
    // state), with the maker-account token.
    virtual void getWechatAccountQrcode(ApiSuccess success, RefreshFailure failed);
    virtual void deleteWechatAccount(ApiSuccess success, RefreshFailure failed);
    // Where the manager's prompts (dialogs of the window's queue) go.
    virtual void setPromptMessageHandler(PromptMessageHandler handler) { (void)handler; }
    // The service type id of the post-logon data (0 without data).
    uint64_t serviceTypeId() const
    {
        auto data = apiData();
        return data ? data->serviceModel.typeId : 0;
    }
    void logout() { logoutWithCleanCache(false, ""); }

    // What the MQTT action dispatcher asks. The defaults are a manager that
    // holds no account: nothing to log out, no prompt handler.
    // Ends the session keeping the whole logon model, tokens included (an
    // empty message is none).
    virtual void logoutSessionPreservingAccountWithMessage(const std::string& message) { (void)message; }
    // After a credential was unbound (kinds 0 WeChat, 1 mobile number, 2
    // Apple; `isZovoAccountUnbind` for the maker account's): logs out when
    // the account signed in with that credential. YES when it logged out.
    virtual bool logoutIfNeededAfterThirdPartyUnbind(uint64_t kind, bool isZovoAccountUnbind)
    {
        (void)kind;
        (void)isZovoAccountUnbind;
        return false;
    }
    // The handler set by setPromptMessageHandler; empty when none.
    virtual PromptMessageHandler promptMessageHandler() const { return nullptr; }
    // Forgets the post-logon data's login-approval record (oathVerifyModel).
    virtual void clearOathVerifyModel() {}

    // What account security asks. After the bound mobile number was
    // unbound: publishes a copy of the post-logon data whose account record
    // has an empty `mobile` (the data stays immutable). The default holds no
    // data and does nothing.
    virtual void clearAccountMobile() {}

    // What the second-factor sheet asks besides the verify and push above.
    // The defaults fail on the main queue with 600003 (no token).
    // The authenticator's binding data of `authstring` (the reply's result).
    virtual void getOtpTokenInfoWithAuthstring(const std::string& authstring, ApiSuccess success,
                                               RefreshFailure failed);
    // Binds the authenticator with its first code; `check` asks for a change
    // of device, success comes after the verified token was applied.
    virtual void verifyBindOtpWithVerifycode(const std::string& verifycode, const std::string& authstring,
                                             OtpCheckBlock check, std::function<void()> success,
                                             RefreshFailure failed);

    // Posts RuzAccMgrAccountStateDidChangeNotification with `state`.
    static void postAccountStateDidChange(int64_t state);
};
