// The post-logon information against the test peer on loopback: one run
// for callers that overlap, the queries a member and a maker account send,
// the devops plan's queries, the merges, the write-back into the logon model,
// the missing token and a logout that overtakes a run.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/foundation/platform/bundle.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/tests/login_flow_env.h"

namespace {

using logintest::FlowFixture;

// What one caller of the pipeline received.
struct InfoOutcome {
    // Counted rather than flagged, so that a caller answered twice is noticed.
    int calls = 0;
    // Taken from the fixture's running counter, which starts at 1 for the first answer; 0 means
    // not answered yet.
    int order = 0;  // the position among all answers
    bool ok = false;
    RuzAccApiDataPtr data;
    // Maps the name of a failed query to a text of the form "code=..., message=...". It is an
    // empty object when all queries succeeded.
    Json::Value failed;
    int64_t code = 0;
    std::string message;
    bool onMain = false;
};

// The nine queries that a run sends for alice, who has no maker token.
const char* const kMemberPaths[] = {
    "/client/v2/service/info",        "/client/v2/visitor/get-info",        "/client/v2/network/notice",
    "/v1/dns/info",                   "/client/v2/visitor/device-list",     "/client/v2/vpnid/already-online-pc",
    "/client/v2/service/expiry-warning", "/client/v2/network/group-list",   "/v1/user-info/recommended",
};
// Sent in addition for an account with a maker token. The request for the maker user is checked
// apart, because its path contains the user's id.
const char* const kMakerPaths[] = {
    "/product/network/list", "/product/service/info", "/v1/user-info/wechat-binding-status",
    "/v1/user-info/promotion",
};
// These depend on the answer to the plan query, so they go out only after a plan of type id 13 has
// been received in the same run.
const char* const kDevopsPaths[] = {
    "/v1/user-service/devops-license/get-members", "/devices/groups", "/v1/vpnid/groups"};

class InfoQuery : public FlowFixture {
protected:
    // Both callbacks write through a reference to o, so o has to live until the answer has come.
    // Either callback raises the shared counter, which makes the order comparable between
    // successes and failures.
    void Ask(InfoOutcome& o)
    {
        mgr->queryPostLogonInfoWithSuccess(
            [this, &o](RuzAccApiDataPtr data, const Json::Value& failed) {
                ++o.calls;
                o.order = ++answers;
                o.ok = true;
                o.data = std::move(data);
                o.failed = failed;
                o.onMain = MainQueue::IsCurrent();
            },
            [this, &o](int64_t code, const std::string& message, const Json::Value&) {
                ++o.calls;
                o.order = ++answers;
                o.code = code;
                o.message = message;
                o.onMain = MainQueue::IsCurrent();
            });
    }
    // One more run on the signed-in account, its answer awaited.
    InfoOutcome Run()
    {
        InfoOutcome o;
        Ask(o);
        EXPECT_TRUE(env.Until([&o] { return o.calls > 0; }));
        // The answer can come before work that the run has queued, so the queue is emptied before
        // the caller looks at the manager.
        env.rt().RunUntilIdle();
        return o;
    }
    // Counts since the last ClearReceived. A sign-in runs the pipeline once itself, so its
    // requests are included unless the test clears them.
    size_t Sent(const char* path) { return peer->api().ReceivedOn(path).size(); }
    int answers = 0;
};

TEST_F(InfoQuery, OverlappingCallersShareOneRunAndTheSecondHearsAfterTheFirst)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    // Drops the requests of the sign-in's own run, so the counts of 1 below belong to the shared
    // run. The log is not cleared, which is why its start and end lines are expected twice.
    peer->api().ClearReceived();
    std::vector<Json::Value> ready;
    // The observer lasts as long as the returned token, so the token is held in a variable to the
    // end of the test.
    auto token = NotificationCenter::Default().AddObserver(
        RuzAccMgrPostLoginDataReadyNotification, mgr.get(), [&ready](const Notification& n) { ready.push_back(n.userInfo); });
    InfoOutcome first, second;
    Ask(first);
    Ask(second);
    // The second call finds the run in flight and is queued; it sends nothing of its own, as the
    // request counts confirm.
    EXPECT_EQ(env.log().Count("[RuzAccMgr+InfoQuery] 已有查询进行中，加入等待队列"), 1u);
    ASSERT_TRUE(env.Until([&] { return first.calls > 0 && second.calls > 0; }));
    env.rt().RunUntilIdle();
    for (const char* path : kMemberPaths) EXPECT_EQ(Sent(path), 1u) << path;
    // A member account (no maker token) sends none of the maker's queries.
    for (const char* path : kMakerPaths) EXPECT_EQ(Sent(path), 0u) << path;
    EXPECT_EQ(Sent("/users/77"), 0u);
    for (const char* path : kDevopsPaths) EXPECT_EQ(Sent(path), 0u) << path;
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_EQ(first.order, 1);
    EXPECT_EQ(second.order, 2);
    EXPECT_TRUE(first.onMain);
    EXPECT_TRUE(second.onMain);
    // Compares pointers: both callers get the same data object, not equal copies.
    EXPECT_EQ(first.data, second.data);
    EXPECT_EQ(first.failed, second.failed);
    EXPECT_TRUE(first.failed.isObject() && first.failed.empty()) << first.failed.toStyledString();
    // Logged in: the data-ready notice, with no failed-request key.
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_FALSE(ready[0].isMember(RuzAccMgrFailedRequestsUserInfoKey));
    // The answers reached the data.
    const RuzAccApiDataPtr data = mgr->apiData();
    EXPECT_EQ(data, first.data);
    EXPECT_TRUE(data->hasAccountModel && data->hasServiceModel);
    EXPECT_EQ(data->accountModel.vpnid, "alice-vpn");
    ASSERT_TRUE(data->noticeModel);
    EXPECT_EQ(data->noticeModel->subject, "Maintenance");
    EXPECT_EQ(data->noticeModel->vpnip, "alice");
    ASSERT_TRUE(data->dnsModel);
    EXPECT_EQ(mgr->dnsModel()->dns(), data->dnsModel->dns());
    ASSERT_TRUE(data->netgroupModel);
    EXPECT_EQ(data->netgroupModel->name, "alice-net");
    EXPECT_FALSE(data->oathVerifyModel) << "an empty answer is no pending approval";
    EXPECT_EQ(data->deviceList().size(), 2u);
    EXPECT_EQ(data->recommendList().size(), 1u);
    ASSERT_TRUE(data->exptips);
    EXPECT_FALSE(data->authModel);
    EXPECT_EQ(env.log().Count("[RuzAccMgr+InfoQuery] 开始拉取登录后信息，isZovo=NO"), 2u);
    EXPECT_EQ(env.log().Count("[RuzAccMgr+InfoQuery] 登录后信息拉取完成，failedCount=0"), 2u);
}

