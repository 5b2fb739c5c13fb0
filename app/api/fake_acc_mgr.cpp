/*
 * Stands in for the account manager in tests: setters and script methods load the answers, and the
 * manager's own calls count or record themselves and then play those answers back. A request
 * copies its script under mu_ when it is made, releases the lock, and answers through the main
 * queue, so rescripting does not alter an answer already queued. Callbacks run without mu_ held,
 * which lets them call back into this object, since std::mutex is not recursive. Flags and
 * counters are atomics, while models, strings and scripts are guarded by mu_. Published models are
 * replaced by changed copies rather than edited, so a pointer handed out earlier keeps its old
 * contents.
 */
#include "app/api/fake_acc_mgr.h"

#include <algorithm>

#include "app/api/ruz_api_mgr.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/runtime.h"

RuzAccLogonModelPtr FakeAccMgr::logonModel() const
{
    std::lock_guard<std::mutex> g(mu_);
    return model_;
}

bool FakeAccMgr::isZovoAccount() const { return zovo_.load(); }

std::string FakeAccMgr::apiaddress() const
{
    std::lock_guard<std::mutex> g(mu_);
    return apiaddress_;
}

void FakeAccMgr::setApiAddress(std::string a)
{
    std::lock_guard<std::mutex> g(mu_);
    apiaddress_ = std::move(a);
}

void FakeAccMgr::setLogonModel(RuzAccLogonModelPtr model)
{
    std::lock_guard<std::mutex> g(mu_);
    model_ = std::move(model);
}

// Builds a fresh model, so a token left empty here is absent afterwards even if the earlier model
// had one. The times are whole seconds: a clock of 1700000000999 ms gives 1700000000. The model is
// set before the state, so code that reacts to the new state finds its tokens, and no state
// notification is posted.
void FakeAccMgr::signIn(const std::string& uid, const std::string& zovo, int64_t state)
{
    const int64_t now = Runtime::Current()->WallClockMs() / 1000;
    auto m = std::make_shared<RuzAccLogonModel>();
    if (!uid.empty()) m->token = std::make_shared<RuzAccTokenModel>(uid, now);
    if (!zovo.empty()) m->zovo_token = std::make_shared<RuzAccTokenModel>(zovo, now);
    m->logonSuccess = true;
    m->logonSuccessDate = now;
    setLogonModel(m);
    state_.store(state);
}

void FakeAccMgr::scriptRefresh(Refresh how, int64_t delay_ms, int64_t code, std::string message)
{
    std::lock_guard<std::mutex> g(mu_);
    how_ = how;
    delay_ms_ = delay_ms;
    code_ = code;
    message_ = std::move(message);
}

void FakeAccMgr::setTokenSupplier(TokenSupplier s)
{
    std::lock_guard<std::mutex> g(mu_);
    supplier_ = std::move(s);
}

std::vector<FakeAccMgr::Logout> FakeAccMgr::logouts() const
{
    std::lock_guard<std::mutex> g(mu_);
    return logouts_;
}

// Every request is counted, including those that fail at once or are never answered. The
// missing-model failure comes first and is called directly on the caller's thread, before any
// delay and even when the script says kNever.
void FakeAccMgr::refreshLogonTokens(RefreshSuccess success, RefreshFailure failed)
{
    ++refresh_calls_;
    Refresh how;
    int64_t delay, code;
    std::string message;
    TokenSupplier supplier;
    RuzAccLogonModelPtr current;
    {
        std::lock_guard<std::mutex> g(mu_);
        how = how_, delay = delay_ms_, code = code_, message = message_, supplier = supplier_, current = model_;
    }
    if (!current) {
        if (failed) failed(600002, "no logon model", Json::Value());
        return;
    }
    if (how == Refresh::kNever) return;
    // The closure works on the values copied above, but it also holds this as a plain pointer, so
    // the object must outlive the queued answer.
    auto answer = [this, how, code, message, supplier, current, success, failed] {
        if (how == Refresh::kFail) {
            if (failed) failed(code, message, Json::Value());
            return;
        }
        // Starting from a copy of the model seen at the time of the call carries over whichever
        // token the supplier leaves empty, along with the other fields.
        auto next = std::make_shared<RuzAccLogonModel>(*current);
        const int64_t now = Runtime::Current()->WallClockMs() / 1000;
        // The supplier runs when the answer is due, not when the refresh is asked for, and without
        // the lock. With no supplier both tokens are empty, so the refresh succeeds and keeps the
        // old ones.
        std::pair<std::string, std::string> t = supplier ? supplier() : std::pair<std::string, std::string>();
        if (!t.first.empty()) next->token = std::make_shared<RuzAccTokenModel>(t.first, now);
        if (!t.second.empty()) next->zovo_token = std::make_shared<RuzAccTokenModel>(t.second, now);
        // Must come before the success call, so that a callback reading logonModel() already sees
        // the new tokens.
        setLogonModel(next);
        if (success) success(next);
    };
    // The manager's own requests complete on the main queue.
    MainQueue::After(delay, answer);
}

