// The post-logon information pipeline: after a logon (and whenever the
// account may have changed) every query of the account's information is
// issued at once, each answer is merged into the post-logon data by a
// synchronous hop onto the mutation queue that publishes a changed copy, and
// when the last has answered the logon model is brought up to date and the
// callers are told. One run at a time: callers arriving during a run wait for
// its result. A run keeps the data generation it began in, so one overtaken
// by a logout writes nothing into the fresh data or the stored account.
#include "app/api/api_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/dispatch_group.h"
#include "app/login/ruz_info_query_merge.h"
#include "app/login/ruz_login_acc_mgr.h"

namespace {

constexpr const char* kInfoQueryTag = "[RuzAccMgr+InfoQuery]";

// The line is passed in by the caller as __LINE__, since taken here it would give this function's
// own position for every message.
std::string InfoQueryLine(int line, const std::string& text)
{
    return std::string(kInfoQueryTag) + " L" + std::to_string(line) + " " + text;
}

}  // namespace

// What one run's handlers share. Each handler holds a shared pointer to it, so it lives until the
// last answer, while it refers to the manager only weakly and does not keep it alive.
struct RuzLoginAccMgr::InfoQueryRun : std::enable_shared_from_this<RuzLoginAccMgr::InfoQueryRun> {
    // Taken at the start and handed to each merge. If a logout moves the data from generation 4 to
    // 5, a run begun in 4 changes nothing more.
    uint64_t generation = 0;
    // Decided once at the start, so the choice of queries and the later auth query agree even if
    // the zovo token changes during the run.
    bool maker = false;
    InfoQuerySuccess success;
    FailedBlock failedBlock;
    // Entered once per query before its request, left when it is done.
    DispatchGroup group;
    // Query name -> "code=%ld, message=%@"; touched only on the mutation queue.
    Json::Value failed{Json::objectValue};
    std::weak_ptr<RuzLoginAccMgr> owner;

    // The merge: a changed copy of the data, published when the run's
    // generation is still the current one. Synchronous, so a merge is done
    // before its query leaves the group.
    void Merge(const std::function<void(RuzAccApiData&)>& change) const
    {
        auto self = owner.lock();
        if (!self) return;
        const uint64_t gen = generation;
        // The lambda borrows gen and change by reference, which is sound only because Sync returns
        // after it has run.
        self->info_query_queue_.Sync([&] { self->updateApiDataInGeneration(gen, change); });
    }
    void MarkFailed(const std::string& name, int64_t code, const std::string& message)
    {
        auto self = owner.lock();
        if (!self) return;
        const std::string text = "code=" + std::to_string(code) + ", message=" + message;
        // Queued without waiting, so it copies name and text and keeps the run alive. An entry
        // reads like "code=600004, message=..."; a second failure under the same name replaces the
        // first.
        self->info_query_queue_.Async([run = shared_from_this(), name, text] { run->failed[name] = text; });
    }
    // The handlers of a plain row: its answer merged by `merge`, its failure
    // marked under `name`; either leaves the run's group.
    auto Answered(void (*merge)(RuzAccApiData&, const Json::Value&))
    {
        // The caller must have entered the group first, as this leaves it once. Merge is
        // synchronous, so borrowing the reply is fine and the data is published before the group
        // can empty. Being auto, the return type must be known before the queries below use it.
        return [run = shared_from_this(), merge](int64_t, const Json::Value& reply) {
            run->Merge([&reply, merge](RuzAccApiData& d) { merge(d, reply); });
            run->group.Leave();
        };
    }
    auto Failed(const char* name)
    {
        // Keeps the bare pointer, not a copy, so the name must outlive the request; the callers
        // pass string literals.
        return [run = shared_from_this(), name](int64_t code, const std::string& message, const Json::Value&) {
            run->MarkFailed(name, code, message);
            run->group.Leave();
        };
    }
};