TEST_F(InfoQuery, AMakerAccountAlsoAsksForItsNetworksServiceWechatPromotionAndUser)
{
    SignIn("hank", RuzLoginFlowPhaseCompleted);
    // Nothing was cleared after SignIn, so these counts describe the run that belongs to the
    // sign-in.
    for (const char* path : kMakerPaths) EXPECT_EQ(Sent(path), 1u) << path;
    EXPECT_EQ(Sent("/users/84"), 1u) << "the maker user of the account record's user id";
    EXPECT_EQ(env.log().Count("isZovo=YES"), 1u);
    const RuzAccApiDataPtr data = mgr->apiData();
    EXPECT_TRUE(data->zovoServiceModel);
    EXPECT_TRUE(data->wechatBindModel);
    EXPECT_TRUE(data->promotion);
    EXPECT_TRUE(data->authModel);
    EXPECT_FALSE(data->networkModel) << "hank's network list is empty";
}

TEST_F(InfoQuery, FailedQueriesAreNamedAndTheOthersStillMerge)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    const RuzAccApiDataPtr before = mgr->apiData();
    ASSERT_TRUE(before->dnsModel);
    // Four kinds of answer in one run: a server error, an array where a dictionary belongs, a list
    // field that is no list, and a valid pending approval. Only the server error counts as a
    // failed query; the two misshapen answers arrive with status 200 and are left to the merge.
    peer->api().SetOverride("GET", "/v1/dns/info", 500, R"({"code":500001,"message":"dns down"})");
    peer->api().SetOverride("GET", "/client/v2/network/notice", 200, R"(["not", "a", "dictionary"])");
    peer->api().SetOverride("GET", "/v1/user-info/recommended", 200, R"({"list": "no list"})");
    peer->api().SetOverride("GET", "/client/v2/vpnid/already-online-pc", 200,
                            R"({"action":"2fa-login","client_name":"office-pc","code":"4711"})");
    const InfoOutcome o = Run();
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.failed.size(), 1u) << o.failed.toStyledString();
    // rfind with position 0 tests for the prefix "code=".
    EXPECT_TRUE(o.failed["dns_info"].asString().rfind("code=", 0) == 0) << o.failed["dns_info"].asString();
    EXPECT_NE(o.failed["dns_info"].asString().find(", message="), std::string::npos);
    const RuzAccApiDataPtr data = mgr->apiData();
    ASSERT_TRUE(data->dnsModel) << "a failed query leaves its field as it was";
    EXPECT_TRUE(data->noticeModel) << "an answer of the wrong kind changes nothing";
    EXPECT_TRUE(data->recommendList().empty()) << "a list field without its list becomes empty";
    ASSERT_TRUE(data->oathVerifyModel);
    EXPECT_EQ(data->oathVerifyModel->client_name(), "office-pc");
    // The sign-in's run logged failedCount=0, so the one match is this run's.
    EXPECT_EQ(env.log().Count("登录后信息拉取完成，failedCount=1"), 1u);
}

