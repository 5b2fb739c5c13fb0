/*
 * Checks the account manager as a holder of state: the logon model, the API snapshot, the account
 * state, the account history and the UI state. The tests call the manager directly and read the
 * outcome back through its getters, the stored current account, the captured log or posted
 * notifications. API answers are built by hand as RuzAccApiData and handed over with setApiData,
 * so no test signs in. Notifications arrive on the main queue, so a test has to run the loop until
 * idle before it looks at them.
 */
#include <gtest/gtest.h>

#include "app/foundation/runtime/notification_center.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/tests/login_test_env.h"

namespace {

using logintest::Account;

// GoogleTest builds a new fixture for each test, so no held state carries over. Members are
// constructed in declaration order and destroyed in reverse: the environment and the keychain
// exist before the manager is created and outlive the fixture's reference to it.
class HeldState : public ::testing::Test {
protected:
    apitest::Env env;
    logintest::ScopedKeychain keychain;
    std::shared_ptr<RuzLoginAccMgr> mgr = RuzLoginAccMgr::create();
};

TEST_F(HeldState, StartsEmptyAndReplacesSnapshotsWhole)
{
    ASSERT_TRUE(mgr->logonModel());
    EXPECT_EQ(mgr->logonModel()->accountName, "");
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggedOut);
    EXPECT_FALSE(mgr->hasDevopsMembers());
    EXPECT_EQ(mgr->apiaddress(), "");
    auto m = Account("alice");
    mgr->setLogonModel(m);
    EXPECT_EQ(mgr->logonModel(), m);
    // Null is not held as null. The getter still returns a model, and a different one from m,
    // which is why other tests can dereference logonModel() without a check.
    mgr->setLogonModel(nullptr);
    ASSERT_TRUE(mgr->logonModel());
    EXPECT_NE(mgr->logonModel(), m);
    auto data = std::make_shared<RuzAccApiData>();
    data->accountModel.apiaddress = "acct.example.test";
    data->accountModel.userid = "77";
    auto devops = std::make_shared<RuzAccDevopsChannelData>();
    devops->setMembers({RuzDevopsModel()});
    data->devopsChannelData = devops;
    mgr->setApiData(data);
    EXPECT_EQ(mgr->apiaddress(), "acct.example.test");
    EXPECT_EQ(mgr->userid(), "77");
    EXPECT_TRUE(mgr->hasDevopsMembers());
    // Devops members and an address are not enough: the VPN reads as available only after the
    // record flags, state, group and remaining days are filled in below.
    EXPECT_FALSE(mgr->isVpnAvailable());
    data->hasAccountModel = data->hasServiceModel = true;
    data->accountModel.state = 1;
    data->accountModel.inGroup = true;
    data->serviceModel.setExpiredays(30);
    data->accountModel.localIp = "10.8.0.2";
    mgr->setApiData(data);
    EXPECT_TRUE(mgr->isVpnAvailable());
    EXPECT_EQ(mgr->localIp(), "10.8.0.2");
    int prompts = 0;
    // The handler adds up the types it receives, so a total of 2 shows that the stored function
    // ran with the type passed through.
    mgr->setPromptMessageHandler([&prompts](int64_t type, const Json::Value&) { prompts += static_cast<int>(type); });
    mgr->promptMessageHandler()(2, Json::Value());
    EXPECT_EQ(prompts, 2);
}