// Success here means the run ended, not that each query worked: the map of failed queries is
// dropped. A caller that needs it uses queryPostLogonInfoWithSuccess.
void RuzLoginAccMgr::queryPostLogonInfo(PostLogonSuccess success, RefreshFailure failed)
{
    queryPostLogonInfoWithSuccess(
        [success](RuzAccApiDataPtr, const Json::Value&) {
            if (success) success();
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            // The one block comes on the main queue, also for a missing token.
            if (failed) MainQueue::Async([failed, code, message, result] { failed(code, message, result); });
        });
}

void RuzLoginAccMgr::queryPostLogonInfoWithSuccess(InfoQuerySuccess success, FailedBlock failed)
{
    bool starts = false;
    // Testing and raising the flag is one step on the queue, so of two callers at once one starts
    // and the other joins. The callbacks are moved only in the joining branch; the starter's are
    // still whole for the call below, which is made outside Sync because it uses this queue and
    // may call back.
    info_query_queue_.Sync([&] {
        if (!info_in_flight_) {
            info_in_flight_ = true;
            starts = true;
            return;
        }
        ApiLogInfo(std::string(kInfoQueryTag) + " 已有查询进行中，加入等待队列");
        info_waiting_.push_back(InfoQueryWaiter{std::move(success), std::move(failed)});
    });
    if (starts) startInfoQueryRun(std::move(success), std::move(failed));
}

void RuzLoginAccMgr::startInfoQueryRun(InfoQuerySuccess success, FailedBlock failed)
{
    const RuzAccLogonModelPtr model = logonModel();
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    // The caller is told first and the flag lowered afterwards. A new query made from inside that
    // callback therefore joins the waiting list and gets the same 600003 from the main queue,
    // instead of starting over at once.
    if (!model->token) {
        ApiLogError(std::string(kInfoQueryTag) + " 信息拉取失败：token 为空");
        if (failed) failed(600003, "token 为空", Json::Value());
        info_query_queue_.Async([weak] {
            auto self = weak.lock();
            if (!self) return;
            // Lowering the flag and taking the list happen in one queue step. A caller arriving
            // earlier is in this list and one arriving later starts its own run, so no waiter is
            // stranded between them.
            self->info_in_flight_ = false;
            std::vector<InfoQueryWaiter> waiting;
            waiting.swap(self->info_waiting_);
            if (waiting.empty()) return;
            // Joiners hear on the main queue, as the starter would have.
            MainQueue::Async([waiting = std::move(waiting)] {
                for (const InfoQueryWaiter& w : waiting)
                    if (w.failed) w.failed(600003, "token 为空", Json::Value());
            });
        });
        return;
    }

    auto run = std::make_shared<InfoQueryRun>();
    run->owner = weak;
    run->success = std::move(success);
    run->failedBlock = std::move(failed);
    run->maker = _isZovoAccount();
    // The holder persists across runs: the run writes into the current one.
    run->generation = apiDataGeneration();
    ApiLogInfo(std::string(kInfoQueryTag) + " 开始拉取登录后信息，isZovo=" + (run->maker ? "YES" : "NO"));

    // Each call enters the group before it sends its request. A plain account starts 9 queries
    // here and a zovo account 14, not counting the devops and auth queries that follow from
    // answers.
    _queryServiceAndDevops(run);
    _queryAccountInfo(run);
    _queryNotice(run);
    _queryDns(run);
    _queryHistoryDevices(run);
    _queryOtherClientLogonStatus(run);
    _queryExpiryTips(run);
    if (run->maker) {
        _queryNetworkModel(run);
        _queryProductMembers(run);
        _queryZovoService(run);
        _queryWechatBind(run);
        _queryPromotion(run);
    }
    _queryNetGroup(run);
    _queryRecommend(run);
    // Registered after the queries have entered: set up earlier, quick answers could bring the
    // count to zero between two of them and end the run too soon.
    run->group.Notify(MainQueue::Get(), [weak, run] {
        if (auto self = weak.lock()) self->finishInfoQueryRun(run);
    });
}

