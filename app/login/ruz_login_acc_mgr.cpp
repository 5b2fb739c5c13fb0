/*
 * Keeps the signed-in account's logon model, post-logon data, state and handlers behind one mutex.
 * The model and the data are shared pointers to constant snapshots: a reader copies the pointer
 * under the lock and reads without it, while a writer copies the object, changes the copy and
 * swaps the pointer. The mutex is not recursive, so handlers, notifications and storage calls run
 * after it is released. Token renewal and password checks finish in callbacks that hold the
 * manager weakly wherever they need it. Saving to the current account and to the region's history
 * is a separate step after the held model changes.
 */
#include "app/login/ruz_login_acc_mgr.h"

#include "app/api/api_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_user_token_refresher.h"

namespace {
constexpr const char* kTag = "[RuzAccMgr]";
constexpr const char* kRefreshTag = "[RuzAccMgr+TokenRefresh]";

// Gives log lines a visible "-" for a null model or one without a name.
std::string NameOr(const RuzAccLogonModelPtr& m) { return m && !m->accountName.empty() ? m->accountName : "-"; }
}  // namespace

// The constructor is private, so make_shared cannot reach it. The object must be owned by a
// shared_ptr from the start because weak_from_this is used later.
std::shared_ptr<RuzLoginAccMgr> RuzLoginAccMgr::create() { return std::shared_ptr<RuzLoginAccMgr>(new RuzLoginAccMgr()); }

namespace {
std::mutex& SharedMutex()
{
    // A function-local static is built on first use, so shared() also works when called during
    // another file's static initialization.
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
        // Test and creation happen under one lock, so two first callers arriving together get the
        // same manager.
        std::lock_guard g(SharedMutex());
        auto& slot = SharedSlot();
        if (slot) return slot;
        slot = made = create();
    }
    // Runs after the lock is released, so an install that asked for the shared manager again would
    // not deadlock. Only the call that created the manager gets here.
    RuzAccMgr::install(made);
    return made;
}

std::shared_ptr<RuzLoginAccMgr> RuzLoginAccMgr::installShared(std::shared_ptr<RuzLoginAccMgr> manager)
{
    std::shared_ptr<RuzLoginAccMgr> previous;
    {
        std::lock_guard g(SharedMutex());
        // The old manager moves out to the caller, so it cannot be destroyed while the lock is
        // held. `manager` is copied because it is still needed for the install.
        previous = std::exchange(SharedSlot(), manager);
    }
    RuzAccMgr::install(manager);
    return previous;
}

// Both pointers start out non-null, and the setters replace null by an empty object. Methods here
// rely on this when they dereference logonModel() or apiData() without a test.
RuzLoginAccMgr::RuzLoginAccMgr()
    : model_(std::make_shared<const RuzAccLogonModel>()), api_data_(std::make_shared<const RuzAccApiData>())
{
}

RuzAccLogonModelPtr RuzLoginAccMgr::logonModel() const
{
    std::lock_guard g(mu_);
    // Returns a copy of the pointer, so the caller's snapshot stays valid and unchanged after a
    // later replacement.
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
    // Only a full replacement starts a new generation; the update methods leave it alone. A run
    // begun at generation 4 can therefore merge many answers, but once a replacement has made it
    // 5, its late answers are refused.
    ++api_generation_;
}

uint64_t RuzLoginAccMgr::apiDataGeneration() const
{
    std::lock_guard g(mu_);
    return api_generation_;
}

