// An account manager for tests: holds a logon model and a state set by the
// test, records every refresh and logout it is asked for, and answers
// refreshes as scripted: with new tokens (from a supplier, such as the test
// peer), with a failure code, after a delay on the main queue, or never.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/api/ruz_acc_mgr.h"

class FakeAccMgr final : public RuzAccMgr {
public:
    enum class Refresh { kTokens, kFail, kNever };
    struct Logout {
        bool clean = false;
        std::string message;
        int64_t state_before = 0;
    };
    // New access tokens: (uid token, maker-account token); empty keeps one.
    using TokenSupplier = std::function<std::pair<std::string, std::string>()>;

    RuzAccLogonModelPtr logonModel() const override;
    bool isZovoAccount() const override;
    int64_t accountState() const override { return state_.load(); }
    std::string apiaddress() const override;
    std::string userid() const override { return "77"; }
    void refreshLogonTokens(RefreshSuccess success, RefreshFailure failed) override;
    void logoutWithCleanCache(bool clean, const std::string& message) override;

    void setLogonModel(RuzAccLogonModelPtr model);
    // A logged-in model with these tokens received now.
    void signIn(const std::string& uid_token, const std::string& zovo_token = "", int64_t state = kLoggedIn);
    void setAccountState(int64_t s) { state_.store(s); }
    void setZovoAccount(bool z) { zovo_.store(z); }
    void setApiAddress(std::string a);
    void scriptRefresh(Refresh how, int64_t delay_ms = 0, int64_t code = 600002, std::string message = "refused");
    void setTokenSupplier(TokenSupplier s);

    int refreshCalls() const { return refresh_calls_.load(); }
    std::vector<Logout> logouts() const;

private:
    mutable std::mutex mu_;
    RuzAccLogonModelPtr model_;
    std::atomic<int64_t> state_{kLoggedOut};
    std::atomic<bool> zovo_{false};
    std::string apiaddress_;
    Refresh how_ = Refresh::kTokens;
    int64_t delay_ms_ = 0;
    int64_t code_ = 600002;
    std::string message_ = "refused";
    TokenSupplier supplier_;
    std::atomic<int> refresh_calls_{0};
    std::vector<Logout> logouts_;
};