TEST_F(InfoQuery, LoginDevicesOfTheLocalNetworkAreNotListed)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    // "mac.local" and "box.lan-2" are dropped, "plane" and "lanyard" stay. The letters "lan" alone
    // do not match, and ".lan" need not end the name.
    peer->api().SetOverride("GET", "/client/v2/visitor/device-list", 200,
                            R"({"list":[{"devicename":"mac.local","deviceid":1},{"devicename":"box.lan-2","deviceid":2},)"
                            R"({"devicename":"plane","deviceid":3},{"devicename":"lanyard","deviceid":4}]})");
    Run();
    const auto& devices = mgr->apiData()->deviceList();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].devicename, "plane");
    EXPECT_EQ(devices[1].devicename, "lanyard");
    EXPECT_EQ(mgr->devices().size(), 2u);
}

TEST_F(InfoQuery, TheDevopsPlanAsksForItsMembersAndGroupsAndAnotherPlanDropsThem)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    for (const char* path : kDevopsPaths) EXPECT_EQ(Sent(path), 0u) << path;
    // Type id 13 is what makes the run ask for the devops data. The vpnid groups are not
    // overridden, so "ops" below is the peer's regular answer.
    peer->api().SetOverride("GET", "/client/v2/service/info", 200, R"({"typeid":13,"servicename":"运维版"})");
    peer->api().SetOverride("GET", "/v1/user-service/devops-license/get-members", 200,
                            R"({"list":[{"member":"SN-1","is_online":true,"member_type_id":0}]})");
    peer->api().SetOverride("GET", "/devices/groups", 500, R"({"code":500002,"message":"groups down"})");
    InfoOutcome o = Run();
    for (const char* path : kDevopsPaths) EXPECT_EQ(Sent(path), 1u) << path;
    ASSERT_TRUE(o.ok);
    // The failed device groups are reported by name but stop neither the members nor the vpnid
    // groups, which are merged in the same run.
    EXPECT_EQ(o.failed.size(), 1u) << o.failed.toStyledString();
    EXPECT_TRUE(o.failed.isMember("devops_device_groups"));
    EXPECT_EQ(mgr->serviceTypeId(), 13u);
    EXPECT_EQ(mgr->devopsMembers().size(), 1u);
    ASSERT_TRUE(mgr->apiData()->devopsChannelData);
    EXPECT_TRUE(mgr->devopsDeviceGroupList().empty()) << "the failed device groups are an empty list";
    ASSERT_EQ(mgr->devopsVpnidGroupList().size(), 1u);
    EXPECT_EQ(mgr->devopsVpnidGroupList()[0].name, "ops");

    // Without the overrides the peer answers with type id 2 again, so the next run sees a change
    // of plan.
    peer->api().ClearOverrides();
    o = Run();
    // Requests add up over both runs, so a count still at 1 means that the second run did not ask.
    EXPECT_EQ(Sent("/v1/user-service/devops-license/get-members"), 1u) << "a plan of another type asks no more";
    EXPECT_TRUE(o.failed.empty());
    EXPECT_EQ(mgr->serviceTypeId(), 2u);
    EXPECT_FALSE(mgr->apiData()->devopsChannelData) << "the devops data goes with the devops plan";
    EXPECT_FALSE(mgr->hasDevopsMembers());
}