bool RuzLoginAccMgr::updateApiDataInGeneration(uint64_t generation,
                                               const std::function<void(RuzAccApiData&)>& change)
{
    // The generation test and the swap share one lock, so no replacement can slip between them.
    // `change` also runs under it and must not call this manager's locking methods, or it would
    // deadlock.
    std::lock_guard g(mu_);
    if (generation != api_generation_) return false;
    auto copy = std::make_shared<RuzAccApiData>(*api_data_);
    change(*copy);
    // Published only after `change` has returned, so readers never see a half-changed object.
    api_data_ = std::move(copy);
    return true;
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
        // Reading the old state and storing the new one in one step makes `previous` exactly the
        // value replaced, even when several threads set the state.
        std::lock_guard g(mu_);
        previous = state_;
        state_ = state;
    }
    // An unchanged state ends here, so a new message that comes with the same state is not
    // delivered.
    if (previous == state) return;
    ApiLogInfo(std::string(kTag) + " accountState: " + std::to_string(previous) + " -> " + std::to_string(state));
    Json::Value info(Json::objectValue);
    info[RuzAccMgrAccountStateUserInfoKey] = static_cast<Json::Int64>(state);
    info[RuzAccMgrPreviousAccountStateUserInfoKey] = static_cast<Json::Int64>(previous);
    if (message && !message->empty()) info[RuzAccMgrAccountStateMessageUserInfoKey] = *message;
    const void* sender = this;
    // The post runs later, when accountState() may already have moved on; the two states in `info`
    // describe this change. The block carries only the manager's address and does not keep it
    // alive.
    MainQueue::Async([sender, info] {
        NotificationCenter::Default().Post(RuzAccMgrAccountStateDidChangeNotification, sender, info);
    });
}

bool RuzLoginAccMgr::isZovoAccount() const { return logonModel()->accountType() == 1; }

// The temporary snapshot lives until the end of the full expression, long enough for the string to
// be copied into the result.
std::string RuzLoginAccMgr::apiaddress() const { return apiData()->accountModel.apiaddress; }

std::string RuzLoginAccMgr::userid() const { return apiData()->accountModel.userid; }

void RuzLoginAccMgr::adoptIfOther(const RuzAccLogonModelPtr& model)
{
    // Null is ignored here, whereas setLogonModel takes it as a request to clear the model. The
    // comparison below is of pointers, so an equal model in another object still replaces the held
    // one.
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
    // The refresher's callbacks can outlast the manager; a weak pointer avoids prolonging its
    // life.
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    auto config = std::make_shared<RuzUserTokenRefreshConfiguration>();
    config->includeZovoToken = true;
    config->logMessage = [](const std::string& line) { ApiLogInfo(std::string(kRefreshTag) + " [Refresher] " + line); };
    // A renewed token is kept at once: the held model, the current account,
    // the history and the daemon, which holds both tokens.
    auto keep = [weak](int64_t reason) {
        // Builds one callback per token kind, differing only in the logged reason. The held model
        // changes before anything is stored, so readers get the new token first. The three options
        // add up to 1 + 2 + 4 = 7.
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
            // Does nothing if a callback above has already adopted this very object. The caller's
            // block runs even when the manager is gone.
            if (auto self = weak.lock()) self->adoptIfOther(renewed);
            ApiLogInfo(std::string(kRefreshTag) + " token 检查完成，account=" + NameOr(renewed) + "；" + summary);
            if (success) success(renewed);
        },
        [model, failed](int64_t code, const std::string& message, const Json::Value& result) {
            // Logs only whether there is a result, not its content. Nothing is rolled back: a
            // token that `keep` has already stored remains stored.
            ApiLogError(std::string(kRefreshTag) + " token 刷新失败，account=" + NameOr(model) +
                        "，code=" + std::to_string(code) + "，msg=" + message +
                        "，resultClass=" + (result.isNull() ? "nil" : "HttpError"));
            if (failed) failed(code, message, result);
        });
}

std::optional<RuzDnsModel> RuzLoginAccMgr::dnsModel() const { return apiData()->dnsModel; }

void RuzLoginAccMgr::adoptLogonToken(std::shared_ptr<const RuzAccTokenModel> token)
{
    // Snapshots are constant, so the token goes into a copy; the other fields of the logon model
    // carry over.
    const RuzAccLogonModelPtr current = logonModel();
    auto next = current ? std::make_shared<RuzAccLogonModel>(*current) : std::make_shared<RuzAccLogonModel>();
    next->token = std::move(token);
    // The held model is replaced first, then the stored account, then the history, which skips a
    // model without an account name.
    setLogonModel(next);
    RuzCurrentAccountStorage::saveCurrentAccount(next);
    uploadLogonModelToHistory(next);
}