// The record takes the state before it is overwritten, so state_before tells what the logout
// interrupted. A clean logout leaves an empty model rather than a null one, so a later refresh
// still follows its script instead of failing with "no logon model". Without clean the model and
// its tokens stay.
void FakeAccMgr::logoutWithCleanCache(bool clean, const std::string& message)
{
    std::lock_guard<std::mutex> g(mu_);
    logouts_.push_back(Logout{clean, message, state_.load()});
    if (clean) model_ = std::make_shared<RuzAccLogonModel>();
    state_.store(kLoggedOut);
}

// Differs from an unclean logout only in the preserving mark of its record; the model is untouched
// in both.
void FakeAccMgr::logoutSessionPreservingAccountWithMessage(const std::string& message)
{
    std::lock_guard<std::mutex> g(mu_);
    logouts_.push_back(Logout{false, message, state_.load(), true});
    state_.store(kLoggedOut);
}

bool FakeAccMgr::logoutIfNeededAfterThirdPartyUnbind(uint64_t kind, bool isZovoAccountUnbind)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        unbind_questions_.push_back(UnbindQuestion{kind, isZovoAccountUnbind});
    }
    if (!unbind_logs_out_.load()) return false;
    logoutWithCleanCache(true, "unbind");
    return true;
}

// The call is counted even when there is nothing to clear. The change is made on a copy, since
// holders of the pointer from apiData() may still be reading the old data.
void FakeAccMgr::clearOathVerifyModel()
{
    ++oath_clears_;
    std::lock_guard<std::mutex> g(mu_);
    if (!api_data_ || !api_data_->oathVerifyModel) return;
    auto copy = std::make_shared<RuzAccApiData>(*api_data_);
    copy->oathVerifyModel.reset();
    api_data_ = std::move(copy);
}

// The state is stored first so that observers of the notification read the new value from
// accountState(). setAccountState stores it without notifying anyone.
void FakeAccMgr::changeAccountState(int64_t s)
{
    state_.store(s);
    postAccountStateDidChange(s);
}

void FakeAccMgr::scriptPostLogon(bool succeed, int64_t code, std::string message)
{
    std::lock_guard<std::mutex> g(mu_);
    post_logon_ok_ = succeed;
    post_logon_code_ = code;
    post_logon_message_ = std::move(message);
}

void FakeAccMgr::setDevopsChannelData(RuzAccDevopsChannelDataPtr data)
{
    std::lock_guard<std::mutex> g(mu_);
    devops_ = std::move(data);
}

// Replaces the whole channel data, including data set earlier through setDevopsChannelData.
void FakeAccMgr::setDevopsMembers(std::vector<RuzDevopsModel> members)
{
    auto data = std::make_shared<RuzAccDevopsChannelData>();
    data->setMembers(std::move(members));
    setDevopsChannelData(std::move(data));
}

RuzAccDevopsChannelDataPtr FakeAccMgr::devopsChannelData() const
{
    std::lock_guard<std::mutex> g(mu_);
    return devops_;
}

RuzAccLogonModelPtr FakeAccMgr::lastCheckedModel() const
{
    std::lock_guard<std::mutex> g(mu_);
    return last_checked_;
}

void FakeAccMgr::clearAccountMobile()
{
    ++clear_mobile_calls_;
    std::lock_guard<std::mutex> g(mu_);
    if (!api_data_) return;
    auto copy = std::make_shared<RuzAccApiData>(*api_data_);
    copy->accountModel.mobile.clear();
    api_data_ = std::move(copy);
}

// Exactly one outcome is queued, and a null callback for that outcome is skipped.
void FakeAccMgr::queryPostLogonInfo(PostLogonSuccess success, RefreshFailure failed)
{
    ++post_logon_calls_;
    bool ok;
    int64_t code;
    std::string message;
    {
        std::lock_guard<std::mutex> g(mu_);
        ok = post_logon_ok_, code = post_logon_code_, message = post_logon_message_;
    }
    MainQueue::Async([=] {
        if (ok) {
            if (success) success();
        } else if (failed) {
            failed(code, message, Json::Value());
        }
    });
}