TEST_F(HeldState, StateChangesAreLoggedAndPostedOnlyWhenTheyChange)
{
    std::vector<Json::Value> posted;
    auto token = NotificationCenter::Default().AddObserver(
        RuzAccMgrAccountStateDidChangeNotification, mgr.get(), [&posted](const Notification& n) {
            EXPECT_TRUE(MainQueue::IsCurrent());
            posted.push_back(n.userInfo);
        });
    // Four calls make three changes: 0 to 1, 1 to 2 and 2 to 0. The second call repeats state 1
    // and is dropped together with its message "same", because the state alone decides whether
    // anything is posted.
    mgr->_setAccountState(1);
    mgr->_setAccountState(1, "same");
    mgr->_setAccountState(2, "");
    mgr->_setAccountState(0, "bye");
    EXPECT_TRUE(posted.empty());  // asynchronously
    env.rt().RunUntilIdle();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0][RuzAccMgrAccountStateUserInfoKey].asInt(), 1);
    EXPECT_EQ(posted[0][RuzAccMgrPreviousAccountStateUserInfoKey].asInt(), 0);
    // This entry comes from the call with an empty message. The key is left out of the user info
    // instead of carrying an empty string, so an observer has to test for it.
    EXPECT_FALSE(posted[1].isMember(RuzAccMgrAccountStateMessageUserInfoKey));
    EXPECT_EQ(posted[2][RuzAccMgrAccountStateMessageUserInfoKey].asString(), "bye");
    // 0 -> 1 -> 2 -> 0: the previous states in order.
    EXPECT_EQ(posted[1][RuzAccMgrPreviousAccountStateUserInfoKey].asInt(), 1);
    EXPECT_EQ(posted[2][RuzAccMgrPreviousAccountStateUserInfoKey].asInt(), 2);
    EXPECT_EQ(posted[2][RuzAccMgrAccountStateUserInfoKey].asInt(), 0);
    EXPECT_EQ(env.log().Count("[RuzAccMgr] accountState: 0 -> 1"), 1u);
    // The shorter prefix matches any logged transition, so 3 also shows that the repeated state
    // left no line.
    EXPECT_EQ(env.log().Count("accountState: "), 3u);
}

TEST_F(HeldState, HistoryUploadListAndDelete)
{
    // A model without an account name is not kept: three uploads leave two entries.
    mgr->uploadLogonModelToHistory(Account("", 1));
    mgr->uploadLogonModelToHistory(Account("alice", 2));
    mgr->uploadLogonModelToHistory(Account("bob", 1));
    auto accounts = mgr->cacheAccounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0]->accountName, "alice");
    auto alice = Account("alice", 2);
    mgr->setLogonModel(alice);
    // With alice held, stored and in the history, deleting her has three places to clear, and each
    // is checked below.
    RuzCurrentAccountStorage::saveCurrentAccount(alice);
    mgr->deleteAccount("bob");
    EXPECT_EQ(mgr->logonModel(), alice);
    mgr->deleteAccount("alice");
    EXPECT_EQ(mgr->logonModel()->accountName, "");
    EXPECT_FALSE(RuzCurrentAccountStorage::loadCurrentAccount());
    EXPECT_TRUE(mgr->cacheAccounts().empty());
    // An empty name on an empty history only has to return; nothing is asserted after it.
    mgr->deleteAccount("");
}

TEST_F(HeldState, DeletingAnotherAccountLeavesTheHeldOneAndTheStoredOne)
{
    auto alice = Account("alice", 2);
    mgr->setLogonModel(alice);
    RuzCurrentAccountStorage::saveCurrentAccount(alice);
    mgr->uploadLogonModelToHistory(alice);
    mgr->uploadLogonModelToHistory(Account("bob", 1));
    EXPECT_EQ(env.log().Count("同步登录模型到历史，account=bob type=1"), 1u);
    mgr->deleteAccount("bob");
    EXPECT_EQ(env.log().Count("从历史删除账号，account=bob"), 1u);
    EXPECT_EQ(mgr->logonModel(), alice);
    ASSERT_TRUE(RuzCurrentAccountStorage::loadCurrentAccount());
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->accountName, "alice");
    EXPECT_EQ(mgr->cacheAccountnames(), std::vector<std::string>{"alice"});
    // Looking up a removed name gives a null result, unlike logonModel(), which falls back to an
    // empty model.
    EXPECT_FALSE(mgr->getAccountModelByAccountName("bob"));
    EXPECT_EQ(env.log().Count("已删除当前账号"), 0u);
}