void RuzLoginAccMgr::uploadLogonModelToHistory(const RuzAccLogonModelPtr& model)
{
    // History entries are looked up and deleted by account name, so an unnamed model could not be
    // found again.
    if (!model || model->accountName.empty()) return;
    ApiLogInfo(std::string(kTag) + " L" + std::to_string(__LINE__) + " 同步登录模型到历史，account=" +
               model->accountName + " type=" + std::to_string(model->logonType));
    RuzAccountHistoryStorage::saveAccountForCurrentRegion(model);
}

std::vector<std::shared_ptr<RuzAccLogonModel>> RuzLoginAccMgr::cacheAccounts() const
{
    ApiLogDebug(std::string(kTag) + " L" + std::to_string(__LINE__) + " 获取当前区域账号列表");
    return RuzAccountHistoryStorage::accountsForCurrentRegion();
}

std::vector<std::string> RuzLoginAccMgr::cacheAccountnames() const
{
    ApiLogDebug(std::string(kTag) + " L" + std::to_string(__LINE__) + " 获取当前区域账号名列表");
    return RuzAccountHistoryStorage::accountNamesForCurrentRegion();
}

std::shared_ptr<RuzAccLogonModel> RuzLoginAccMgr::getAccountModelByAccountName(const std::string& name) const
{
    ApiLogDebug(std::string(kTag) + " L" + std::to_string(__LINE__) + " 根据账号名获取模型，account=" + name);
    return RuzAccountHistoryStorage::accountModelForNameInCurrentRegion(name);
}

void RuzLoginAccMgr::uploadAccoutInCache()
{
    setLogonModel(RuzCurrentAccountStorage::loadCurrentAccount());
    // Reads the held model back instead of using the loaded pointer, since the setter has replaced
    // a null one by an empty model.
    uploadLogonModelToHistory(logonModel());
}

void RuzLoginAccMgr::deleteAccount(const std::string& name)
{
    // Without this, an empty name would match a held model that has no name and clear the stored
    // current account.
    if (name.empty()) return;
    ApiLogInfo(std::string(kTag) + " L" + std::to_string(__LINE__) + " 从历史删除账号，account=" + name);
    RuzAccountHistoryStorage::deleteAccountWithNameInCurrentRegion(name);
    // Deleting another account touches the history alone. For the held one, the model and its
    // stored copy go too, but the post-logon data and the account state stay as they are.
    if (logonModel()->accountName == name) {
        setLogonModel(nullptr);
        RuzCurrentAccountStorage::clearCurrentAccount();
        ApiLogDebug(std::string(kTag) + " L" + std::to_string(__LINE__) + " 已删除当前账号，清空 logonModel 与存储");
    }
}

void RuzLoginAccMgr::addAccount(const std::string& name, const std::string& password, std::function<void()> success,
                                FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::checkPasswordWithAccount(
        name, password,
        [weak, name, success](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            // With the manager gone the account is not saved and `success` is not called; a
            // refused check still reaches `failed`.
            if (!self) return;
            // The remembered account carries no password: a stored one would
            // sit in the keychain item for anyone who reads it, and a switch
            // to the account signs in by its tokens or asks the user.
            auto m = std::make_shared<RuzAccLogonModel>();
            m->accountName = name;
            m->logonType = RuzAccountHistoryStorage::currentRegion() == "global" ? RuzLogonTypeGlobalAccount
                                                                                 : RuzLogonTypeAccount;
            // The tests run from the outside in: a dictionary, then a string, then a non-empty
            // one. A missing key reads as null and fails the string test, leaving the identity at
            // its default.
            if (reply.isObject() && reply["account_identity"].isString() &&
                !reply["account_identity"].asString().empty())
                m->account_identity = reply["account_identity"].asString();
            ApiLogInfo(std::string(kTag) + " L" + std::to_string(__LINE__) + " 验证成功，写入历史缓存，account=" + name);
            // Goes to the history only. The held model and the stored current account do not
            // change, so adding an account does not sign in to it.
            RuzAccountHistoryStorage::saveAccountForCurrentRegion(m);
            if (success) success();
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            if (failed) failed(code, message, result);
        });
}

