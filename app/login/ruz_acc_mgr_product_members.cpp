// The product-member query: the maker account's devices (boxes by serial
// number, clients by VPN id) from the device list, with their live state from
// four requests in flight together (terminal status, box status, member
// status, SIM cards), merged on the main queue, twins dropped, ranked, and
// published into the post-logon data in one step.
#include <memory>
#include <utility>

#include "app/api/api_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/dispatch_group.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_product_member_merge.h"

namespace {

constexpr const char* kProductMemberTag = "[RuzAccMgr+ProductMemberQuery]";

std::string ProductMemberLine(const std::string& text) { return std::string(kProductMemberTag) + " " + text; }

// The answers of one run, written by the requests' callbacks and read by the
// merge; all of them run on the main queue.
struct ProductMemberRun {
    // Filled from the device list before the requests start. The merge moves the records out of
    // it, so a run can be merged once.
    RuzProductMemberWalk walk;
    // Each request writes its own field. One that fails, or is not made, leaves its field as it
    // was created, and the merge works with what is there.
    RuzProductMemberAnswers answers;
};

}  // namespace

// Renews the tokens, loads the device list, asks for the live state, merges and publishes.
// Failures up to the list end in completion(false, ...). After that the outcome is true, since a
// failed state request only leaves its part of the merge without data.
void RuzLoginAccMgr::queryProductMembersWithApiData(uint64_t apiDataGeneration, const DispatchQueue& mutationQueue,
                                                    ProductMembersCompletion completion)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    auto complete = [completion](bool ok, int64_t code, const std::string& message) {
        if (completion) completion(ok, code, message);
    };
    auto fail = [complete](int64_t code, const std::string& message, const Json::Value&) {
        complete(false, code, message);
    };
    // Every write into the data: one publish of a changed copy, skipped when
    // a logout replaced the data the run began with.
    auto mutate = [weak, apiDataGeneration, mutationQueue](const std::function<void(RuzAccApiData&)>& change) {
        auto self = weak.lock();
        if (!self) return;
        // An empty queue means the change is made directly. Otherwise Sync waits for it, which is
        // why the block may capture by reference; called from that same serial queue, it would
        // wait for itself.
        if (mutationQueue)
            mutationQueue.Sync([&] { self->updateApiDataInGeneration(apiDataGeneration, change); });
        else
            self->updateApiDataInGeneration(apiDataGeneration, change);
    };

    refreshLogonTokens(
        [weak, complete, fail, mutate](RuzAccLogonModelPtr) {
            RuzApiMgr::getHardwareListWithSuccess(
                [weak, complete, mutate](int64_t, const Json::Value& reply) {
                    auto self = weak.lock();
                    // A manager that has gone is reported with its own code, 600001, so the caller
                    // is not left waiting.
                    if (!self) return complete(false, 600001, "");
                    // Read once and used for both the walk and the merge, so the two agree on the
                    // account even if the manager's id changes while the requests run.
                    const std::string accountVpnid = self->vpnid();
                    std::optional<RuzProductMemberWalk> walk = RuzProductMemberMerge::walk(reply, accountVpnid);
                    // An answer the walk cannot read fails the run before any state request goes
                    // out, and the published list stays as it was.
                    if (!walk) return complete(false, 600004, "invalid members response");

                    auto run = std::make_shared<ProductMemberRun>();
                    run->walk = std::move(*walk);
                    // Each Enter below is matched by one Leave on the success path and one on the
                    // failure path. A missed Leave would keep the merge from ever running, and an
                    // extra one breaks the count.
                    DispatchGroup group;

                    group.Enter();
                    Json::Value terminalBody(Json::objectValue);
                    terminalBody["member"] = run->walk.vpnids;
                    RuzApiMgr::requestWithUrl(
                        "/client/v2/vpnid/status", 1, RuzApiMgr::headerWithType(2), terminalBody, true,
                        [run, group](int64_t, const Json::Value& answer) {
                            // Just an object is stored; another kind of answer counts as no data,
                            // yet the group is left all the same.
                            if (answer.isObject()) run->answers.terminal = answer;
                            group.Leave();
                        },
                        [group](int64_t, const std::string&, const Json::Value&) { group.Leave(); });

                    group.Enter();
                    RuzApiMgr::getRouterStatusWithSnArr(
                        run->walk.sns,
                        [run, group](int64_t, const Json::Value& answer) {
                            if (answer.isObject()) run->answers.box = answer;
                            group.Leave();
                        },
                        [group](int64_t, const std::string&, const Json::Value&) { group.Leave(); });

                    group.Enter();
                    RuzApiMgr::requestMemberVpnStatusWithVisitors(
                        run->walk.visitors,
                        [run, group](int64_t, const Json::Value& answer) {
                            // The states sit one level down, under "visitor". Both levels are
                            // tested, so the merge gets either that object or nothing.
                            if (answer.isObject() && answer["visitor"].isObject()) run->answers.member = answer["visitor"];
                            group.Leave();
                        },
                        [group](int64_t, const std::string&, const Json::Value&) { group.Leave(); });

                    const Json::Value payloads = RuzProductMemberMerge::simPayloads(run->walk.sns);
                    // Without payloads the SIM request is skipped, and its Enter with it. The
                    // group then waits for three answers, not four.
                    if (!payloads.empty()) {
                        group.Enter();
                        ApiLogInfo(ProductMemberLine("请求硬件 SIM 信息, sns=" + std::to_string(payloads.size())));
                        RuzApiMgr::requestDeviceSimWithSnPayloads(
                            payloads,
                            [run, group](int64_t, const Json::Value& answer) {
                                run->answers.sims = RuzProductMemberMerge::readSimAnswer(answer);
                                ApiLogDebug(ProductMemberLine("L226 SIM 解析完成, 设备条目=" +
                                                              std::to_string(run->answers.sims->size())));
                                group.Leave();
                            },
                            [group](int64_t code, const std::string& message, const Json::Value&) {
                                ApiLogWarning(ProductMemberLine("硬件 SIM 信息请求失败, code=" + std::to_string(code) +
                                                                ", msg=" + message));
                                group.Leave();
                            });
                    }

                    // Registered after the last Enter; placed earlier, it could fire while
                    // requests were still to be started. If, say, the box request fails and the
                    // other answers arrive, the merge runs with those.
                    group.Notify(MainQueue::Get(), [run, accountVpnid, complete, mutate] {
                        RuzProductMemberResult merged =
                            RuzProductMemberMerge::merge(std::move(run->walk.records), run->walk.hasLocal,
                                                         run->answers, accountVpnid);
                        // This device's record goes out with the list it was
                        // merged in, in the same publish.
                        auto list = RuzAccApiData::makeList(std::move(merged.members));
                        // List and local record are captured by reference and the record is moved
                        // out, so the change has to run at once and no more than once.
                        mutate([&list, &merged](RuzAccApiData& d) {
                            d.productMemberArr = list;
                            // When the merge finds no record for this device, the productModel
                            // published before stays.
                            if (merged.local) d.productModel = std::move(merged.local);
                        });
                        // This says that the run has ended; it is true as well when the publish
                        // was skipped for an outdated generation.
                        complete(true, 0, "");
                    });
                },
                fail);
        },
        fail);
}