TEST_F(InfoQuery, AFailedPlanQuerySkipsTheDevopsDecision)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    // The first run stores one member, which gives the second run something it could wrongly drop.
    peer->api().SetOverride("GET", "/client/v2/service/info", 200, R"({"typeid":13})");
    peer->api().SetOverride("GET", "/v1/user-service/devops-license/get-members", 200, R"({"list":[{"member":"SN-1"}]})");
    Run();
    ASSERT_TRUE(mgr->hasDevopsMembers());
    peer->api().SetOverride("GET", "/client/v2/service/info", 503, R"({"code":503001,"message":"busy"})");
    const InfoOutcome o = Run();
    EXPECT_TRUE(o.failed.isMember("service_info"));
    // Without an answer about the plan the run neither asks for the members nor removes them; the
    // one request is the first run's.
    EXPECT_EQ(Sent("/v1/user-service/devops-license/get-members"), 1u);
    EXPECT_TRUE(mgr->hasDevopsMembers()) << "the devops data keeps its value";
}

// The write-back of the account name, network name and plan level.
TEST_F(InfoQuery, APasswordLogonKeepsItsNameAndTakesTheNetworkAndLevel)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    const RuzAccLogonModelPtr held = mgr->logonModel();
    EXPECT_EQ(held->accountName, "alice");
    // The write-back reaches both the model in memory and the stored account, which is read back
    // below. The network name comes from the network group's answer.
    EXPECT_EQ(held->networkName, "alice-net");
    EXPECT_EQ(held->accountLevel, 2u);
    const auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->networkName, "alice-net");
    EXPECT_EQ(env.log().Count("回写 logonModel 并持久化，accountName=alice networkName=alice-net accountLevel=2"), 1u);
}

TEST_F(InfoQuery, AMobileLogonOfTheMakerIdentityTakesThePlansAccount)
{
    SignIn("hank", RuzLoginFlowPhaseCompleted);
    // A changed copy is set through the setter, and the held model is not edited in place. The
    // copy keeps the tokens, which the next run needs for its queries.
    auto mobile = std::make_shared<RuzAccLogonModel>(*mgr->logonModel());
    mobile->logonType = RuzLogonTypeMobile;
    mobile->accountName = "13800000008";
    mobile->account_identity = "zovo";
    ASSERT_FALSE(mobile->zovoAccessToken().empty());
    mgr->setLogonModel(mobile);
    Run();
    // The typed phone number gives way to the maker account's name, because this logon is by
    // mobile with the identity "zovo". Alice's password logon above keeps the name it was given.
    EXPECT_EQ(mgr->logonModel()->accountName, "hank-maker");
    EXPECT_EQ(mgr->logonModel()->networkName, "hank-home");
    EXPECT_EQ(mgr->logonModel()->accountLevel, 12u);
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->accountName, "hank-maker");
    // The identity "vpnid" takes the account record's VPN id instead.
    auto vpnid = std::make_shared<RuzAccLogonModel>(*mgr->logonModel());
    vpnid->logonType = RuzLogonTypeWechat;
    vpnid->account_identity = "vpnid";
    mgr->setLogonModel(vpnid);
    // Checks the decision alone, without another run. The model still carries the tokens and the
    // name from the step before; logon type and identity are what changed.
    EXPECT_TRUE(mgr->_shouldResolveAccountNameAsVpnidForInfoQuery());
}