// The failure callback is left unnamed and is never called: a scripted result of any value reaches
// the caller through complete, with an empty object as detail. The model is stored before the
// answer is queued, so complete can already read it from lastCheckedModel().
void FakeAccMgr::checkAfterTokenWithLogonModel(RuzAccLogonModelPtr model, LogonCheckComplete complete,
                                               RefreshFailure)
{
    ++check_calls_;
    {
        std::lock_guard<std::mutex> g(mu_);
        last_checked_ = std::move(model);
    }
    const int64_t result = check_result_.load();
    MainQueue::Async([complete, result] {
        if (complete) complete(result, Json::Value(Json::objectValue));
    });
}

// Has no failing script: a success callback, when given, is always queued. The connectInactiveVpn
// flag is kept only for the latest call.
void FakeAccMgr::reLogon(PostLogonSuccess success, RefreshFailure, bool connectInactiveVpn)
{
    ++relogon_calls_;
    relogon_connect_inactive_.store(connectInactiveVpn);
    if (success) MainQueue::Async(success);
}

void FakeAccMgr::checkAccountStatusForNetworkRecovery(RuzAccLogonModelPtr, std::function<void(bool)> complete,
                                                      RefreshFailure failed)
{
    ++recovery_checks_;
    bool pass;
    int64_t code;
    Json::Value detail;
    {
        std::lock_guard<std::mutex> g(mu_);
        pass = recovery_pass_, code = recovery_code_, detail = recovery_detail_;
    }
    MainQueue::Async([=] {
        // Both callbacks run in one queued task, so a failed check reports its code first and then
        // completes with false. A pass calls complete alone.
        if (!pass && failed) failed(code, "check failed", detail);
        if (complete) complete(pass);
    });
}

void FakeAccMgr::scriptRecoveryCheck(bool pass, int64_t code, Json::Value detail)
{
    std::lock_guard<std::mutex> g(mu_);
    recovery_pass_ = pass, recovery_code_ = code, recovery_detail_ = std::move(detail);
}

// Only the uid token changes; a maker-account token in the current model is carried over, and the
// account state is not touched. With no model yet, an empty one is created to hold the token.
void FakeAccMgr::adoptLogonToken(std::shared_ptr<const RuzAccTokenModel> token)
{
    ++adopted_;
    std::lock_guard<std::mutex> g(mu_);
    auto next = model_ ? std::make_shared<RuzAccLogonModel>(*model_) : std::make_shared<RuzAccLogonModel>();
    next->token = std::move(token);
    model_ = std::move(next);
}

void FakeAccMgr::scriptOtp(const std::string& action, std::vector<OtpAnswer> answers)
{
    std::lock_guard<std::mutex> g(mu_);
    otp_script_[action] = std::move(answers);
    // Restarting the position makes a new script begin at its first answer, however many calls the
    // action has had before.
    otp_next_[action] = 0;
}

std::vector<FakeAccMgr::OtpCall> FakeAccMgr::otpCalls() const
{
    std::lock_guard<std::mutex> g(mu_);
    return otp_calls_;
}

// Records the call and picks its answer in one locked step, so the order of records matches the
// order of answers. With the script {kCheck, kSuccess}, the first call is recorded unconfirmed and
// takes answer 0; running its continue block records a confirmed call and takes answer 1.
void FakeAccMgr::answerOtp(OtpCall call, ApiSuccess success, OtpCheckBlock check, RefreshFailure failed)
{
    OtpAnswer answer;
    answer.kind = OtpAnswer::kFail;
    answer.code = 600003;
    {
        std::lock_guard<std::mutex> g(mu_);
        otp_calls_.push_back(call);
        auto it = otp_script_.find(call.action);
        // The empty test covers a script without answers, where size() - 1 would wrap around; such
        // an action fails with 600003 like an unscripted one.
        if (it != otp_script_.end() && !it->second.empty()) {
            size_t& next = otp_next_[call.action];
            // Clamping repeats the last answer: with two answers, successive calls take indexes 0,
            // 1, 1 and so on.
            answer = it->second[std::min(next, it->second.size() - 1)];
            ++next;
        }
    }
    switch (answer.kind) {
    case OtpAnswer::kNever: return;
    case OtpAnswer::kSuccess:
        MainQueue::Async([success, reply = answer.reply] {
            if (success) success(200, reply);
        });
        return;
    case OtpAnswer::kFail:
        MainQueue::Async([failed, answer] {
            if (failed) failed(answer.code, answer.message, answer.reply);
        });
        return;
    case OtpAnswer::kCheck: {
        // Set after the call was recorded, so only the repeated call shows as confirmed. Each run
        // of the continue block comes back through answerOtp and uses up another answer.
        call.confirmed = true;
        auto again = [this, call, success, check, failed] { answerOtp(call, success, check, failed); };
        MainQueue::Async([check, again, device = answer.device] {
            if (check) check(again, device);
        });
        return;
    }
    }
}