// Runs on the main queue once the group is empty. The order matters: the logon model is brought up
// to date, then the data-ready notice goes out, then the starter hears, and only then is the flag
// lowered. A query made from the starter's callback thus joins this run and gets its result.
void RuzLoginAccMgr::finishInfoQueryRun(const InfoQueryRunPtr& run)
{
    // Every mark-failed insertion was queued before its query left the group.
    Json::Value failed;
    info_query_queue_.Sync([&] { failed = run->failed; });
    ApiLogInfo(std::string(kInfoQueryTag) + " 登录后信息拉取完成，failedCount=" + std::to_string(failed.size()));
    const RuzAccApiDataPtr data = apiData();
    // A changed generation means a logout came between, so neither the model nor the stored
    // account is written and no notice is sent; the callers are still told below.
    if (run->generation == apiDataGeneration()) {
        _syncLogonModelFromPostLogonApiData(data);
        // Stricter than the write-back before it, which also accepts an account still logging in.
        if (accountState() == kLoggedIn) _postPostLoginDataReadyWithFailedRequests(failed);
    } else {
        ApiLogDebug(InfoQueryLine(__LINE__, "跳过 persist：查询期间已登出"));
    }
    if (run->success) run->success(data, failed);
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    info_query_queue_.Async([weak, data, failed] {
        auto self = weak.lock();
        if (!self) return;
        // As in the no-token case, the flag and the list change in one queue step. The joiners get
        // the same data and failures the starter got, not a fresh reading.
        self->info_in_flight_ = false;
        std::vector<InfoQueryWaiter> waiting;
        waiting.swap(self->info_waiting_);
        if (waiting.empty()) return;
        // On the main queue, after the starter's, in arrival order: a joiner
        // such as the re-logon drives the VPN facade, which lives there.
        MainQueue::Async([waiting = std::move(waiting), data, failed] {
            for (const InfoQueryWaiter& w : waiting)
                if (w.success) w.success(data, failed);
        });
    });
}

// ---- the queries ----

void RuzLoginAccMgr::_queryServiceAndDevops(const InfoQueryRunPtr& run)
{
    // Balanced by exactly one Leave on each way out: the owner gone, a service that is not devops,
    // a failure, or the end of the devops queries.
    run->group.Enter();
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::requestWithUrl(
        "/client/v2/service/info", 0, std::nullopt, Json::Value(), true,
        [weak, run](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            if (!self) return run->group.Leave();
            run->Merge([&reply](RuzAccApiData& d) { RuzInfoQueryMerge::serviceInfo(d, reply); });
            // Read again after the merge, because merging publishes a new copy and a pointer taken
            // earlier would still show the old service type.
            const RuzAccApiDataPtr data = self->apiData();
            if (data->hasServiceModel && data->serviceModel.typeId == 13) {
                // The devops queries leave the run's group for this one.
                self->_queryDevops(run);
                return;
            }
            // The data holder outlasts a run, so channel data from an earlier devops service would
            // remain if it were not cleared here.
            run->Merge([](RuzAccApiData& d) { d.devopsChannelData = nullptr; });
            run->group.Leave();
        },
        [run](int64_t code, const std::string& message, const Json::Value&) {
            run->MarkFailed("service_info", code, message);
            run->group.Leave();
        });
}