// Refreshes the list for the UI. When the account is not logged in, or there is no api data,
// completion(false) is called before this method returns and no request is made.
void RuzLoginAccMgr::refreshProductMembersForUIWithCompletion(std::function<void(bool success)> completion)
{
    auto done = [completion](bool ok) {
        if (completion) completion(ok);
    };
    if (accountState() != kLoggedIn) {
        ApiLogWarning(ProductMemberLine("跳过成员刷新：未处于已登录状态"));
        return done(false);
    }
    if (!apiData()) {
        ApiLogWarning(ProductMemberLine("跳过成员刷新：apiData 为空"));
        return done(false);
    }
    ApiLogInfo(ProductMemberLine("刷新产品成员列表（UI）"));
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    // The generation is taken now, so a logout during the run makes the later publish a no-op. No
    // queue is given, so the change is made directly where the merge runs.
    queryProductMembersWithApiData(apiDataGeneration(), DispatchQueue(),
                                   [weak, done](bool ok, int64_t code, const std::string& message) {
                                       auto self = weak.lock();
                                       // The login state is checked again because a logout may
                                       // have come while the requests ran. In that case the
                                       // notification is left out, but done below still reports
                                       // the outcome.
                                       if (ok && self && self->accountState() == kLoggedIn)
                                           self->_postPostLoginDataReadyWithFailedRequests(Json::Value());
                                       if (!ok)
                                           ApiLogWarning(ProductMemberLine("成员列表刷新失败, code=" +
                                                                           std::to_string(code) + ", msg=" + message));
                                       done(ok);
                                   });
}