TEST_F(HeldState, TheStoredAccountGoesIntoTheHistoryAndNothingStoredIsAnEmptyModel)
{
    mgr->uploadAccoutInCache();
    EXPECT_EQ(mgr->logonModel()->accountName, "");
    EXPECT_TRUE(mgr->cacheAccounts().empty());
    RuzCurrentAccountStorage::saveCurrentAccount(Account("carol", 3));
    // One call does two things: the stored account becomes the held model and is entered in the
    // history.
    mgr->uploadAccoutInCache();
    EXPECT_EQ(mgr->logonModel()->accountName, "carol");
    ASSERT_TRUE(mgr->getAccountModelByAccountName("carol"));
}

TEST_F(HeldState, AChangedUiStateIsStoredAndHandedToTheHandler)
{
    mgr->setLogonModel(Account("alice"));
    std::vector<uint64_t> handed;
    mgr->switchToUIState(mgr->logonModel()->uistatus());
    EXPECT_EQ(env.log().Count("switchToUIState"), 0u) << "the same state does nothing";
    // No handler is set yet, so the state changes and is logged without anyone being told. The
    // second switch to 5 then matches the held state and is dropped, which leaves 6 as the only
    // value handed over and one log line for 5.
    mgr->switchToUIState(5);
    mgr->setUiStateChangeHandler([&handed](uint64_t s) { handed.push_back(s); });
    mgr->switchToUIState(5);
    mgr->switchToUIState(6);
    EXPECT_EQ(handed, std::vector<uint64_t>{6});
    EXPECT_EQ(mgr->logonModel()->uistatus(), 6u);
    ASSERT_TRUE(RuzCurrentAccountStorage::loadCurrentAccount());
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->uistatus(), 6u);
    EXPECT_EQ(env.log().Count("[RuzAccMgr] switchToUIState: 5"), 1u);
}

// The computed VPN state, through the manager's readers: the first test that applies.
TEST_F(HeldState, TheVpnStateNamesWhyTheVpnMayNotBeSwitchedOn)
{
    // One input set and its expected result. The records flag drives both hasAccountModel and
    // hasServiceModel, and devops adds a single member to the channel data.
    struct Row {
        const char* what;
        bool records;
        uint64_t typeId;
        bool inGroup, exceed;
        int64_t vpnstatus, state, expiredays;
        bool devops;
        uint64_t want;
    };
    // Several rows meet more than one condition to pin down the order of the tests. Exceeding with
    // vpnstatus 2 gives 6, not 2; vpnstatus 2 with no days left gives 2, not 3; state 0 without a
    // group gives 4, not 5. Type 13 without a group gives 8 or 9 depending on members, even when
    // exceeding, where type 1 gives 5.
    const Row rows[] = {
        {"fresh data", false, 1, true, false, 0, 1, 30, false, 0},
        {"devops, no group, exceeding, members", true, 13, false, true, 0, 1, 30, true, 8},
        {"devops, no group, no members", true, 13, false, false, 0, 1, 30, false, 9},
        {"devops in a group", true, 13, true, false, 0, 1, 30, false, 1},
        {"exceeding and vpnstatus 2", true, 1, true, true, 2, 1, 30, false, 6},
        {"vpnstatus 2 and expired", true, 1, true, false, 2, 1, 0, false, 2},
        {"expired", true, 1, true, false, 0, 1, 0, false, 3},
        {"state 0 and no group", true, 1, false, false, 0, 0, 30, false, 4},
        {"no group", true, 1, false, false, 0, 1, 30, false, 5},
        {"everything in order", true, 1, true, false, 0, 1, 30, false, 1},
    };
    for (const Row& r : rows) {
        // A new holder per row keeps the members of one row out of the next.
        auto d = std::make_shared<RuzAccApiData>();
        d->hasAccountModel = d->hasServiceModel = r.records;
        d->accountModel.typeId = r.typeId;
        d->accountModel.inGroup = r.inGroup;
        d->accountModel.isnetworkexceed = r.exceed;
        d->accountModel.vpnstatus = r.vpnstatus;
        d->accountModel.state = r.state;
        d->serviceModel.setExpiredays(r.expiredays);
        if (r.devops) {
            auto devops = std::make_shared<RuzAccDevopsChannelData>();
            devops->setMembers({RuzDevopsModel()});
            d->devopsChannelData = devops;
        }
        mgr->setApiData(d);
        EXPECT_EQ(mgr->apiData()->computedVpnState(), r.want) << r.what;
        // The reader returns the computed state, not the raw vpnstatus field: the row with
        // vpnstatus 2 that also exceeds must read 6 here.
        EXPECT_EQ(mgr->vpnStatus(), static_cast<int64_t>(r.want)) << r.what;
        EXPECT_EQ(mgr->isVpnAvailable(), r.want == RuzComputedVpnStateAvailable) << r.what;
    }
}