// Three queries side by side under one Enter of the run's group, made by the caller. The handlers
// keep copies of the local group, which count together, so it may go out of scope while requests
// are open.
void RuzLoginAccMgr::_queryDevops(const InfoQueryRunPtr& run)
{
    // The devops queries' own group.
    DispatchGroup devops;
    devops.Enter();
    RuzApiMgr::requestWithUrl(
        "/v1/user-service/devops-license/get-members", 0, std::nullopt, Json::Value(), true,
        [run, devops](int64_t, const Json::Value& reply) {
            run->Merge([&reply](RuzAccApiData& d) { RuzInfoQueryMerge::devopsMembers(d, reply); });
            devops.Leave();
        },
        [run, devops](int64_t code, const std::string& message, const Json::Value&) {
            run->MarkFailed("devops_members", code, message);
            // A failed part is both listed and merged through its own failure function, and only
            // then leaves, so the run cannot finish before the data reflects it.
            run->Merge([](RuzAccApiData& d) { RuzInfoQueryMerge::devopsMembersFailed(d); });
            devops.Leave();
        });
    devops.Enter();
    RuzApiMgr::getDeviceGroupsWithSuccess(
        [run, devops](int64_t, const Json::Value& reply) {
            run->Merge([&reply](RuzAccApiData& d) { RuzInfoQueryMerge::devopsDeviceGroups(d, reply); });
            devops.Leave();
        },
        [run, devops](int64_t code, const std::string& message, const Json::Value&) {
            run->MarkFailed("devops_device_groups", code, message);
            run->Merge([](RuzAccApiData& d) { RuzInfoQueryMerge::devopsDeviceGroupsFailed(d); });
            devops.Leave();
        });
    devops.Enter();
    RuzApiMgr::getVpnidGroupsWithUserId(
        std::nullopt, "", std::nullopt, std::nullopt,
        [run, devops](int64_t, const Json::Value& reply) {
            run->Merge([&reply](RuzAccApiData& d) { RuzInfoQueryMerge::devopsVpnidGroups(d, reply); });
            devops.Leave();
        },
        [run, devops](int64_t code, const std::string& message, const Json::Value&) {
            run->MarkFailed("devops_vpnid_groups", code, message);
            run->Merge([](RuzAccApiData& d) { RuzInfoQueryMerge::devopsVpnidGroupsFailed(d); });
            devops.Leave();
        });
    // Three answers, good or bad, become the single Leave that the service query still owes the
    // run.
    devops.Notify(GlobalQueue(QualityOfService::kDefault), [run] { run->group.Leave(); });
}

void RuzLoginAccMgr::_queryAccountInfo(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::requestWithUrl(
        "/client/v2/visitor/get-info", 0, std::nullopt, Json::Value(), true,
        [weak, run](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            if (!self) return run->group.Leave();
            run->Merge([&reply](RuzAccApiData& d) { RuzInfoQueryMerge::accountInfo(d, reply); });
            // The auth query needs the userid this answer has just merged, so it cannot start with
            // the others. It enters the group before the Leave below: the count goes from 1 to 2
            // and back to 1, never to zero in between.
            if (run->maker) {
                const std::string userId = self->apiData()->accountModel.userid;
                if (userId.empty())
                    run->MarkFailed("zovo_auth", 600004, "userid 为空");
                else
                    self->_queryZovoAuth(run, userId);
            }
            run->group.Leave();
        },
        [run](int64_t code, const std::string& message, const Json::Value&) {
            run->MarkFailed("account_info", code, message);
            run->group.Leave();
        });
}

void RuzLoginAccMgr::_queryZovoAuth(const InfoQueryRunPtr& run, const std::string& userId)
{
    // Returns before Enter, so no Leave is owed here.
    if (userId.empty()) {
        run->MarkFailed("zovo_auth", 600004, "userid 为空");
        return;
    }
    run->group.Enter();
    RuzApiMgr::getZovoUserDetailWithUserId(
        userId,
        [run](int64_t code, const Json::Value& reply) {
            // No value means the reply had an unexpected shape; it is listed as a failure under
            // the code the reply came with.
            std::optional<ZovoAuthModel> read = RuzInfoQueryMerge::zovoAuth(reply);
            if (!read) {
                run->MarkFailed("zovo_auth", code, "响应格式异常");
                return run->group.Leave();
            }
            ZovoAuthModel model = std::move(*read);
            // Without a WeChat authorisation the model is complete and published now. Otherwise it
            // waits for the nickname, and the group is left only after that second request.
            if (!model.isauthorizeweixin) {
                run->Merge([&model](RuzAccApiData& d) { d.authModel = model; });
                return run->group.Leave();
            }
            RuzApiMgr::getZovoAuthWechatNickWithSuccess(
                [run, model](const std::string& nick) mutable {
                    // An empty nickname keeps whatever wxnick the detail reply gave. If the lookup
                    // fails instead, nothing is merged and the failure is listed under zovo_auth.
                    if (!nick.empty()) model.wxnick = nick;
                    run->Merge([&model](RuzAccApiData& d) { d.authModel = model; });
                    run->group.Leave();
                },
                [run](int64_t c, const std::string& message, const Json::Value&) {
                    run->MarkFailed("zovo_auth", c, message);
                    run->group.Leave();
                });
        },
        [run](int64_t code, const std::string& message, const Json::Value&) {
            run->MarkFailed("zovo_auth", code, message);
            run->group.Leave();
        });
}