void RuzLoginAccMgr::loginWithaddAccount(const std::string& name, const std::string& password, ApiSuccess success,
                                         FailedBlock failed)
{
    RuzApiMgr::checkPasswordWithAccount(
        name, password,
        [success](int64_t status, const Json::Value& reply) {
            // Calling an empty std::function throws, so both blocks are tested before use. Neither
            // callback touches the manager, so no weak pointer is needed.
            if (success) success(status, reply);
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            if (failed) failed(code, message, result);
        });
}

void RuzLoginAccMgr::switchToUIState(uint64_t state)
{
    // Setting the state already held writes nothing and does not call the handler.
    if (logonModel()->uistatus() == state) return;
    updateLogonModel([state](RuzAccLogonModel& m) { m.setUistatus(state); });
    // Must follow the update, because it stores the snapshot that now carries the new state.
    RuzCurrentAccountStorage::saveCurrentAccount(logonModel());
    ApiLogInfo(std::string(kTag) + " switchToUIState: " + std::to_string(state));
    // The handler is a copy taken under the lock but called outside it, so it may use the manager,
    // even to set another handler.
    if (UiStateChangeHandler handler = uiStateChangeHandler()) handler(state);
}

RuzLoginAccMgr::UiStateChangeHandler RuzLoginAccMgr::uiStateChangeHandler() const
{
    std::lock_guard g(mu_);
    return ui_state_handler_;
}

void RuzLoginAccMgr::setUiStateChangeHandler(UiStateChangeHandler handler)
{
    std::lock_guard g(mu_);
    ui_state_handler_ = std::move(handler);
}

void RuzLoginAccMgr::_postPostLoginDataReadyWithFailedRequests(const Json::Value& failedRequests)
{
    Json::Value info(Json::objectValue);
    // Observers can test for the key itself: it is absent when nothing failed, as the user info is
    // then an empty dictionary.
    if (failedRequests.isObject() && !failedRequests.empty()) info[RuzAccMgrFailedRequestsUserInfoKey] = failedRequests;
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification, this, info);
}

// The qualified name calls the base class version directly; an unqualified call would come back to
// this override without end.
std::vector<RuzDevopsModel> RuzLoginAccMgr::devopsMembers() const { return RuzAccMgr::devopsMembers(); }

// Worked out from the current snapshot on each call, so there is no stored flag to keep in step
// with the data.
bool RuzLoginAccMgr::isVpnAvailable() const { return apiData()->computedVpnState() == RuzComputedVpnStateAvailable; }

std::string RuzLoginAccMgr::localIp() const { return apiData()->accountModel.localIp; }

RuzLoginAccMgr::PromptMessageHandler RuzLoginAccMgr::promptMessageHandler() const
{
    std::lock_guard g(mu_);
    // A copy, so the caller can run the prompt handler without holding the lock.
    return prompt_;
}

void RuzLoginAccMgr::setPromptMessageHandler(PromptMessageHandler handler)
{
    std::lock_guard g(mu_);
    prompt_ = std::move(handler);
}

void RuzLoginAccMgr::clearOathVerifyModel()
{
    // Snapshots taken earlier still show the record. The generation stays the same, so a query
    // still under way can merge its answer afterwards and set a record again.
    updateApiData([](RuzAccApiData& d) { d.oathVerifyModel.reset(); });
}

void RuzLoginAccMgr::updateApiData(const std::function<void(RuzAccApiData&)>& change)
{
    // Copy, change and swap happen under one lock, so two updates at once both take effect rather
    // than one overwriting the other. As there is no generation test, this applies to whichever
    // data is held now.
    std::lock_guard g(mu_);
    auto copy = std::make_shared<RuzAccApiData>(*api_data_);
    change(*copy);
    api_data_ = std::move(copy);
}

void RuzLoginAccMgr::updateLogonModel(const std::function<void(RuzAccLogonModel&)>& change)
{
    // The same pattern for the logon model. `change` runs with the lock held and must not call
    // back into the manager; storing the result is left to the caller, as switchToUIState does.
    std::lock_guard g(mu_);
    auto copy = std::make_shared<RuzAccLogonModel>(*model_);
    change(*copy);
    model_ = std::move(copy);
}
