// The program's side of the login screens' accounts seam: the shared
// account manager. Kept in its own file so that the screens' tests, which
// install recording fakes, never link the account manager's operations.
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/login/ruz_overseas_oauth_service.h"
#include "app/login/ui/logon_screen_seams.h"

namespace {

// Keeps no state of its own. Each call looks up the shared manager or coordinator again, or uses
// the OAuth service's static function, so any two instances behave alike and one may replace the
// other at any time.
class LiveAccounts final : public LogonScreenAccounts {
public:
    // Returns the pointer by value, so the temporary in each `m()->...` call holds a reference to
    // the manager until that call has returned.
    static std::shared_ptr<RuzLoginAccMgr> m() { return RuzLoginAccMgr::shared(); }
    int64_t accountState() const override { return m()->accountState(); }
    RuzAccLogonModelPtr logonModel() const override { return m()->logonModel(); }
    void setLogonModel(RuzAccLogonModelPtr model) override { m()->setLogonModel(std::move(model)); }
    std::vector<std::shared_ptr<RuzAccLogonModel>> cacheAccounts() const override { return m()->cacheAccounts(); }
    bool hasDevopsMembers() const override { return m()->hasDevopsMembers(); }
    void deleteAccount(const std::string& name) override { m()->deleteAccount(name); }
    void logout() override { m()->logout(); }
    void logoutWithCleanCache(bool clean) override { m()->logoutWithCleanCache(clean); }
    void restoreCachedLogonModelForLoginUIIfNeeded() override { m()->restoreCachedLogonModelForLoginUIIfNeeded(); }
    // Goes straight to the OAuth service, not through the account manager, so m() plays no part in
    // building the address.
    void buildOAuthLoginURLWithCompletion(std::function<void(const std::optional<std::string>&)> done) override
    {
        RuzOverseasOAuthService::buildOAuthLoginURLWithCompletion(std::move(done));
    }
    // The context belongs to the flow coordinator, which is why this is read there while the other
    // state queries go to the account manager.
    Json::Value lastLogonCheckContext() const override
    {
        return RuzLoginFlowCoordinator::shared()->lastLogonCheckContext();
    }
    // Three callbacks travel on in the order success, mca, failed. Which one runs is decided by
    // the manager; nothing is wrapped or answered here.
    void autoLogonOnMacWithSuccess(std::function<void(bool, RuzAccLogonModelPtr)> success,
                                   std::function<void(RuzAccLogonModelPtr)> mca, FailedBlock failed) override
    {
        m()->autoLogonOnMacWithSuccess(std::move(success), std::move(mca), std::move(failed));
    }
    void logonWithAccount(const std::string& account, const std::string& password, LogonSuccess success,
                          FailedBlock failed) override
    {
        m()->logonWithAccount(account, password, std::move(success), std::move(failed));
    }
    // The shorter overload is taken only when identity and prefill are both empty. With identity
    // "" and prefill "bob" the longer one runs and receives the empty identity as it is. Only one
    // branch executes, so the callbacks are moved from once.
    void logonWithMobile(const std::string& mobile, const std::string& code, const std::string& identity,
                         const std::string& prefill, LogonSuccess success, FailedBlock failed) override
    {
        // The form's own sign-in names no identity: only the conflict screen's does.
        if (identity.empty() && prefill.empty())
            m()->logonWithMobile(mobile, code, std::move(success), std::move(failed));
        else
            m()->logonWithMobile(mobile, code, identity, prefill, std::move(success), std::move(failed));
    }
    // Unlike the mobile and quick-login forms, this has no short variant: identity and prefill are
    // passed on even when both are empty.
    void logonWithWechatCode(const std::string& code, const std::string& identity, const std::string& prefill,
                             LogonSuccess success, FailedBlock failed) override
    {
        m()->logonWithWechatCode(code, identity, prefill, std::move(success), std::move(failed));
    }
    void logonWithQuickLoginPlatformToken(const std::string& token, const std::string& identity,
                                          const std::string& prefill, LogonSuccess success,
                                          FailedBlock failed) override
    {
        // The same rule as in logonWithMobile: a single non-empty value among identity and prefill
        // is enough to choose the overload that carries both.
        if (identity.empty() && prefill.empty())
            m()->logonWithQuickLoginPlatformToken(token, std::move(success), std::move(failed));
        else
            m()->logonWithQuickLoginPlatformToken(token, identity, prefill, std::move(success), std::move(failed));
    }
    void logonWithScanTokenData(const Json::Value& data, LogonSuccess success, FailedBlock failed) override
    {
        m()->logonWithScanTokenData(data, std::move(success), std::move(failed));
    }
    void logonWithGlobalAccount(const std::string& account, const std::string& password, LogonSuccess success,
                                FailedBlock failed) override
    {
        m()->logonWithGlobalAccount(account, password, std::move(success), std::move(failed));
    }
    // The interface gives this operation a `done` callback but no failure callback, so a caller
    // has no error code or message to expect from it.
    void logonWithChangeAccount(const std::string& name, LogonSuccess done) override
    {
        m()->logonWithChangeAccount(name, std::move(done));
    }
    // The failure callback here takes only a code and a message, not the three-argument
    // FailedBlock that getUserAuthPageWithCode uses, so the two handlers can't be swapped.
    void getUserAuthListWithCode(const std::string& code, std::function<void(const Json::Value&)> success,
                                 std::function<void(int64_t, const std::string&)> failed) override
    {
        m()->getUserAuthListWithCode(code, std::move(success), std::move(failed));
    }
    void getUserAuthPageWithCode(const std::string& code, const std::string& sourceid,
                                 std::function<void(const Json::Value&)> success, FailedBlock failed) override
    {
        m()->getUserAuthPageWithCode(code, sourceid, std::move(success), std::move(failed));
    }
};

}  // namespace

// Builds a new object on each call and doesn't install it. It takes effect once the caller hands
// it to LogonScreenAccounts::Install.
std::shared_ptr<LogonScreenAccounts> MakeLiveLogonScreenAccounts() { return std::make_shared<LiveAccounts>(); }