void RuzLoginAccMgr::_queryNotice(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::requestWithUrl(
        "/client/v2/network/notice", 0, std::nullopt, Json::Value(), true,
        [weak, run](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            // The name is read when the answer arrives, not when the request is sent. With the
            // manager gone it is empty, which does no harm as Merge then does nothing, and the
            // group is still left.
            const std::string name = self ? self->logonModel()->accountName : std::string();
            run->Merge([&](RuzAccApiData& d) { RuzInfoQueryMerge::notice(d, reply, name); });
            run->group.Leave();
        },
        [run](int64_t code, const std::string& message, const Json::Value&) {
            run->MarkFailed("notice", code, message);
            run->group.Leave();
        });
}

void RuzLoginAccMgr::_queryDns(const InfoQueryRunPtr& run)
{
    // The pattern of the plain queries below: enter, then hand over a pair of handlers of which
    // either one leaves. A new query also needs its call in startInfoQueryRun, ahead of Notify.
    run->group.Enter();
    RuzApiMgr::getDNSInfoWithSuccess(run->Answered(RuzInfoQueryMerge::dnsInfo), run->Failed("dns_info"));
}

void RuzLoginAccMgr::_queryHistoryDevices(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    RuzApiMgr::getVisitDeviceListWithSuccess(
        run->Answered(RuzInfoQueryMerge::historyDevices), run->Failed("history_devices"));
}

void RuzLoginAccMgr::_queryOtherClientLogonStatus(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    RuzApiMgr::requestWithUrl(
        "/client/v2/vpnid/already-online-pc", 0, std::nullopt, Json::Value(), true,
        run->Answered(RuzInfoQueryMerge::otherClientLogonStatus), run->Failed("other_client_logon_status"));
}

void RuzLoginAccMgr::_queryExpiryTips(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    RuzApiMgr::requestWithUrl(
        "/client/v2/service/expiry-warning", 0, std::nullopt, Json::Value(), true,
        run->Answered(RuzInfoQueryMerge::expiryWarning), run->Failed("service_expiry_warning"));
}

void RuzLoginAccMgr::_queryNetworkModel(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    RuzApiMgr::getNetworkListWithSuccess(run->Answered(RuzInfoQueryMerge::networkList), run->Failed("network_list"));
}

void RuzLoginAccMgr::_queryProductMembers(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    // The query merges on the mutation queue itself, into the run's generation.
    queryProductMembersWithApiData(run->generation, info_query_queue_,
                                   [run](bool ok, int64_t code, const std::string& message) {
                                       // Only the failure is recorded here, since the merge is
                                       // already done, but the group is left either way.
                                       if (!ok) run->MarkFailed("product_members", code, message);
                                       run->group.Leave();
                                   });
}

void RuzLoginAccMgr::_queryZovoService(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    RuzApiMgr::getZovoServiceInfoWithSuccess(
        run->Answered(RuzInfoQueryMerge::zovoService), run->Failed("zovo_service"));
}

void RuzLoginAccMgr::_queryWechatBind(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    RuzApiMgr::getWechatBindingStatusWithSuccess(
        run->Answered(RuzInfoQueryMerge::wechatBinding), run->Failed("wechat_binding"));
}

void RuzLoginAccMgr::_queryPromotion(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    RuzApiMgr::getUserPromotionWithSN(
        "", run->Answered(RuzInfoQueryMerge::promotion), run->Failed("promotion"));
}

void RuzLoginAccMgr::_queryNetGroup(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    RuzApiMgr::requestWithUrl(
        "/client/v2/network/group-list", 0, std::nullopt, Json::Value(), true,
        run->Answered(RuzInfoQueryMerge::networkGroup), run->Failed("network_group"));
}

