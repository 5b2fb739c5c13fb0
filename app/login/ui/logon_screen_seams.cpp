/*
 * Holds the process-wide accounts and service objects that the login screens reach through
 * shared(). Each interface has its own slot, a pointer guarded by a mutex; Install swaps the
 * pointer and hands back the previous one, while shared() fills an empty slot with an inert
 * object. The inert objects post their callbacks to the main queue instead of running them inside
 * the call, so a screen handles their answers the way it handles a reply that arrives later.
 */
#include "app/login/ui/logon_screen_seams.h"

#include <mutex>
#include <utility>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"

namespace {

// Nothing remembered, nobody signed in; every request fails as without network.
class InertAccounts final : public LogonScreenAccounts {
public:
    int64_t accountState() const override { return 0; }
    RuzAccLogonModelPtr logonModel() const override { return model_; }
    void setLogonModel(RuzAccLogonModelPtr model) override
    {
        // Null is replaced by an empty model. As model_ also starts out non-null and is written
        // only here, logonModel() never returns null from this class.
        model_ = model ? model : std::make_shared<const RuzAccLogonModel>();
    }
    std::vector<std::shared_ptr<RuzAccLogonModel>> cacheAccounts() const override { return {}; }
    bool hasDevopsMembers() const override { return false; }
    void deleteAccount(const std::string&) override {}
    void logout() override {}
    void logoutWithCleanCache(bool) override {}
    void restoreCachedLogonModelForLoginUIIfNeeded() override {}
    Json::Value lastLogonCheckContext() const override { return Json::Value(); }
    // Reports "no address" as nullopt. The callback is copied into the posted block because the
    // parameter is gone by the time the block runs, and it is tested first because calling an
    // empty std::function throws.
    void buildOAuthLoginURLWithCompletion(std::function<void(const std::optional<std::string>&)> done) override
    {
        MainQueue::Async([done] {
            if (done) done(std::nullopt);
        });
    }
    // The success and mca callbacks are dropped unused; only `failed` gets an answer.
    void autoLogonOnMacWithSuccess(std::function<void(bool, RuzAccLogonModelPtr)>,
                                   std::function<void(RuzAccLogonModelPtr)>, FailedBlock failed) override
    {
        fail(failed);
    }
    void logonWithAccount(const std::string&, const std::string&, LogonSuccess, FailedBlock failed) override
    {
        fail(failed);
    }
    void logonWithMobile(const std::string&, const std::string&, const std::string&, const std::string&, LogonSuccess,
                         FailedBlock failed) override
    {
        fail(failed);
    }
    void logonWithWechatCode(const std::string&, const std::string&, const std::string&, LogonSuccess,
                             FailedBlock failed) override
    {
        fail(failed);
    }
    void logonWithQuickLoginPlatformToken(const std::string&, const std::string&, const std::string&, LogonSuccess,
                                          FailedBlock failed) override
    {
        fail(failed);
    }
    void logonWithScanTokenData(const Json::Value&, LogonSuccess, FailedBlock failed) override { fail(failed); }
    void logonWithGlobalAccount(const std::string&, const std::string&, LogonSuccess, FailedBlock failed) override
    {
        fail(failed);
    }
    // With no failure callback to call and no logon to report, `done` is dropped and never runs.
    void logonWithChangeAccount(const std::string&, LogonSuccess) override {}
    void getUserAuthListWithCode(const std::string&, std::function<void(const Json::Value&)>,
                                 std::function<void(int64_t, const std::string&)> failed) override
    {
        // Posts its own block because this callback takes two arguments, while fail() expects the
        // three-argument FailedBlock.
        MainQueue::Async([failed] {
            if (failed) failed(500, LocalizedString("NETWORK_ERROR_DESTRIBUTION"));
        });
    }
    void getUserAuthPageWithCode(const std::string&, const std::string&, std::function<void(const Json::Value&)>,
                                 FailedBlock failed) override
    {
        fail(failed);
    }

private:
    // The one failure answer of the logon requests: code 500, the localized network text and a
    // null JSON result. The text is looked up when the block runs, not when the request is made.
    static void fail(const FailedBlock& failed)
    {
        MainQueue::Async([failed] {
            if (failed) failed(500, LocalizedString("NETWORK_ERROR_DESTRIBUTION"), Json::Value());
        });
    }
    RuzAccLogonModelPtr model_ = std::make_shared<const RuzAccLogonModel>();
};

class InertService final : public LogonScreenService {
public:
    int32_t getVpnConnectStatus() override { return 0; }
    void prepareForAccountSwitchWithComplete(std::function<void()> complete) override
    {
        // Completes instead of failing: there is no VPN to bring down here, so an account switch
        // waiting on this step can go on.
        MainQueue::Async([complete] {
            if (complete) complete();
        });
    }
    void rpcvpnEvent_ConfigSetRegion() override {}
    void sendVerifyCodeWithMobile(const std::string&, int64_t, ApiSuccess, ApiFailure failure) override
    {
        fail(failure);
    }
    void getQRCodeWithSuccess(ApiSuccess, ApiFailure failure) override { fail(failure); }
    void deleteQRCodeWithUrl(const std::string&, const std::string&, ApiSuccess, ApiFailure failure) override
    {
        fail(failure);
    }
    void getShortLinkURL(int64_t, std::function<void(const std::optional<std::string>&)> done) override
    {
        MainQueue::Async([done] {
            if (done) done(std::nullopt);
        });
    }
    void openWechatLogin() override {}
    void openWeb(const std::string&) override {}

private:
    static void fail(const ApiFailure& failure)
    {
        MainQueue::Async([failure] {
            if (failure) failure(500, LocalizedString("NETWORK_ERROR_DESTRIBUTION"), Json::Value());
        });
    }
};

// `mu` guards `value`. A null `value` means that nothing is installed and no inert object has been
// made yet.
template <typename T>
struct Slot {
    std::mutex mu;
    std::shared_ptr<T> value;
};

// The inert object is created under the lock, so two threads making the first call get the same
// one. The returned copy keeps its object alive even if Put replaces it a moment later. `Inert`
// can't be deduced from the argument, so callers name both types.
template <typename T, typename Inert>
std::shared_ptr<T> Get(Slot<T>& slot)
{
    std::lock_guard g(slot.mu);
    if (!slot.value) slot.value = std::make_shared<Inert>();
    return slot.value;
}

// Returns the previous object so that a test can put it back afterwards; it is null if the slot
// was still empty. Passing null empties the slot, and the next Get then makes a fresh inert
// object.
template <typename T>
std::shared_ptr<T> Put(Slot<T>& slot, std::shared_ptr<T> next)
{
    std::lock_guard g(slot.mu);
    return std::exchange(slot.value, std::move(next));
}

Slot<LogonScreenAccounts>& AccountsSlot()
{
    // A function-local static is built on first use, so shared() and Install also work when called
    // during another file's static initialization.
    static Slot<LogonScreenAccounts> s;
    return s;
}

Slot<LogonScreenService>& ServiceSlot()
{
    static Slot<LogonScreenService> s;
    return s;
}

}  // namespace

std::shared_ptr<LogonScreenAccounts> LogonScreenAccounts::shared() { return Get<LogonScreenAccounts, InertAccounts>(AccountsSlot()); }

std::shared_ptr<LogonScreenAccounts> LogonScreenAccounts::Install(std::shared_ptr<LogonScreenAccounts> accounts)
{
    return Put(AccountsSlot(), std::move(accounts));
}

std::shared_ptr<LogonScreenService> LogonScreenService::shared() { return Get<LogonScreenService, InertService>(ServiceSlot()); }

std::shared_ptr<LogonScreenService> LogonScreenService::Install(std::shared_ptr<LogonScreenService> service)
{
    return Put(ServiceSlot(), std::move(service));
}