TEST_F(InfoQuery, ARunWhileLoggedOutMergesButWritesNothingBack)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    // Sets the state alone and leaves the tokens in the model, so the run can send its queries and
    // merge. Only the write-back and the notice depend on the state.
    mgr->_setAccountState(RuzAccMgr::kLoggedOut);
    auto renamed = std::make_shared<RuzAccLogonModel>(*mgr->logonModel());
    renamed->networkName = "old-net";
    mgr->setLogonModel(renamed);
    peer->api().SetOverride("GET", "/client/v2/network/notice", 200, R"({"subject":"Later"})");
    Run();
    EXPECT_EQ(mgr->apiData()->noticeModel->subject, "Later");
    EXPECT_EQ(mgr->logonModel()->networkName, "old-net");
    EXPECT_EQ(env.log().Count("跳过 persist：账号未处于登录流程"), 1u);
    EXPECT_EQ(data_ready, 1) << "only the sign-in's";
}

TEST_F(InfoQuery, WithoutATokenTheStarterAndTheWaiterFailAndNothingIsSent)
{
    mgr->setLogonModel(std::make_shared<RuzAccLogonModel>());
    InfoOutcome starter, waiter;
    // The failure callback runs inside this very call, before it returns. It asks again from
    // there, and since the run has not been closed yet, the new caller is queued and does not
    // start a second run.
    mgr->queryPostLogonInfoWithSuccess(nullptr, [&](int64_t code, const std::string& message, const Json::Value&) {
        ++starter.calls;
        starter.code = code;
        starter.message = message;
        starter.onMain = MainQueue::IsCurrent();
        // Still in flight: this caller waits for the run's end.
        Ask(waiter);
    });
    EXPECT_EQ(starter.calls, 1) << "at once, on the caller's thread";
    // The waiter is answered through the main queue, so it has heard nothing until the queue runs;
    // then it gets the starter's code and message.
    EXPECT_EQ(waiter.calls, 0);
    env.rt().RunUntilIdle();
    EXPECT_EQ(starter.code, 600003);
    EXPECT_EQ(starter.message, "token 为空");
    ASSERT_EQ(waiter.calls, 1);
    EXPECT_EQ(waiter.code, 600003);
    EXPECT_EQ(waiter.message, "token 为空");
    EXPECT_TRUE(waiter.onMain);
    EXPECT_TRUE(peer->api().Received().empty());
    // One line for two failed callers: the waiter did not begin a run of its own.
    EXPECT_EQ(env.log().Count("[RuzAccMgr+InfoQuery] 信息拉取失败：token 为空"), 1u);
    // The seam's form answers on the main queue.
    int seam = 0;
    mgr->queryPostLogonInfo(nullptr, [&seam](int64_t code, const std::string&, const Json::Value&) {
        EXPECT_EQ(code, 600003);
        ++seam;
    });
    // queryPostLogonInfo differs from the call above: even a failure known at once is queued, so
    // the count is 0 on return and 1 after the queue has run.
    EXPECT_EQ(seam, 0);
    env.rt().RunUntilIdle();
    EXPECT_EQ(seam, 1);
}

