// What the login screens ask of the account manager and of the service
// control, through two narrow interfaces so that a screen test can record
// which operation a button calls with what. The program installs the ones
// that forward to RuzLoginAccMgr::shared() and to the VPN facade
// (logon_screen_accounts_live.cpp, logon_screen_service_live.cpp); until then inert ones answer "logged out,
// nothing remembered" and fail every logon with a network error.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/ruz_acc_logon_model.h"

class LogonScreenAccounts {
public:
    // (code, message, result)
    using FailedBlock = std::function<void(int64_t code, const std::string& message, const Json::Value& result)>;
    using LogonSuccess = std::function<void(RuzAccLogonModelPtr model)>;

    virtual ~LogonScreenAccounts() = default;
    static std::shared_ptr<LogonScreenAccounts> shared();
    static std::shared_ptr<LogonScreenAccounts> Install(std::shared_ptr<LogonScreenAccounts> accounts);

    virtual int64_t accountState() const = 0;
    virtual RuzAccLogonModelPtr logonModel() const = 0;
    virtual void setLogonModel(RuzAccLogonModelPtr model) = 0;
    virtual std::vector<std::shared_ptr<RuzAccLogonModel>> cacheAccounts() const = 0;
    virtual bool hasDevopsMembers() const = 0;
    virtual void deleteAccount(const std::string& name) = 0;
    virtual void logout() = 0;
    virtual void logoutWithCleanCache(bool clean) = 0;
    virtual void restoreCachedLogonModelForLoginUIIfNeeded() = 0;
    // The overseas browser sign-in address (nothing on a failure).
    virtual void buildOAuthLoginURLWithCompletion(std::function<void(const std::optional<std::string>& url)> done) = 0;
    // The login flow's last logon-check context (null when none).
    virtual Json::Value lastLogonCheckContext() const = 0;
    virtual void autoLogonOnMacWithSuccess(std::function<void(bool completed, RuzAccLogonModelPtr model)> success,
                                           std::function<void(RuzAccLogonModelPtr model)> mca,
                                           FailedBlock failed) = 0;

    virtual void logonWithAccount(const std::string& account, const std::string& password, LogonSuccess success,
                                  FailedBlock failed) = 0;
    virtual void logonWithMobile(const std::string& mobile, const std::string& code,
                                 const std::string& accountIdentity, const std::string& prefillAccountName,
                                 LogonSuccess success, FailedBlock failed) = 0;
    virtual void logonWithWechatCode(const std::string& code, const std::string& accountIdentity,
                                     const std::string& prefillAccountName, LogonSuccess success,
                                     FailedBlock failed) = 0;
    virtual void logonWithQuickLoginPlatformToken(const std::string& token, const std::string& accountIdentity,
                                                  const std::string& prefillAccountName, LogonSuccess success,
                                                  FailedBlock failed) = 0;
    virtual void logonWithScanTokenData(const Json::Value& tokenData, LogonSuccess success, FailedBlock failed) = 0;
    virtual void logonWithGlobalAccount(const std::string& account, const std::string& password,
                                        LogonSuccess success, FailedBlock failed) = 0;
    virtual void logonWithChangeAccount(const std::string& accountName, LogonSuccess done) = 0;
    virtual void getUserAuthListWithCode(const std::string& code, std::function<void(const Json::Value& list)> success,
                                         std::function<void(int64_t code, const std::string& message)> failed) = 0;
    virtual void getUserAuthPageWithCode(const std::string& code, const std::string& sourceid,
                                         std::function<void(const Json::Value& page)> success,
                                         FailedBlock failed) = 0;
};

class LogonScreenService {
public:
    virtual ~LogonScreenService() = default;
    static std::shared_ptr<LogonScreenService> shared();
    static std::shared_ptr<LogonScreenService> Install(std::shared_ptr<LogonScreenService> service);

    // 0 inactive, 1 connecting, 2 connected.
    virtual int32_t getVpnConnectStatus() = 0;
    // The VPN goes down first; `complete` runs on the main queue.
    virtual void prepareForAccountSwitchWithComplete(std::function<void()> complete) = 0;
    // Tells the daemon the region in force.
    virtual void rpcvpnEvent_ConfigSetRegion() = 0;

    // The web-API calls and windows the screens start (RuzApiMgr, RuzShortLink,
    // RuzNewScenceManager): (status, reply data) or (code, message, reply).
    using ApiSuccess = std::function<void(int64_t status, const Json::Value& reply)>;
    using ApiFailure = std::function<void(int64_t code, const std::string& message, const Json::Value& reply)>;
    virtual void sendVerifyCodeWithMobile(const std::string& mobile, int64_t verifyType, ApiSuccess success,
                                          ApiFailure failure) = 0;
    virtual void getQRCodeWithSuccess(ApiSuccess success, ApiFailure failure) = 0;
    virtual void deleteQRCodeWithUrl(const std::string& url, const std::string& code, ApiSuccess success,
                                     ApiFailure failure) = 0;
    // The short link of `type` for the current region, or none.
    virtual void getShortLinkURL(int64_t type, std::function<void(const std::optional<std::string>& url)> done) = 0;
    virtual void openWechatLogin() = 0;
    virtual void openWeb(const std::string& url) = 0;
};

// The program's forwarding implementations (to the account manager and the
// VPN facade); installed once at start.
std::shared_ptr<LogonScreenAccounts> MakeLiveLogonScreenAccounts();
std::shared_ptr<LogonScreenService> MakeLiveLogonScreenService();
