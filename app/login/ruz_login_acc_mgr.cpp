#include "app/login/ruz_login_acc_mgr.h"

#include "app/api/api_log.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_user_token_refresher.h"

namespace {
constexpr const char* kTag = "[RuzAccMgr]";
constexpr const char* kRefreshTag = "[RuzAccMgr+TokenRefresh]";

std::string NameOr(const RuzAccLogonModelPtr& m) { return m && !m->accountName.empty() ? m->accountName : "-"; }
}  // namespace

std::shared_ptr<RuzLoginAccMgr> RuzLoginAccMgr::create() { return std::shared_ptr<RuzLoginAccMgr>(new RuzLoginAccMgr()); }

namespace {
std::mutex& SharedMutex()
{
    static std::mutex mu;
    return mu;
}

std::shared_ptr<RuzLoginAccMgr>& SharedSlot()
{
    static std::shared_ptr<RuzLoginAccMgr> slot;
    return slot;
}
}  // namespace

std::shared_ptr<RuzLoginAccMgr> RuzLoginAccMgr::shared()
{
    std::shared_ptr<RuzLoginAccMgr> made;
    {
        std::lock_guard g(SharedMutex());
        auto& slot = SharedSlot();
        if (slot) return slot;
        slot = made = create();
    }
    RuzAccMgr::install(made);
    return made;
}

std::shared_ptr<RuzLoginAccMgr> RuzLoginAccMgr::installShared(std::shared_ptr<RuzLoginAccMgr> manager)
{
    std::shared_ptr<RuzLoginAccMgr> previous;
    {
        std::lock_guard g(SharedMutex());
        previous = std::exchange(SharedSlot(), manager);
    }
    RuzAccMgr::install(manager);
    return previous;
}

RuzLoginAccMgr::RuzLoginAccMgr()
    : model_(std::make_shared<const RuzAccLogonModel>()), api_data_(std::make_shared<const RuzAccApiData>())
{
}

RuzAccLogonModelPtr RuzLoginAccMgr::logonModel() const
{
    std::lock_guard g(mu_);
    return model_;
}

void RuzLoginAccMgr::setLogonModel(RuzAccLogonModelPtr model)
{
    if (!model) model = std::make_shared<const RuzAccLogonModel>();
    std::lock_guard g(mu_);
    model_ = std::move(model);
}

RuzAccApiDataPtr RuzLoginAccMgr::apiData() const
{
    std::lock_guard g(mu_);
    return api_data_;
}

void RuzLoginAccMgr::setApiData(RuzAccApiDataPtr data)
{
    if (!data) data = std::make_shared<const RuzAccApiData>();
    std::lock_guard g(mu_);
    api_data_ = std::move(data);
}

int64_t RuzLoginAccMgr::accountState() const
{
    std::lock_guard g(mu_);
    return state_;
}

void RuzLoginAccMgr::_setAccountState(int64_t state, const std::optional<std::string>& message)
{
    int64_t previous;
    {
        std::lock_guard g(mu_);
        previous = state_;
        state_ = state;
    }
    if (previous == state) return;
    ApiLogInfo(std::string(kTag) + " accountState: " + std::to_string(previous) + " -> " + std::to_string(state));
    Json::Value info(Json::objectValue);
    info[RuzAccMgrAccountStateUserInfoKey] = static_cast<Json::Int64>(state);
    info[RuzAccMgrPreviousAccountStateUserInfoKey] = static_cast<Json::Int64>(previous);
    if (message && !message->empty()) info[RuzAccMgrAccountStateMessageUserInfoKey] = *message;
    const void* sender = this;
    MainQueue::Async([sender, info] {
        NotificationCenter::Default().Post(RuzAccMgrAccountStateDidChangeNotification, sender, info);
    });
}

bool RuzLoginAccMgr::isZovoAccount() const { return logonModel()->accountType() == 1; }

std::string RuzLoginAccMgr::apiaddress() const { return apiData()->accountModel.apiaddress; }

std::string RuzLoginAccMgr::userid() const { return apiData()->accountModel.userid; }

void RuzLoginAccMgr::adoptIfOther(const RuzAccLogonModelPtr& model)
{
    if (!model) return;
    std::lock_guard g(mu_);
    if (model_ != model) model_ = model;
}

