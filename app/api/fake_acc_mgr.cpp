#include "app/api/fake_acc_mgr.h"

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

void FakeAccMgr::signIn(const std::string& uid, const std::string& zovo, int64_t state)
{
    const int64_t now = Runtime::Current()->WallClockMs() / 1000;
    auto m = std::make_shared<RuzAccLogonModel>();
    if (!uid.empty()) m->token = std::make_shared<RuzAccTokenModel>(uid, now);
    if (!zovo.empty()) m->zovo_token = std::make_shared<RuzAccTokenModel>(zovo, now);
    m->logonSuccess = true;
    m->logonSuccessDate = now;
    m->accountType = zovo.empty() ? 0 : 1;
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
    auto answer = [this, how, code, message, supplier, current, success, failed] {
        if (how == Refresh::kFail) {
            if (failed) failed(code, message, Json::Value());
            return;
        }
        auto next = std::make_shared<RuzAccLogonModel>(*current);
        const int64_t now = Runtime::Current()->WallClockMs() / 1000;
        std::pair<std::string, std::string> t = supplier ? supplier() : std::pair<std::string, std::string>();
        if (!t.first.empty()) next->token = std::make_shared<RuzAccTokenModel>(t.first, now);
        if (!t.second.empty()) next->zovo_token = std::make_shared<RuzAccTokenModel>(t.second, now);
        setLogonModel(next);
        if (success) success(next);
    };
    // The manager's own requests complete on the main queue.
    MainQueue::After(delay, answer);
}

void FakeAccMgr::logoutWithCleanCache(bool clean, const std::string& message)
{
    std::lock_guard<std::mutex> g(mu_);
    logouts_.push_back(Logout{clean, message, state_.load()});
    if (clean) model_ = std::make_shared<RuzAccLogonModel>();
    state_.store(kLoggedOut);
}