TEST_F(InfoQuery, AWaiterStillGetsTheRunsResultWhenTheTokenWentMeanwhile)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    // Holds the account answer back, so the run is still open when the token disappears and the
    // second caller arrives.
    peer->api().SetOverride("GET", "/client/v2/visitor/get-info", 0, "", 2000);
    InfoOutcome first, second;
    Ask(first);
    // One request came from the sign-in's run; the second shows that this run has sent its query
    // and no longer needs the token for it.
    ASSERT_TRUE(env.Until([&] { return Sent("/client/v2/visitor/get-info") >= 2; }));
    ASSERT_EQ(first.calls, 0);
    auto tokenless = std::make_shared<RuzAccLogonModel>(*mgr->logonModel());
    tokenless->token.reset();
    mgr->setLogonModel(tokenless);
    // Had this call started a run, it would have failed with 600003 for want of a token. As a
    // waiter it shares the result of the run begun with one.
    Ask(second);
    ASSERT_TRUE(env.Until([&] { return first.calls > 0 && second.calls > 0; }));
    env.rt().RunUntilIdle();
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(first.data, second.data);
}

TEST_F(InfoQuery, ALogoutDuringARunLeavesTheFreshDataEmptyAndStillAnswers)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    // Starts the run on fresh data, so that a late merge would show as a field that is set. With
    // the sign-in's data in place it could not be told apart.
    mgr->setApiData(nullptr);
    peer->api().SetOverride("GET", "/client/v2/visitor/get-info", 0, "", 2000);
    peer->api().SetOverride("GET", "/client/v2/service/info", 0, "", 2000);
    InfoOutcome o;
    Ask(o);
    // Both slow queries must have been sent before the logout, or the test would not cover answers
    // that arrive after it.
    ASSERT_TRUE(env.Until([&] { return Sent("/client/v2/visitor/get-info") >= 2 && Sent("/client/v2/service/info") >= 2; }));
    ASSERT_EQ(o.calls, 0);
    mgr->logoutWithCleanCache(false, "");
    ASSERT_TRUE(env.Until([&] { return o.calls > 0; }));
    env.rt().RunUntilIdle();
    // The caller is still told success. The logout discards what the answers would have written,
    // not the answer owed to the caller.
    EXPECT_TRUE(o.ok);
    const RuzAccApiDataPtr fresh = mgr->apiData();
    EXPECT_FALSE(fresh->hasAccountModel);
    EXPECT_FALSE(fresh->hasServiceModel);
    EXPECT_FALSE(fresh->dnsModel);
    EXPECT_FALSE(fresh->devices);
    EXPECT_EQ(fresh->computedVpnState(), RuzComputedVpnStateUnknown);
    const auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->uidAccessToken().empty()) << "the logout's record, not rewritten with the old account's data";
    // The next run fills the data again.
    mgr->setLogonModel(nullptr);
}

// The login flow's events as the account manager turns them into state and notices.
class FlowEvents : public InfoQuery {
protected:
    // Puts a notice into a copy of the data and sets the copy, leaving data already handed out
    // unchanged. The test below uses type 1 for an announced notice and 2 for a forced one.
    void Notice(int64_t type)
    {
        auto data = std::make_shared<RuzAccApiData>(*mgr->apiData());
        auto notice = std::make_shared<RuzProhibitionModel>();
        notice->ruzProhibitionType = type;
        data->lastProhibitionNotice = notice;
        mgr->setApiData(data);
    }
    // The journal collects the calls made to the surrounding managers, so this count grows by one
    // with each upgrade query.
    int Upgrades() { return static_cast<int>(std::count(journal->begin(), journal->end(), "RuzUpgradeManager queryVersionUpgrade")); }
};