void RuzLoginAccMgr::refreshLogonTokens(RefreshSuccess success, RefreshFailure failed)
{
    RuzAccLogonModelPtr model = logonModel();
    ApiLogDebug(std::string(kRefreshTag) + " L" + std::to_string(__LINE__) + " 开始检查 token，account=" + NameOr(model));
    if (!model) {
        ApiLogError(std::string(kRefreshTag) + " logonModel 为空，无法刷新 token");
        if (failed) failed(600002, LocalizedString("VYNVPN_APIFACTORY_REFRESH_TOKEN_FAILE"), Json::Value());
        return;
    }
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    auto config = std::make_shared<RuzUserTokenRefreshConfiguration>();
    config->includeZovoToken = true;
    config->logMessage = [](const std::string& line) { ApiLogInfo(std::string(kRefreshTag) + " [Refresher] " + line); };
    // A renewed token is kept at once: the held model, the current account,
    // the history and the daemon, which holds both tokens.
    auto keep = [weak](int64_t reason) {
        return [weak, reason](RuzAccLogonModelPtr renewed) {
            auto self = weak.lock();
            if (!self || !renewed) return;
            self->adoptIfOther(renewed);
            persistLogonModel(renewed, reason, RuzPersistOptionCurrentAccount | RuzPersistOptionHistory |
                                                   RuzPersistOptionService);
        };
    };
    config->afterUidTokenRefreshed = keep(RuzPersistReasonTokenRefresherUid);
    config->afterZovoTokenRefreshed = keep(RuzPersistReasonTokenRefresherZovo);
    RuzUserTokenRefresher::refreshTokensForLogonModel(
        model, config,
        [weak, success](RuzAccLogonModelPtr renewed, const std::string& summary) {
            if (auto self = weak.lock()) self->adoptIfOther(renewed);
            ApiLogInfo(std::string(kRefreshTag) + " token 检查完成，account=" + NameOr(renewed) + "；" + summary);
            if (success) success(renewed);
        },
        [model, failed](int64_t code, const std::string& message, const Json::Value& result) {
            ApiLogError(std::string(kRefreshTag) + " token 刷新失败，account=" + NameOr(model) +
                        "，code=" + std::to_string(code) + "，msg=" + message +
                        "，resultClass=" + (result.isNull() ? "nil" : "HttpError"));
            if (failed) failed(code, message, result);
        });
}

std::optional<RuzDnsModel> RuzLoginAccMgr::dnsModel() const
{
    const Json::Value& dns = apiData()->accountModel.dns;
    if (!dns.isObject()) return std::nullopt;
    return RuzDnsModel::fromJson(dns);
}

void RuzLoginAccMgr::adoptLogonToken(std::shared_ptr<const RuzAccTokenModel> token)
{
    const RuzAccLogonModelPtr current = logonModel();
    auto next = current ? std::make_shared<RuzAccLogonModel>(*current) : std::make_shared<RuzAccLogonModel>();
    next->token = std::move(token);
    setLogonModel(next);
    RuzCurrentAccountStorage::saveCurrentAccount(next);
    uploadLogonModelToHistory(next);
}

void RuzLoginAccMgr::uploadLogonModelToHistory(const RuzAccLogonModelPtr& model)
{
    if (!model || model->accountName.empty()) return;
    ApiLogInfo(std::string(kTag) + " 保存账号到历史，account=" + model->accountName);
    RuzAccountHistoryStorage::saveAccountForCurrentRegion(model);
}

std::vector<std::shared_ptr<RuzAccLogonModel>> RuzLoginAccMgr::cacheAccounts() const
{
    return RuzAccountHistoryStorage::accountsForCurrentRegion();
}

void RuzLoginAccMgr::deleteAccount(const std::string& name)
{
    if (name.empty()) return;
    RuzAccountHistoryStorage::deleteAccountWithNameInCurrentRegion(name);
    if (logonModel()->accountName == name) {
        setLogonModel(nullptr);
        RuzCurrentAccountStorage::clearCurrentAccount();
    }
}

std::vector<RuzDevopsModel> RuzLoginAccMgr::devopsMembers() const { return RuzAccMgr::devopsMembers(); }

bool RuzLoginAccMgr::isVpnAvailable() const { return apiData()->computedVpnState == 1; }

std::string RuzLoginAccMgr::localIp() const { return apiData()->accountModel.localIp; }

RuzLoginAccMgr::PromptMessageHandler RuzLoginAccMgr::promptMessageHandler() const
{
    std::lock_guard g(mu_);
    return prompt_;
}

void RuzLoginAccMgr::setPromptMessageHandler(PromptMessageHandler handler)
{
    std::lock_guard g(mu_);
    prompt_ = std::move(handler);
}

void RuzLoginAccMgr::updateApiData(const std::function<void(RuzAccApiData&)>& change)
{
    std::lock_guard g(mu_);
    auto copy = std::make_shared<RuzAccApiData>(*api_data_);
    change(*copy);
    api_data_ = std::move(copy);
}

void RuzLoginAccMgr::updateLogonModel(const std::function<void(RuzAccLogonModel&)>& change)
{
    std::lock_guard g(mu_);
    auto copy = std::make_shared<RuzAccLogonModel>(*model_);
    change(*copy);
    model_ = std::move(copy);
}
