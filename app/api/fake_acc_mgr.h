// An account manager for tests: holds a logon model and a state set by the
// test, records every refresh and logout it is asked for, and answers
// refreshes as scripted: with new tokens (from a supplier, such as the test
// peer), with a failure code, after a delay on the main queue, or never.
// The post-logon query, the logon check and the re-logon answer as scripted
// on the main queue and are counted.
#pragma once

#include <atomic>
#include <functional>
#include <map>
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
        // logoutSessionPreservingAccountWithMessage (the model kept whole).
        bool preserving = false;
    };
    struct UnbindQuestion {
        uint64_t kind = 0;
        bool zovo = false;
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
    bool isVpnAvailable() const override { return vpn_available_.load(); }
    std::string displayName() const override
    {
        std::lock_guard<std::mutex> g(mu_);
        return display_name_;
    }
    void setDisplayName(std::string name)
    {
        std::lock_guard<std::mutex> g(mu_);
        display_name_ = std::move(name);
    }
    int64_t vpnStatus() const override { return vpn_status_.load(); }
    void setVpnStatus(int64_t status) { vpn_status_.store(status); }
    // The post-logon data a test hands in (none until then).
    RuzAccApiDataPtr apiData() const override
    {
        std::lock_guard<std::mutex> g(mu_);
        return api_data_;
    }
    void setApiData(RuzAccApiDataPtr data)
    {
        std::lock_guard<std::mutex> g(mu_);
        api_data_ = std::move(data);
    }
    // Publishes a copy of the post-logon data with an empty mobile number; counted.
    void clearAccountMobile() override;
    int clearAccountMobileCalls() const { return clear_mobile_calls_.load(); }
    void queryPostLogonInfo(PostLogonSuccess success, RefreshFailure failed) override;
    void checkAfterTokenWithLogonModel(RuzAccLogonModelPtr model, LogonCheckComplete complete,
                                       RefreshFailure failed) override;
    void reLogon(PostLogonSuccess success, RefreshFailure failed, bool connectInactiveVpn = true) override;
    bool logonCheckPassed() const override { return check_passed_.load(); }
    std::string localIp() const override
    {
        std::lock_guard<std::mutex> g(mu_);
        return local_ip_;
    }
    void setLocalIp(std::string ip)
    {
        std::lock_guard<std::mutex> g(mu_);
        local_ip_ = std::move(ip);
    }
    RuzAccDevopsChannelDataPtr devopsChannelData() const override;
    std::optional<RuzDnsModel> dnsModel() const override
    {
        std::lock_guard<std::mutex> g(mu_);
        return dns_;
    }
    void autoLogonForNetworkRecovery() override { ++auto_logons_; }
    // Answers as scripted on the main queue (default: passed).
    void checkAccountStatusForNetworkRecovery(RuzAccLogonModelPtr model, std::function<void(bool passed)> complete,
                                              RefreshFailure failed) override;
    void adoptLogonToken(std::shared_ptr<const RuzAccTokenModel> token) override;

    void setDnsModel(std::optional<RuzDnsModel> m)
    {
        std::lock_guard<std::mutex> g(mu_);
        dns_ = std::move(m);
    }
    // The recovery check: passes, or fails with (code, detail) and then completes NO.
    void scriptRecoveryCheck(bool pass, int64_t code = 0, Json::Value detail = Json::Value());
    int autoLogons() const { return auto_logons_.load(); }
    int recoveryChecks() const { return recovery_checks_.load(); }
    int adoptedTokens() const { return adopted_.load(); }

    void setLogonModel(RuzAccLogonModelPtr model);
    // A logged-in model with these tokens received now.
    void signIn(const std::string& uid_token, const std::string& zovo_token = "", int64_t state = kLoggedIn);
    void setAccountState(int64_t s) { state_.store(s); }
    void setZovoAccount(bool z) { zovo_.store(z); }
    void setApiAddress(std::string a);
    void scriptRefresh(Refresh how, int64_t delay_ms = 0, int64_t code = 600002, std::string message = "refused");
    void setTokenSupplier(TokenSupplier s);
    // Sets the state and posts the state notification, as the manager does.
    void changeAccountState(int64_t s);
    void setVpnAvailable(bool v) { vpn_available_.store(v); }
    void setLogonCheckPassed(bool v) { check_passed_.store(v); }
    // Post-logon query: success, or failure with (code, message).
    void scriptPostLogon(bool succeed, int64_t code = 0, std::string message = "");
    // The logon check answers this result.
    void scriptLogonCheck(int64_t result) { check_result_.store(result); }
    // The devops accessors read this channel data (none: no devops plan).
    void setDevopsChannelData(RuzAccDevopsChannelDataPtr data);
    // Channel data holding `members` and no groups.
    void setDevopsMembers(std::vector<RuzDevopsModel> members);

    // The MQTT dispatcher's questions. The preserving logout is recorded in
    // logouts() (preserving set) and logs out; the unbind question is
    // recorded and answers as scripted (default NO), a YES logging out with
    // a clean cache as the manager does; the prompt handler is the one set;
    // the approval record's clearing is counted and clears it in apiData().
    void logoutSessionPreservingAccountWithMessage(const std::string& message) override;
    bool logoutIfNeededAfterThirdPartyUnbind(uint64_t kind, bool isZovoAccountUnbind) override;
    PromptMessageHandler promptMessageHandler() const override
    {
        std::lock_guard<std::mutex> g(mu_);
        return prompt_;
    }
    void setPromptMessageHandler(PromptMessageHandler handler) override
    {
        std::lock_guard<std::mutex> g(mu_);
        prompt_ = std::move(handler);
    }
    void clearOathVerifyModel() override;
    void scriptUnbindLogout(bool logsOut) { unbind_logs_out_.store(logsOut); }
    std::vector<UnbindQuestion> unbindQuestions() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return unbind_questions_;
    }
    int oathClears() const { return oath_clears_.load(); }
    std::string vpnid() const override
    {
        std::lock_guard<std::mutex> g(mu_);
        return vpnid_;
    }
    void setVpnid(std::string id)
    {
        std::lock_guard<std::mutex> g(mu_);
        vpnid_ = std::move(id);
    }

    int refreshCalls() const { return refresh_calls_.load(); }
    std::vector<Logout> logouts() const;
    int postLogonCalls() const { return post_logon_calls_.load(); }
    int logonCheckCalls() const { return check_calls_.load(); }
    // The model the last logon check was asked about.
    RuzAccLogonModelPtr lastCheckedModel() const;
    int reLogonCalls() const { return relogon_calls_.load(); }
    // The last re-logon's connectInactiveVpn.
    bool reLogonConnectsInactiveVpn() const { return relogon_connect_inactive_.load(); }

    // The second-factor actions ("sendOtpVerifyMessage", "verifyOtpAuthorize",
    // "getOtpTokenInfo", "verifyBindOtp"): each call is recorded and takes
    // the next scripted answer of its action (the last one repeats; none
    // scripted fails with 600003), on the main queue. A check answer asks
    // for a change of device naming `device`; its continue block is recorded
    // as the same action with `confirmed` set and takes the next answer.
    struct OtpAnswer {
        enum Kind { kSuccess, kFail, kCheck, kNever } kind = kSuccess;
        int64_t code = 0;
        std::string message;
        Json::Value reply;
        std::string device;
    };
    struct OtpCall {
        std::string action;
        std::string type;  // the verify type, or the push's message type
        std::string code;
        std::string authstring;
        bool confirmed = false;
    };
    void scriptOtp(const std::string& action, std::vector<OtpAnswer> answers);
    std::vector<OtpCall> otpCalls() const;
    void sendOtpVerifyMessageWithType(const std::string& type, ApiSuccess success, RefreshFailure failed) override;
    void verifyOtpAuthorizeWithType(int64_t type, const std::string& code, OtpCheckBlock check,
                                    std::function<void()> success, RefreshFailure failed) override;
    void getOtpTokenInfoWithAuthstring(const std::string& authstring, ApiSuccess success,
                                       RefreshFailure failed) override;
    void verifyBindOtpWithVerifycode(const std::string& verifycode, const std::string& authstring,
                                     OtpCheckBlock check, std::function<void()> success,
                                     RefreshFailure failed) override;

    // The official-account requests answer the same way, recorded under the
    // actions "getWechatBindInfo", "getWechatAccountQrcode" and
    // "deleteWechatAccount"; a status success stores the state in apiData()
    // before the callback, as the manager does.
    void getWechatBindInfo(ApiSuccess success, RefreshFailure failed) override;
    void getWechatAccountQrcode(ApiSuccess success, RefreshFailure failed) override;
    void deleteWechatAccount(ApiSuccess success, RefreshFailure failed) override;
    // Or, once set, sends them to the web API as the manager does (with the
    // maker-account token of signIn), still recording them.
    void forwardWechatToApi(bool forward) { wechat_to_api_.store(forward); }