TEST_F(FlowEvents, StartedCompletedAndFailedWithAnnouncedAndForcedNotices)
{
    mgr->setLogonModel(logintest::Account("alice"));
    // The events are passed in directly, without a flow: 0 is started, 1 completed, 2 failed. The
    // state changes before the call returns, so no wait is needed.
    mgr->_handleLoginFlowEvent(0, Json::Value(), std::nullopt);
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggingIn);
    Notice(1);
    std::vector<Json::Value> ready;
    auto token = NotificationCenter::Default().AddObserver(
        RuzAccMgrPostLoginDataReadyNotification, mgr.get(), [&ready](const Notification& n) { ready.push_back(n.userInfo); });
    Json::Value failed(Json::objectValue);
    failed["dns_info"] = "code=500, message=down";
    mgr->_handleLoginFlowEvent(1, failed, std::nullopt);
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggedIn);
    EXPECT_TRUE(mgr->logonModel()->logonSuccess);
    ASSERT_TRUE(RuzCurrentAccountStorage::loadCurrentAccount());
    EXPECT_TRUE(RuzCurrentAccountStorage::loadCurrentAccount()->logonSuccess);
    ASSERT_EQ(ready.size(), 1u) << "on the caller's thread";
    EXPECT_EQ(ready[0][RuzAccMgrFailedRequestsUserInfoKey], failed);
    EXPECT_EQ(Upgrades(), 1);
    EXPECT_EQ(notices, 0) << "the announced notice comes on the main queue";
    env.rt().RunUntilIdle();
    EXPECT_EQ(notices, 1);

    // A failure with a forced notice: reset, logged out without a message, the notice at once.
    Notice(2);
    mgr->_handleLoginFlowEvent(2, Json::Value(), RuzError{"login", 5, "ignored"});
    // Checked before the queue runs: the forced notice is posted within the call, while the
    // announced one above had to wait for the main queue.
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggedOut);
    EXPECT_EQ(flow->currentPhase(), RuzLoginFlowPhaseIdle);
    env.rt().RunUntilIdle();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), RuzAccMgr::kLoggedOut);

    // Otherwise the error's description is the message, none when empty.
    std::vector<Json::Value> changes;
    auto change = NotificationCenter::Default().AddObserver(
        RuzAccMgrAccountStateDidChangeNotification, mgr.get(), [&changes](const Notification& n) { changes.push_back(n.userInfo); });
    // Removes the forced notice, since with it in place the failures below would again log out
    // without the error's text.
    mgr->setApiData(nullptr);
    mgr->_handleLoginFlowEvent(0, Json::Value(), std::nullopt);
    mgr->_handleLoginFlowEvent(2, Json::Value(), RuzError{"login", 5, "帐号或密码错误"});
    mgr->_handleLoginFlowEvent(0, Json::Value(), std::nullopt);
    mgr->_handleLoginFlowEvent(2, Json::Value(), RuzError{"login", 5, ""});
    mgr->_handleLoginFlowEvent(7, Json::Value(), std::nullopt);
    env.rt().RunUntilIdle();
    // Two rounds of started and failed give logging in, logged out, logging in, logged out. Index
    // 1 is thus the first failure and index 3 the second; the unknown event 7 adds nothing.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[1][RuzAccMgrAccountStateMessageUserInfoKey].asString(), "帐号或密码错误");
    EXPECT_FALSE(changes[3].isMember(RuzAccMgrAccountStateMessageUserInfoKey));
    EXPECT_EQ(notices, 2);
}

TEST_F(FlowEvents, DataReadyWithNothingOrAnEmptyDictionaryHasAnEmptyUserInfo)
{
    std::vector<Json::Value> ready;
    auto token = NotificationCenter::Default().AddObserver(
        RuzAccMgrPostLoginDataReadyNotification, mgr.get(), [&ready](const Notification& n) { ready.push_back(n.userInfo); });
    // Null and an empty dictionary must look alike to observers: an object without keys, never
    // null, so they can look up a key without checking first.
    mgr->_postPostLoginDataReadyWithFailedRequests(Json::Value());
    mgr->_postPostLoginDataReadyWithFailedRequests(Json::Value(Json::objectValue));
    ASSERT_EQ(ready.size(), 2u);
    for (const Json::Value& info : ready) {
        EXPECT_TRUE(info.isObject());
        EXPECT_TRUE(info.empty());
    }
}

// Adding a remembered account checks its password with the web API and keeps no password.
class AddAccount : public InfoQuery {};