void FakeAccMgr::sendOtpVerifyMessageWithType(const std::string& type, ApiSuccess success, RefreshFailure failed)
{
    answerOtp({"sendOtpVerifyMessage", type, "", "", false}, std::move(success), nullptr, std::move(failed));
}

void FakeAccMgr::verifyOtpAuthorizeWithType(int64_t type, const std::string& code, OtpCheckBlock check,
                                            std::function<void()> success, RefreshFailure failed)
{
    answerOtp({"verifyOtpAuthorize", std::to_string(type), code, "", false},
              [success](int64_t, const Json::Value&) {
                  if (success) success();
              },
              std::move(check), std::move(failed));
}

void FakeAccMgr::getOtpTokenInfoWithAuthstring(const std::string& authstring, ApiSuccess success,
                                               RefreshFailure failed)
{
    answerOtp({"getOtpTokenInfo", "", "", authstring, false}, std::move(success), nullptr, std::move(failed));
}

void FakeAccMgr::verifyBindOtpWithVerifycode(const std::string& verifycode, const std::string& authstring,
                                             OtpCheckBlock check, std::function<void()> success,
                                             RefreshFailure failed)
{
    answerOtp({"verifyBindOtp", "", verifycode, authstring, false},
              [success](int64_t, const Json::Value&) {
                  if (success) success();
              },
              std::move(check), std::move(failed));
}

void FakeAccMgr::getWechatBindInfo(ApiSuccess success, RefreshFailure failed)
{
    // Wraps the caller's callback so that scripted and forwarded replies both update apiData()
    // first. The inner scope releases mu_ before success runs, and other post-logon data is kept
    // by copying it.
    auto store = [this, success](int64_t status, const Json::Value& reply) {
        {
            std::lock_guard<std::mutex> g(mu_);
            auto copy = api_data_ ? std::make_shared<RuzAccApiData>(*api_data_) : std::make_shared<RuzAccApiData>();
            copy->wechatBindModel = ZovoWechatBindingModel::fromJson(reply);
            api_data_ = std::move(copy);
        }
        if (success) success(status, reply);
    };
    if (wechat_to_api_.load()) {
        // Forwarding bypasses answerOtp, so the call is recorded here and the action's script
        // position does not move.
        record({"getWechatBindInfo", "", "", "", false});
        RuzApiMgr::getWechatBindingStatusWithSuccess(std::move(store), std::move(failed));
        return;
    }
    answerOtp({"getWechatBindInfo", "", "", "", false}, std::move(store), nullptr, std::move(failed));
}

void FakeAccMgr::getWechatAccountQrcode(ApiSuccess success, RefreshFailure failed)
{
    if (wechat_to_api_.load()) {
        record({"getWechatAccountQrcode", "", "", "", false});
        RuzApiMgr::getWechatAccountQrcodeWithSuccess(std::move(success), std::move(failed));
        return;
    }
    answerOtp({"getWechatAccountQrcode", "", "", "", false}, std::move(success), nullptr, std::move(failed));
}

void FakeAccMgr::deleteWechatAccount(ApiSuccess success, RefreshFailure failed)
{
    if (wechat_to_api_.load()) {
        record({"deleteWechatAccount", "", "", "", false});
        RuzApiMgr::deleteWechatAccountWithSuccess(std::move(success), std::move(failed));
        return;
    }
    answerOtp({"deleteWechatAccount", "", "", "", false}, std::move(success), nullptr, std::move(failed));
}

// Takes mu_ itself, so it must be called without the lock.
void FakeAccMgr::record(const OtpCall& call)
{
    std::lock_guard<std::mutex> g(mu_);
    otp_calls_.push_back(call);
}