private:
    void record(const OtpCall& call);
    void answerOtp(OtpCall call, ApiSuccess success, OtpCheckBlock check, RefreshFailure failed);
    std::map<std::string, std::vector<OtpAnswer>> otp_script_;
    std::map<std::string, size_t> otp_next_;
    std::vector<OtpCall> otp_calls_;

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
    std::atomic<bool> vpn_available_{false};
    std::atomic<bool> check_passed_{false};
    bool post_logon_ok_ = true;
    int64_t post_logon_code_ = 0;
    std::string post_logon_message_;
    std::atomic<int64_t> check_result_{0};
    RuzAccLogonModelPtr last_checked_;
    RuzAccDevopsChannelDataPtr devops_;
    std::string local_ip_;
    std::string display_name_;
    RuzAccApiDataPtr api_data_;
    std::atomic<int64_t> vpn_status_{0};
    std::optional<RuzDnsModel> dns_;
    bool recovery_pass_ = true;
    int64_t recovery_code_ = 0;
    Json::Value recovery_detail_;
    std::atomic<int> auto_logons_{0}, recovery_checks_{0}, adopted_{0};
    std::atomic<int> post_logon_calls_{0}, check_calls_{0}, relogon_calls_{0};
    std::atomic<bool> relogon_connect_inactive_{true};
    PromptMessageHandler prompt_;
    std::vector<UnbindQuestion> unbind_questions_;
    std::atomic<bool> unbind_logs_out_{false};
    std::atomic<int> oath_clears_{0};
    std::string vpnid_;
    std::atomic<int> clear_mobile_calls_{0};
    std::atomic<bool> wechat_to_api_{false};
};