TEST_F(AddAccount, ACheckedAccountIsRememberedWithoutItsPasswordAndASwitchAsksForASignIn)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    // The identity in this answer is what the remembered model takes over, as the check of
    // account_identity below shows.
    peer->api().SetOverride("POST", "/client/v2/visitor/check-pwd", 200, R"({"account_identity":"vpnid"})");
    int added = 0;
    mgr->addAccount("dora", "dora-secret", [&added] { ++added; },
                    [](int64_t code, const std::string& message, const Json::Value&) {
                        ADD_FAILURE() << code << " " << message;
                    });
    ASSERT_TRUE(env.Until([&added] { return added > 0; }));
    ASSERT_EQ(peer->api().ReceivedOn("/client/v2/visitor/check-pwd").size(), 1u);
    auto dora = mgr->getAccountModelByAccountName("dora");
    ASSERT_TRUE(dora);
    EXPECT_EQ(dora->logonType, static_cast<uint64_t>(RuzLogonTypeAccount));
    EXPECT_EQ(dora->account_identity, "vpnid");
    EXPECT_EQ(dora->accountPwd, "");
    // Reads the raw history item, because a password stored there would not necessarily show in
    // the model that is handed back.
    EXPECT_EQ(keychain.Item(RuzAccountHistoryStorage::kMainlandKey).find("dora-secret"), std::string::npos);
    EXPECT_EQ(env.log().Count("验证成功，写入历史缓存，account=dora"), 1u);
    const auto names = mgr->cacheAccountnames();
    EXPECT_NE(std::find(names.begin(), names.end(), "dora"), names.end());

    // Switching to it has no token to sign in with: logged out, the form offers the name.
    std::vector<Json::Value> changes;
    auto change = NotificationCenter::Default().AddObserver(
        RuzAccMgrAccountStateDidChangeNotification, mgr.get(), [&changes](const Notification& n) { changes.push_back(n.userInfo); });
    mgr->logonWithChangeAccount("dora", nullptr);
    // The logout is awaited, and changes.back() is then its message. The name is stored even so,
    // which lets the sign-in form offer dora.
    ASSERT_TRUE(env.Until([&changes] { return !changes.empty(); }));
    EXPECT_EQ(changes.back()[RuzAccMgrAccountStateMessageUserInfoKey].asString(),
              LocalizedString("LOGOUT_MESSAGE_TOKENEMPTY"));
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggedOut);
    ASSERT_TRUE(RuzCurrentAccountStorage::loadCurrentAccount());
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->accountName, "dora");

    // A refused check reaches the failure unchanged and remembers nothing.
    peer->api().SetOverride("POST", "/client/v2/visitor/check-pwd", 400, R"({"code":400101,"message":"密码错误"})");
    // Zero means no answer yet, and the wait relies on a refusal carrying a code other than 0,
    // here the peer's 400101.
    int64_t code = 0;
    mgr->addAccount("erin", "wrong", [] { ADD_FAILURE(); },
                    [&code](int64_t c, const std::string&, const Json::Value&) { code = c; });
    ASSERT_TRUE(env.Until([&code] { return code != 0; }));
    EXPECT_FALSE(mgr->getAccountModelByAccountName("erin"));
    // The plain check hands the answer on and remembers nothing either.
    peer->api().SetOverride("POST", "/client/v2/visitor/check-pwd", 200, R"({"account_identity":"zovo","x":1})");
    Json::Value answer;
    // Unlike addAccount, this hands the whole answer to the callback, including keys the manager
    // has no use for, such as "x", and leaves the history alone. The null failure callback is not
    // needed, as the check succeeds.
    mgr->loginWithaddAccount("frank", "frank-secret", [&answer](int64_t, const Json::Value& a) { answer = a; }, nullptr);
    ASSERT_TRUE(env.Until([&answer] { return !answer.isNull(); }));
    EXPECT_EQ(answer["x"].asInt(), 1);
    EXPECT_FALSE(mgr->getAccountModelByAccountName("frank"));
}

}  // namespace