TEST_F(HeldState, AHoldersListsAreSharedAndDoNotFollowTheListTheyCameFrom)
{
    std::vector<RuzDeviceModel> source(2);
    source[0].devicename = "one";
    auto d = std::make_shared<RuzAccApiData>();
    // makeList takes its own copy of the elements, so the rename and the added element below do
    // not reach the holder: it keeps two devices, the first still "one".
    d->devices = RuzAccApiData::makeList(source);
    source[0].devicename = "changed";
    source.emplace_back();
    const RuzAccApiData copy = *d;
    EXPECT_EQ(copy.devices, d->devices) << "a copy of the holder shares the list";
    ASSERT_EQ(d->deviceList().size(), 2u);
    EXPECT_EQ(d->deviceList()[0].devicename, "one");
    // A holder that was never given a list still yields an empty one, so callers can iterate
    // without a null check.
    EXPECT_TRUE(RuzAccApiData().deviceList().empty());
}

TEST_F(HeldState, TheNetworksDnsModelAndAnAdoptedServiceToken)
{
    EXPECT_FALSE(mgr->dnsModel()) << "no DNS answer, no DNS model";
    auto data = std::make_shared<RuzAccApiData>();
    data->accountModel.dns["user_id"] = "34";
    mgr->setApiData(data);
    EXPECT_FALSE(mgr->dnsModel()) << "the account record's own object is not the DNS answer";
    data = std::make_shared<RuzAccApiData>();
    Json::Value dns(Json::objectValue);
    dns["user_id"] = "12";
    dns["ignore_dns"] = false;
    data->dnsModel = RuzDnsModel::fromJson(dns);
    mgr->setApiData(data);
    ASSERT_TRUE(mgr->dnsModel());
    EXPECT_EQ(mgr->dnsModel()->user_id(), "12");
    EXPECT_FALSE(mgr->dnsModel()->ignore_dns);

    auto alice = Account("alice", 2);
    mgr->setLogonModel(alice);
    auto token = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(
        Json::Value(Json::objectValue)));
    mgr->adoptLogonToken(token);
    // Adopting a token puts a new model in place of the held one and carries the account name
    // over. Code that still has the old pointer keeps seeing the old token.
    EXPECT_NE(alice->token, token) << "the held model was written";
    EXPECT_EQ(mgr->logonModel()->token, token);
    EXPECT_EQ(mgr->logonModel()->accountName, "alice");
    // The test itself neither saved alice nor uploaded her, so the stored account and the single
    // history entry come from the manager's own calls.
    auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accountName, "alice");
    ASSERT_EQ(mgr->cacheAccounts().size(), 1u);
}

TEST_F(HeldState, RefreshWithoutATokenFailsWithoutARequest)
{
    int64_t code = 0;
    mgr->refreshLogonTokens([](RuzAccLogonModelPtr) { ADD_FAILURE(); },
                            [&code](int64_t c, const std::string&, const Json::Value&) { code = c; });
    // The loop runs before code is read, so a failure delivered through the queue is counted too.
    // The callback writes to a local by reference, which is still in scope here.
    env.rt().RunUntilIdle();
    EXPECT_EQ(code, 600003);
}

}  // namespace