void RuzLoginAccMgr::_queryRecommend(const InfoQueryRunPtr& run)
{
    run->group.Enter();
    RuzApiMgr::getRecommendWithAction(
        "1", run->Answered(RuzInfoQueryMerge::recommend), run->Failed("recommend"));
}

// ---- the write-back into the logon model ----

bool RuzLoginAccMgr::_isZovoAccount() const { return !logonModel()->zovoAccessToken().empty(); }

// An explicit identity decides; any other value falls back to the tokens. Example: an empty
// identity with a zovo token gives false, so the name comes from the service's account and not
// from the vpnid.
bool RuzLoginAccMgr::_shouldResolveAccountNameAsVpnidForInfoQuery() const
{
    const RuzAccLogonModelPtr model = logonModel();
    if (model->account_identity == "vpnid") return true;
    if (model->account_identity == "zovo") return false;
    return model->zovoAccessToken().empty();
}

// Nullopt means leave the name as it is. A held name is replaced only for the four logon types
// below: holding "a" with "b" found, a mobile logon gives "b", a type not listed gives nullopt. An
// empty held name is filled for any type, and an empty found name never overwrites.
std::optional<std::string> RuzLoginAccMgr::_resolvedAccountNameForPersistFromPostLogonApiData(
    const RuzAccApiData& data) const
{
    const RuzAccLogonModelPtr model = logonModel();
    const uint64_t t = model->logonType;
    const bool byCode = t == RuzLogonTypeMobile || t == RuzLogonTypeWechat || t == RuzLogonTypeQuick ||
                        t == RuzLogonTypeAuthSource;
    if (!model->accountName.empty() && !byCode) return std::nullopt;
    const std::string name =
        _shouldResolveAccountNameAsVpnidForInfoQuery() ? data.accountModel.vpnid : data.serviceModel.account;
    if (name.empty()) return std::nullopt;
    return name;
}

void RuzLoginAccMgr::_syncLogonModelFromPostLogonApiData(const RuzAccApiDataPtr& data)
{
    const RuzAccLogonModelPtr held = logonModel();
    if (!data || !held) return;
    const int64_t state = accountState();
    // A run can end after the account has left the logon flow, and writing then would bring
    // account data back into storage.
    if (state != kLoggingIn && state != kLoggedIn) {
        ApiLogDebug(InfoQueryLine(__LINE__, "跳过 persist：账号未处于登录流程"));
        return;
    }
    // Keeps an account without its uid token from being persisted over the stored one.
    if (held->uidAccessToken().empty()) {
        ApiLogDebug(InfoQueryLine(__LINE__, "跳过 persist：uid token 已空"));
        return;
    }
    // Edits a copy, so whoever still holds the old model sees it unchanged and never half updated.
    auto next = std::make_shared<RuzAccLogonModel>(*held);
    bool changed = false;
    // A resolved name counts as a change even when equal to the held one, so such a run still
    // persists.
    if (std::optional<std::string> name = _resolvedAccountNameForPersistFromPostLogonApiData(*data)) {
        next->accountName = *name;
        changed = true;
    }
    // The account's own network name comes first and the network group's second; with both empty
    // the held name stays.
    std::string network = data->accountModel.networkname;
    if (network.empty() && data->netgroupModel) network = data->netgroupModel->name;
    if (!network.empty() && network != next->networkName) {
        next->networkName = network;
        changed = true;
    }
    // Without a service model the type id says nothing about the account, so the held level is
    // kept.
    if (data->hasServiceModel && data->serviceModel.typeId != next->accountLevel) {
        next->accountLevel = data->serviceModel.typeId;
        changed = true;
    }
    if (!changed) return;
    ApiLogInfo(std::string(kInfoQueryTag) + " 回写 logonModel 并持久化，accountName=" + next->accountName +
               " networkName=" + next->networkName + " accountLevel=" + std::to_string(next->accountLevel));
    // Set before persisting, because the call below writes the current model and takes none as an
    // argument; it updates both the current account and the history.
    setLogonModel(next);
    persistCurrentLogonModelForReason(RuzPersistReasonInfoQueryFieldMerge,
                                      RuzPersistOptionCurrentAccount | RuzPersistOptionHistory);
}
